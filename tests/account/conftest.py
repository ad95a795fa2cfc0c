"""Fixtures of the account client tests: the local test broker's web API with
its account service, and a logged-in session (the test CA, the customer
certificate, the working directory and the entry object are the shared
fixtures of tests/conftest.py)."""
import os
import time

import pytest

from tests.broker import AccountService, WebApi
from tests.support import CERT_PASSWORD, SIGNID, WAIT, log_lines

USER, PASSWORD = "u1", "pw-1"
ACT, ACT2 = "1234567", "7654321"   # accounts of the login (company F001000, groups G1 and G2)


@pytest.fixture(autouse=True)
def workdir(workdir):
    return workdir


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
def session(api, service):
    """The entry object (its on_error collects into `errors`), the account service mounted."""
    return api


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


def wait_log(name, predicate, timeout=WAIT):
    """The log's lines once `predicate(lines)` holds (the log writes in the background)."""
    deadline = time.monotonic() + timeout
    while True:
        lines = log_lines(name)
        if predicate(lines) or time.monotonic() > deadline:
            return lines
        time.sleep(0.01)
