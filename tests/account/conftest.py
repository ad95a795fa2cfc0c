"""Fixtures of the account client tests: the local test broker's web API with
its account service, a customer certificate, and a logged-in session."""
import os
import re

import pytest

from tests.broker import AccountService, TestPKI, WebApi

USER, PASSWORD = "u1", "pw-1"
SIGNID, CERT_PASSWORD = "A123456789", "cert-pw-1"
ACT, ACT2 = "1234567", "7654321"   # accounts of the login (company F001000, groups G1 and G2)

_STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? ")


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    return TestPKI(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture(scope="session")
def cert(pki):
    return pki.issue(SIGNID, CERT_PASSWORD)


@pytest.fixture(autouse=True)
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # logs go to <cwd>/logs
    return tmp_path


@pytest.fixture
def webapi(pki):
    from varnex.core import crypto
    with WebApi(aes_key=crypto._DEFAULT_AES_KEY, sign_suffix=os.environ["VARNEX_LOGIN_SIGN_SUFFIX"],
                pki=pki) as api:
        api.add_user(USER, PASSWORD, signid=SIGNID)
        yield api


@pytest.fixture
def service(webapi):
    return AccountService().mount(webapi)


@pytest.fixture
def errors():
    return []


@pytest.fixture
def session(webapi, service, cert, errors):
    """A logged-in Varnex whose on_error collects into `errors`."""
    import varnex.varnex
    v = varnex.varnex.Varnex()
    v.on_error = errors.append
    yield v
    v.logout()


def login(session, webapi, cert, **reply):
    webapi.users[USER].reply.update(reply)
    result = session.login(webapi.url, USER, PASSWORD, cert, CERT_PASSWORD)
    assert result.ok, result
    return session


@pytest.fixture
def live(session, webapi, cert, errors):
    """The session after login, with what login reported cleared from `errors`."""
    login(session, webapi, cert)
    errors.clear()
    return session


def log_lines(name):
    path = os.path.join(os.getcwd(), "logs", name)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [_STAMP.sub("", line.rstrip("\n")) for line in f]


def wait_log(name, predicate, timeout=2.0):
    """The log's lines once `predicate(lines)` holds (the log writes in the background)."""
    import time
    deadline = time.monotonic() + timeout
    while True:
        lines = log_lines(name)
        if predicate(lines) or time.monotonic() > deadline:
            return lines
        time.sleep(0.01)
