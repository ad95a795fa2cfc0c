"""Fixtures of the session tests: the local test broker's web API, the
deployment settings, and a working directory of its own for every test (the
test CA, the customer certificate and the entry object come from the shared
fixtures in tests/conftest.py)."""
import pytest

from tests.broker import WebApi

from .helpers import PASSWORD, SIGN_SUFFIX, SIGNID, USER, aes_key


@pytest.fixture(autouse=True)
def workdir(workdir, monkeypatch):
    monkeypatch.setenv("VARNEX_LOGIN_SIGN_SUFFIX", SIGN_SUFFIX)
    return workdir


@pytest.fixture
def webapi(pki):
    with WebApi(aes_key=aes_key(), sign_suffix=SIGN_SUFFIX, pki=pki) as api:
        api.add_user(USER, PASSWORD, signid=SIGNID)
        yield api


@pytest.fixture(scope="session")
def vx():
    import varnex.varnex
    return varnex.varnex
