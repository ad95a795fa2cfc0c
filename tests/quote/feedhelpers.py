"""Helpers of the quote client tests: settings, a client wired to the local
test broker's quote server, a logged-in session, ways to watch what a
client does, and a bare socket client of the broker's quote servers."""
import contextlib
import socket
import threading
import time
import types

import pytest

from tests.broker.homequote import HomeQuoteServer
from tests.broker.tcpserver import cut_frames
from tests.support import WAIT, log_lines, wait_until  # noqa: F401 (the quote tests take them from here)

NOT_ALLOWED = "不允許操作!"
NOT_CONNECTED = "尚未連線"
PRODUCT_LIMIT = "超過商品數限制!"


def settings(**overrides):
    """What the client reads of the session settings."""
    values = dict(userid="u1", auth_homefeed=True, homefeed_default_serverip=None, homefeed_default_serverport=0,
                  homefeed_server_list={}, hoemfeed_max_reg_counts=50, intervalSeconds=60,
                  technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="test-token")
    values.update(overrides)
    return types.SimpleNamespace(**values)


def abroad_settings(**overrides):
    """What the foreign client reads of the session settings."""
    values = dict(userid="u1", auth_abroadfeed=True, abroadfeed_default_serverip=None,
                  abroadfeed_default_serverport=0, abroadfeed_server_list={}, abraodfeed_max_reg_counts=50,
                  intervalSeconds=60, technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="tok-1")
    values.update(overrides)
    return types.SimpleNamespace(**values)


def equity_settings(**overrides):
    """What the stock client reads of the session settings."""
    values = dict(userid="u1", auth_equityfeed=True, equityfeed_default_serverip=None,
                  equityfeed_default_serverport=0, equityfeed_server_list={}, intervalSeconds=60)
    values.update(overrides)
    return types.SimpleNamespace(**values)


class Lines:
    """A logger that keeps its lines (set as a client's `logger`)."""

    def __init__(self):
        self.lines = []
        self.closed = False

    def log(self, value):
        self.lines.append(str(value))

    def close(self):
        self.closed = True


class Collect(list):
    """A callback that keeps what it is called with (one argument, or none)."""

    def __init__(self):
        super().__init__()
        self.event = threading.Event()

    def __call__(self, *args):
        self.append(args[0] if len(args) == 1 else args)
        self.event.set()

    def wait(self, n=1, timeout=WAIT):
        wait_until(lambda: len(self) >= n, timeout)
        return list(self)


class FrameClient:
    """A bare socket on a quote server at `address`: sends frames, reads whole frames back."""

    def __init__(self, address):
        self.sock = socket.create_connection(address, timeout=5)
        self.buf = bytearray()

    def send(self, data):
        self.sock.sendall(data)

    def frames(self, count=1, timeout=5.0):
        """At least `count` frames (every whole frame received by then); socket.timeout when they do not come."""
        got = []
        deadline = time.monotonic() + timeout
        while len(got) < count:
            got += cut_frames(self.buf)
            if len(got) >= count:
                break
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the server closed the connection")
            self.buf += chunk
        return got

    def close(self):
        self.sock.close()


def collecting(client, names) -> dict:
    """Sets a Collect as each callback slot of `names` on `client`: {name: its Collect}."""
    got = {name: Collect() for name in names}
    for name, c in got.items():
        setattr(client, name, c)
    return got


def watched(client):
    """`client` with a Collect as its on_error: (client, the Collect)."""
    errors = Collect()
    client.on_error = errors
    return client, errors


def file_lines(name="homefeed.txt"):
    """The entries of a log file under <cwd>/logs, without their time stamps."""
    return log_lines(name)


@pytest.fixture
def server():
    with HomeQuoteServer() as srv:
        yield srv


class Harness:
    """A quote client (a Homefeed unless `client` says otherwise) started on
    its quote server, with its reports and log lines kept; `settings_of` makes
    its settings, `name` is the prefix of their server keys."""

    def __init__(self, server, client=None, settings_of=settings, name="homefeed", **overrides):
        if client is None:
            from varnex.quote.homefeed import Homefeed as client
        self.server = server
        self.errors = Collect()
        self.feed = client()
        self.feed.on_error = self.errors
        address = {f"{name}_default_serverip": "127.0.0.1", f"{name}_default_serverport": server.port}
        self.feed._usersettings = settings_of(**address, **overrides)
        self.lines = Lines()
        self.file_logger = None

    def start(self):
        """Starts the client and waits until it has logged on; from then on its
        log lines go to `lines`."""
        # The caller's on_connected runs last on the connect path: once it has
        # run, the start's own connect is wholly over and cannot reach a
        # callback that a test sets afterwards.
        ready = threading.Event()
        self.feed.on_connected = lambda *args: ready.set()
        self.feed.start()
        self.server.wait_connection()  # the log-on follows the connect's log line
        assert ready.wait(5), "the client never reported its connection"
        self.feed.on_connected = None
        self.file_logger = self.feed.logger
        self.feed.logger = self.lines
        return self.feed

    def close(self):
        self.feed.close()
        if self.file_logger is not None:
            self.file_logger.close()


USER, PASSWORD, SIGNID, CERT_PASSWORD = "u1", "pw-1", "A123456789", "cert-pw-1"
SIGN_SUFFIX = "SuffixForLogin1"


@contextlib.contextmanager
def logged_in(tmp_path, monkeypatch, quotes, bars, **user):
    """A Varnex logged in to the broker's web API (with the chart-bar service
    `bars` mounted); `user` adds to the login reply. Yields (api, on_error
    texts)."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("VARNEX_LOGIN_SIGN_SUFFIX", SIGN_SUFFIX)
    from varnex.core import crypto
    from varnex.varnex import Varnex

    from tests.broker import TestPKI, WebApi
    pki = TestPKI(str(tmp_path / "pki"))
    cert = pki.issue(SIGNID, CERT_PASSWORD)
    with WebApi(aes_key=crypto._DEFAULT_AES_KEY, sign_suffix=SIGN_SUFFIX, pki=pki) as web:
        bars.mount(web)
        web.add_user(USER, PASSWORD, signid=SIGNID, technical_analysis_token=bars.token, **user)
        api = Varnex()
        errors = Collect()
        api.on_error = errors
        r = api.login(web.url, USER, PASSWORD, cert, CERT_PASSWORD)
        assert r.ok, r.error
        yield api, errors
        api.logout()


@pytest.fixture
def harness(workdir, server, make_harness):
    """The harness of the module's client (`make_harness`: conftest.py gives
    the domestic one, a module of another client its own) on its server."""
    h = make_harness(server)
    yield h
    h.close()


@pytest.fixture
def feed(harness):
    """A started client, connected and logged on to the quote server."""
    return harness.start()
