"""Shared values and helpers of the session tests."""
import os
import re

SIGN_SUFFIX = "SuffixForLogin1"   # 15 ASCII characters
USER, PASSWORD = "u1", "pässwörd-1"
SIGNID = "A123456789"
CERT_PASSWORD = "cert-pw-1"


def aes_key():
    """The identity encryption key the library loaded (VARNEX_AES_KEY at its import)."""
    from varnex.core import crypto
    assert crypto._DEFAULT_AES_KEY, "VARNEX_AES_KEY was not set when varnex.core.crypto loaded"
    return crypto._DEFAULT_AES_KEY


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
