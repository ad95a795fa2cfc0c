"""Shared values and helpers of the session tests."""
from tests.support import CERT_PASSWORD, SIGNID  # noqa: F401 (shared by the session tests)
from tests.support import log_lines as _log_lines

SIGN_SUFFIX = "SuffixForLogin1"   # 15 ASCII characters
USER, PASSWORD = "u1", "pässwörd-1"


def aes_key():
    """The identity encryption key the library loaded (VARNEX_AES_KEY at its import)."""
    from varnex.core import crypto
    assert crypto._DEFAULT_AES_KEY, "VARNEX_AES_KEY was not set when varnex.core.crypto loaded"
    return crypto._DEFAULT_AES_KEY


def login(api, webapi, cert, password=PASSWORD, cert_password=CERT_PASSWORD, userid=USER):
    return api.login(webapi.url, userid, password, cert, cert_password)


def log_lines(name="varnex.txt"):
    """The entries of a log file under <cwd>/logs, without their time stamps."""
    return _log_lines(name)
