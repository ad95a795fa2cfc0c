"""PKCS#1 and PKCS#7 signing of the toolkit core, the per-thread return code
and test_mode."""

import base64
import os
import subprocess
import sys
import threading

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

from varnex.certkit import certkitcore
from varnex.certkit.certkitcore import Certkitcore as K

from tests.certkit.certkit_pki import PASSWORD, cms_print, cms_verify, openssl_errors_pending


def in_thread(fn):
    box = {}
    t = threading.Thread(target=lambda: box.setdefault("r", fn()))
    t.start()
    t.join()
    return box["r"]


def test_fresh_thread_reads_5001_and_codes_stay_per_thread(pki):
    assert in_thread(K.get_faultnumber) == 5001
    assert K.sign_pkcs7(pki.user, PASSWORD, "SHA256", "x") != ""
    assert K.get_faultnumber() == 0
    assert in_thread(K.get_faultnumber) == 5001
    # Two threads at once, one failing and one succeeding, each keep their own.
    barrier = threading.Barrier(2)

    def run(path):
        barrier.wait()
        K.sign_pkcs7(path, PASSWORD, "SHA256", "x")
        return K.get_faultnumber()

    results = {}
    threads = [threading.Thread(target=lambda p=p: results.__setitem__(p, run(p))) for p in (pki.user, "/missing.p12")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {pki.user: 0, "/missing.p12": 5010}


@pytest.mark.parametrize("detached", [False, True])
def test_pkcs7_verifies_with_openssl_over_canonical_text(pki, tmp_path, detached):
    text = "order 1\nprice 5\r\nline\r\r\nend\r台指期"
    canonical = "order 1\r\nprice 5\r\nline\r\r\nend\r台指期".encode()
    sig = K.sign_pkcs7(pki.user, PASSWORD, "SHA256", text, detached)
    assert K.get_faultnumber() == 0
    assert "\n" not in sig and len(sig) % 4 == 0
    assert cms_verify(sig, pki.ca_pem, tmp_path, canonical if detached else None) == canonical

    dump = cms_print(sig, tmp_path)
    assert "version: 1" in dump
    assert dump.count("d.certificate:") == 1  # the signer's only, not the CA's
    assert "Test Broker Root" not in dump.split("issuer:")[0]
    assert dump.count("signerInfos:") == 1 and "signedAttrs:\n          <ABSENT>" in dump.replace("\r", "")
    assert ("eContent: <ABSENT>" in dump) == detached


def test_pkcs7_without_line_feeds_signs_bytes_unchanged(pki, tmp_path):
    text = "abc\rdef"
    sig = K.sign_pkcs7(pki.user, PASSWORD, "sha256", text)
    assert cms_verify(sig, pki.ca_pem, tmp_path) == text.encode()


def test_pkcs7_with_ec_key(pki, tmp_path):
    sig = K.sign_pkcs7(pki.ec, PASSWORD, "SHA384", "ec text")
    assert K.get_faultnumber() == 0
    assert cms_verify(sig, pki.ca_pem, tmp_path) == b"ec text"


@pytest.mark.parametrize("value,detached", [(1, True), ("x", True), (0, False), (None, False), ("", False)])
def test_detached_takes_truth_value(pki, tmp_path, value, detached):
    sig = K.sign_pkcs7(pki.user, PASSWORD, "SHA256", "t", value)
    assert ("eContent: <ABSENT>" in cms_print(sig, tmp_path)) == detached


@pytest.mark.parametrize("name,algorithm", [
    ("SHA256", hashes.SHA256()), ("sha1", hashes.SHA1()), ("Sha512", hashes.SHA512()),
    ("md5", hashes.MD5()), ("sha224", hashes.SHA224()), ("SHA384", hashes.SHA384()),
])
def test_pkcs1_verifies_with_public_key(pki, name, algorithm):
    text = "line 1\nline 2 台"
    sig = K.sign_pkcs1(pki.user, PASSWORD, name, text)
    assert K.get_faultnumber() == 0
    assert len(sig) == 344
    # The bytes are signed unchanged (no CR inserted).
    pki.user_key.public_key().verify(base64.b64decode(sig), text.encode(), padding.PKCS1v15(), algorithm)


@pytest.mark.parametrize("case,pkcs1,pkcs7", [
    ("missing", 5010, 5010),
    ("wrong-password", 5010, 5010),
    ("bad-hash", 5005, 5005),
    ("missing-and-bad-hash", 5010, 5010),
    ("key-only", 0, 5001),
    ("cert-only", 5005, 5001),
    ("ec-key", 5001, 0),
    ("directory", 5010, 5010),
    ("not-pkcs12", 5010, 5010),
    ("empty-path", 5010, 5010),
    ("nul-in-path", 5010, 5010),
    ("surrogate-password", 5010, 5010),
    ("surrogate-text", 5010, 5010),
    ("sha-with-hyphen", 5005, 5005),
    ("integer-like-hash", 5005, 5005),
])
def test_failure_codes(pki, tmp_path, case, pkcs1, pkcs7):
    junk = tmp_path / "junk.p12"
    junk.write_bytes(b"\x30\x82\x01\x00not pkcs12")
    args = {
        "missing": (str(tmp_path / "nope.p12"), PASSWORD, "SHA256", "t"),
        "wrong-password": (pki.user, "wrong", "SHA256", "t"),
        "bad-hash": (pki.user, PASSWORD, "SHA999", "t"),
        "missing-and-bad-hash": (str(tmp_path / "nope.p12"), PASSWORD, "SHA999", "t"),
        "key-only": (pki.key_only, PASSWORD, "SHA256", "t"),
        "cert-only": (pki.cert_only, PASSWORD, "SHA256", "t"),
        "ec-key": (pki.ec, PASSWORD, "SHA256", "t"),
        "directory": (str(tmp_path), PASSWORD, "SHA256", "t"),
        "not-pkcs12": (str(junk), PASSWORD, "SHA256", "t"),
        "empty-path": ("", PASSWORD, "SHA256", "t"),
        "nul-in-path": (pki.user + "\0x", PASSWORD, "SHA256", "t"),
        "surrogate-password": (pki.user, "pw\ud800", "SHA256", "t"),
        "surrogate-text": (pki.user, PASSWORD, "SHA256", "t\udc00"),
        "sha-with-hyphen": (pki.user, PASSWORD, "SHA-256", "t"),
        "integer-like-hash": (pki.user, PASSWORD, "8", "t"),
    }[case]
    for op, code in ((K.sign_pkcs1, pkcs1), (K.sign_pkcs7, pkcs7)):
        out = op(*args)
        assert K.get_faultnumber() == code, op.__name__
        assert (out != "") == (code == 0)
        assert not openssl_errors_pending()


def test_legacy_pkcs12_opens(pki, legacy_pfx, tmp_path):
    sig = K.sign_pkcs7(legacy_pfx, "legacy-pw", "SHA256", "old file")
    assert K.get_faultnumber() == 0
    assert cms_verify(sig, pki.ca_pem, tmp_path) == b"old file"


def test_without_legacy_module_current_files_still_open(pki, legacy_pfx, tmp_path):
    # OPENSSL_MODULES pointing at an empty folder: the legacy provider is missing.
    empty = tmp_path / "no-modules"
    empty.mkdir()
    code = (
        "from varnex.certkit.certkitcore import Certkitcore as K\n"
        f"print(K.sign_pkcs7({pki.user!r}, {PASSWORD!r}, 'SHA256', 'x') != '', K.get_faultnumber())\n"
        f"print(K.sign_pkcs7({legacy_pfx!r}, 'legacy-pw', 'SHA256', 'x') != '', K.get_faultnumber())\n"
    )
    env = dict(os.environ, OPENSSL_MODULES=str(empty), PYTHONPATH=os.pathsep.join(sys.path))
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[:2] == ["True 0", "False 5010"]


def test_type_errors_leave_code_untouched(pki):
    K.sign_pkcs7(pki.user, PASSWORD, "SHA256", "x")
    assert K.get_faultnumber() == 0
    with pytest.raises(TypeError, match=r"^Argument 'pfx_file' has incorrect type \(expected str, got NoneType\)$"):
        K.sign_pkcs7(None, PASSWORD, "SHA256", "x")

    class Text(str):
        pass

    with pytest.raises(TypeError, match=r"Argument 'plaintext' has incorrect type \(expected str, got Text\)"):
        K.sign_pkcs1(pki.user, PASSWORD, "SHA256", Text("x"))
    with pytest.raises(TypeError, match=r"Argument 'hash_algorithm' has incorrect type \(expected str, got int\)"):
        K.sign_pkcs7(pki.user, PASSWORD, 8, "x")
    with pytest.raises(TypeError, match=r"sign_pkcs1\(\) takes exactly 4 positional arguments \(3 given\)"):
        K.sign_pkcs1(pki.user, PASSWORD, "SHA256")
    with pytest.raises(TypeError, match=r"takes at least 4 positional arguments \(3 given\)"):
        K.sign_pkcs7(pki.user, PASSWORD, "SHA256", text="x")
    with pytest.raises(TypeError, match="unexpected keyword argument 'text'"):
        K.sign_pkcs7(pki.user, PASSWORD, "SHA256", "x", text="x")
    with pytest.raises(TypeError, match=r"get_faultnumber\(\) takes no arguments \(1 given\)"):
        K.get_faultnumber(0)
    assert K.get_faultnumber() == 0
    assert in_thread(lambda: (pytest.raises(TypeError, K.sign_pkcs1, None, "", "", ""), K.get_faultnumber())[1]) == 5001


def test_keywords_bind_by_name(pki, tmp_path):
    sig = K.sign_pkcs7(plaintext="kw", hash_algorithm="SHA256", pfx_password=PASSWORD, pfx_file=pki.user,
                       detached=False)
    assert cms_verify(sig, pki.ca_pem, tmp_path) == b"kw"


@pytest.fixture
def test_mode():
    certkitcore.test_mode = True
    yield
    certkitcore.test_mode = False


def test_test_mode_raises_failures_unchanged(pki, tmp_path, test_mode):
    with pytest.raises(FileNotFoundError) as e:
        K.sign_pkcs7(str(tmp_path / "nope.p12"), PASSWORD, "SHA256", "x")
    assert e.value.filename == str(tmp_path / "nope.p12")
    assert K.get_faultnumber() == 5001
    with pytest.raises(ValueError) as e:
        K.sign_pkcs1(pki.user, "wrong password", "SHA256", "x")
    assert "wrong password" not in str(e.value)
    assert K.get_faultnumber() == 5001
    with pytest.raises(UnicodeEncodeError):
        K.sign_pkcs7(pki.user, PASSWORD, "SHA256", "\ud800")
    # Successes are unaffected, and parse_cert ignores the switch.
    assert K.sign_pkcs1(pki.user, PASSWORD, "SHA256", "x") and K.get_faultnumber() == 0
    assert K.parse_cert(str(tmp_path / "nope.p12"), PASSWORD) == {} and K.get_faultnumber() == 5010
    assert not openssl_errors_pending()


def test_no_secret_in_failure_texts(pki, tmp_path, test_mode):
    secret = "TopSecret-Pass-99"
    for call in (
        lambda: K.sign_pkcs7(pki.user, secret, "SHA256", "x"),
        lambda: K.sign_pkcs1(pki.user, secret + "\ud800", "SHA256", "x"),
        lambda: K.sign_pkcs1(pki.key_only, secret, "SHA256", "x"),
        lambda: K.sign_pkcs7(pki.user, PASSWORD, "SHA-1", "x"),
    ):
        with pytest.raises(Exception) as e:
            call()
        for text in (str(e.value), repr(e.value)):
            assert secret not in text and PASSWORD not in text
        assert "PRIVATE KEY" not in str(e.value)
