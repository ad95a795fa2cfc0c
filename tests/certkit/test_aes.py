"""aes256_encrypt: checked against the openssl tool; the default key comes
from the deployment's VARNEX_AES_KEY."""

import os
import subprocess
import sys

import pytest

from varnex.core.crypto import aes256_encrypt

KEY = "Kx7#pQ2!zr9"  # a test value, not the broker's key


def openssl_enc(data, key, decrypt=False):
    k = key.encode().ljust(32, b"0")
    iv = key.encode().ljust(16, b"0")
    cmd = ["openssl", "enc", "-aes-256-cbc", "-K", k.hex(), "-iv", iv.hex()] + (["-d"] if decrypt else [])
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


@pytest.mark.parametrize("text,key", [
    ("", KEY), ("A123456789", KEY), ("x" * 16, KEY), ("身分證字號", KEY), ("line\nbreak", ""),
    ("t", "0123456789abcdef"), ("t", "k"),
])
def test_matches_openssl_and_decrypts(text, key):
    out = aes256_encrypt(text, key)
    data = text.encode()
    assert len(out) == 32 * (len(data) // 16 + 1)
    assert set(out) <= set("0123456789abcdef")
    assert bytes.fromhex(out) == openssl_enc(data, key)
    assert openssl_enc(bytes.fromhex(out), key, decrypt=True) == data
    assert aes256_encrypt(plaintext=text, crypto_key=key) == out


@pytest.mark.parametrize("key", ["x" * 17, "k" * 40, "é", "金鑰"])
def test_key_too_long_or_not_ascii(key):
    with pytest.raises(ValueError, match=r"^crypto_key must be at most 16 UTF-8 bytes$"):
        aes256_encrypt("t", key)


def test_argument_errors():
    for args, message in ((("t", None), "Argument 'crypto_key' has incorrect type \\(expected str, got NoneType\\)"),
                          ((None, KEY), "Argument 'plaintext' has incorrect type \\(expected str, got NoneType\\)"),
                          ((b"t", KEY), "Argument 'plaintext' has incorrect type \\(expected str, got bytes\\)")):
        with pytest.raises(TypeError, match=message):
            aes256_encrypt(*args)
    with pytest.raises(TypeError):
        aes256_encrypt("t", KEY, "extra")
    with pytest.raises(TypeError):
        aes256_encrypt("t", key=KEY)
    with pytest.raises(UnicodeEncodeError):
        aes256_encrypt("\ud800", KEY)
    # A key that cannot be encoded: the error carries no part of it.
    with pytest.raises(UnicodeEncodeError) as e:
        aes256_encrypt("t", "Kx7#\udc80")
    assert "Kx7" not in repr(e.value) and e.value.start == 4
    assert aes256_encrypt.__doc__ == "Encrypt text using the AES format expected by DOLMAR services."


def run_with_key(value):
    env = {k: v for k, v in os.environ.items() if k != "VARNEX_AES_KEY"}
    if value is not None:
        env["VARNEX_AES_KEY"] = value
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    code = (
        "from varnex.core import crypto\n"
        "print(repr(crypto._DEFAULT_AES_KEY))\n"
        "print(crypto.aes256_encrypt('A123456789', 'given-key'))\n"
        "try:\n"
        "    print(crypto.aes256_encrypt('A123456789'))\n"
        "except Exception as e:\n"
        "    print(type(e).__name__, e)\n"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout.splitlines()


def test_default_key_from_the_environment():
    lines = run_with_key(KEY)
    assert lines[0] == repr(KEY)
    assert lines[1] == aes256_encrypt("A123456789", "given-key")
    assert lines[2] == aes256_encrypt("A123456789", KEY)


@pytest.mark.parametrize("value", [None, "", "short-key", "twelve-chars", "tab\tin-key!"])
def test_missing_or_malformed_default_key_fails_clearly(value):
    lines = run_with_key(value)
    # The module loads and explicit keys work; only the default is refused.
    assert lines[0] == "None"
    assert lines[1] == aes256_encrypt("A123456789", "given-key")
    assert lines[2].startswith("RuntimeError ") and "VARNEX_AES_KEY" in lines[2]
    if value:
        assert value not in lines[2]
