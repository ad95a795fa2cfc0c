"""Loopback HTTP(S) servers for the HTTP client tests, and their fixtures
(import the fixtures into a test module to use them).

Each server records what reaches it and answers by the handler the test
installs for a path, so a test states both what the client sent and what the
client made of the reply.
"""
import contextlib
import os
import socket
import ssl
import threading
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

# Loopback servers are never reached through a proxy.
os.environ["no_proxy"] = os.environ["NO_PROXY"] = "*"


@dataclass
class Seen:
    method: str
    path: str
    headers: dict
    raw_headers: list
    body: bytes
    client: tuple


def reply(handler, status, body=b"", headers=None):
    """Answers with `status`, the given headers and a Content-Length."""
    if isinstance(body, str):
        body = body.encode()
    handler.send_response(status)
    for name, value in (headers or {}).items():
        handler.send_header(name, value)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    if handler.command != "HEAD":
        handler.wfile.write(body)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out in separate writes

    def log_message(self, *args):
        pass

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        srv = self.server
        with srv.lock:
            srv.seen.append(Seen(self.command, self.path, {k.lower(): v for k, v in self.headers.items()},
                                 list(self.headers.items()), body, self.client_address))
        action = srv.routes.get(self.path.split("?", 1)[0])
        if action is None:
            reply(self, 200, b"ok", {"Content-Type": "text/plain"})
        else:
            action(self)

    do_GET = do_POST = do_HEAD = do_PUT = _handle


class FakeServer(ThreadingHTTPServer):
    daemon_threads = True
    # Lets the test stop the server while a client still holds a connection open.
    block_on_close = False

    def __init__(self, context=None):
        super().__init__(("127.0.0.1", 0), _Handler)
        self.lock = threading.Lock()
        self.seen = []
        self.routes = {}
        self.scheme = "http"
        if context is not None:
            self.socket = context.wrap_socket(self.socket, server_side=True)
            self.scheme = "https"
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.01}, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return f"{self.scheme}://127.0.0.1:{self.server_address[1]}"

    def connections(self):
        with self.lock:
            return {s.client for s in self.seen}

    def stop(self):
        self.shutdown()
        self.server_close()


@pytest.fixture
def server():
    srv = FakeServer()
    yield srv
    srv.stop()


@pytest.fixture
def other_server():
    srv = FakeServer()
    yield srv
    srv.stop()


@pytest.fixture(scope="session")
def ca():
    trustme = pytest.importorskip("trustme")
    return trustme.CA()


@contextlib.contextmanager
def tls_server_for(authority, *names):
    """An HTTPS server whose certificate `authority` issued for `names`."""
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    authority.issue_cert(*(names or ("127.0.0.1", "localhost"))).configure_cert(ctx)
    srv = FakeServer(ctx)
    try:
        yield srv
    finally:
        srv.stop()


@pytest.fixture
def tls_server(ca):
    with tls_server_for(ca) as srv:
        yield srv


@pytest.fixture
def ca_bundle(ca, tmp_path, monkeypatch):
    """Names the test CA as extra trust."""
    path = tmp_path / "ca.pem"
    ca.cert_pem.write_to_path(str(path))
    monkeypatch.setenv("VARNEX_CA_BUNDLE", str(path))
    return path


@pytest.fixture(autouse=True)
def _no_trust_settings(monkeypatch):
    for name in ("VARNEX_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"):
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def silent_listener():
    """A TCP port whose connections are taken into the backlog but never
    answered (nothing accepts them)."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)
    yield sock.getsockname()[1]
    sock.close()
