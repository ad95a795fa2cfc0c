"""Fixtures of the session tests: the local test broker's web API, a test CA
with a customer certificate, the deployment settings, and a working directory
of its own for every test (logs go to <cwd>/logs)."""
import os
import re

import pytest

from broker import TestPKI, WebApi

SIGN_SUFFIX = "SuffixForLogin1"   # 15 ASCII characters
USER, PASSWORD = "u1", "pässwörd-1"
SIGNID = "A123456789"
CERT_PASSWORD = "cert-pw-1"


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    return TestPKI(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture(scope="session")
def cert(pki):
    """The customer's PKCS#12 file (password CERT_PASSWORD)."""
    return pki.issue(SIGNID, CERT_PASSWORD)


def aes_key():
    """The identity encryption key the library loaded (VARNEX_AES_KEY at its import)."""
    from varnex.core import crypto
    assert crypto._DEFAULT_AES_KEY, "VARNEX_AES_KEY was not set when varnex.core.crypto loaded"
    return crypto._DEFAULT_AES_KEY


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


def login(api, webapi, cert, password=PASSWORD, cert_password=CERT_PASSWORD, userid=USER):
    return api.login(webapi.url, userid, password, cert, cert_password)


_STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? ")


def log_lines(name="varnex.txt"):
    """The entries of a log file under <cwd>/logs, without their time stamps."""
    path = os.path.join(os.getcwd(), "logs", name)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [_STAMP.sub("", line.rstrip("\n")) for line in f]
