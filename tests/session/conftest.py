"""Fixtures of the session tests: the local test broker's web API, a test CA
with a customer certificate, the deployment settings, and a working directory
of its own for every test (logs go to <cwd>/logs)."""
import pytest

from tests.broker import TestPKI, WebApi

from .helpers import CERT_PASSWORD, PASSWORD, SIGN_SUFFIX, SIGNID, USER, aes_key


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    return TestPKI(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture(scope="session")
def cert(pki):
    """The customer's PKCS#12 file (password CERT_PASSWORD)."""
    return pki.issue(SIGNID, CERT_PASSWORD)


@pytest.fixture(autouse=True)
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("VARNEX_LOGIN_SIGN_SUFFIX", SIGN_SUFFIX)
    return tmp_path


@pytest.fixture
def webapi(pki):
    with WebApi(aes_key=aes_key(), sign_suffix=SIGN_SUFFIX, pki=pki) as api:
        api.add_user(USER, PASSWORD, signid=SIGNID)
        yield api


@pytest.fixture(scope="session")
def vx():
    import varnex.varnex
    return varnex.varnex


@pytest.fixture
def errors():
    """A list that collects what on_error receives."""
    return []


@pytest.fixture
def api(vx, errors):
    v = vx.Varnex()
    v.on_error = errors.append
    yield v
    v.logout()
