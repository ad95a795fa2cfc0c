import os
import sys

# Tests run against the installed package (or a staged developer build on
# PYTHONPATH), never against the source tree, which holds no extension modules.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != os.path.join(ROOT, "python")]

# Deployment settings for the test run (test values, not the broker's): the
# identity encryption key is read once, when varnex.core.crypto loads, so it
# is set before any test module imports the package. The local test broker
# takes the values the library actually uses.
os.environ.setdefault("VARNEX_AES_KEY", "t3st-aes-k1")
os.environ.setdefault("VARNEX_LOGIN_SIGN_SUFFIX", "SuffixForLogin1")


# ---- fixtures shared by the subsystems' tests ---------------------------------

import pytest  # noqa: E402

from tests.support import CERT_PASSWORD, SIGNID  # noqa: E402


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    """A test CA of the local broker (the certificate tests use their own)."""
    from tests.broker import TestPKI
    return TestPKI(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture(scope="session")
def cert(pki):
    """The customer's PKCS#12 file (password CERT_PASSWORD)."""
    return pki.issue(SIGNID, CERT_PASSWORD)


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A working directory of the test's own: logs go to <cwd>/logs."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def errors():
    """A list that collects what on_error receives."""
    return []


@pytest.fixture
def api(errors):
    """An entry object whose on_error goes to `errors`; logged out at the end."""
    from varnex.varnex import Varnex
    v = Varnex()
    v.on_error = errors.append
    yield v
    v.logout()
