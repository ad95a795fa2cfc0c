import base64
import ctypes
import ctypes.util
import subprocess

_libcrypto = ctypes.CDLL(ctypes.util.find_library("crypto") or "libcrypto.so.3")
_libcrypto.ERR_peek_error.restype = ctypes.c_ulong


def openssl_errors_pending():
    """Whether this thread's OpenSSL error queue holds anything."""
    return _libcrypto.ERR_peek_error() != 0


def cms_verify(sig_b64, ca_pem, tmp_path, content=None):
    """Verifies Base64 PKCS#7 with the openssl tool; returns the content it
    verified (bytes), exactly as signed."""
    sig = tmp_path / "sig.der"
    sig.write_bytes(base64.b64decode(sig_b64))
    out = tmp_path / "out.bin"
    cmd = ["openssl", "cms", "-verify", "-inform", "DER", "-in", str(sig), "-CAfile", ca_pem,
           "-binary", "-purpose", "any", "-out", str(out)]
    if content is not None:
        data = tmp_path / "content.bin"
        data.write_bytes(content)
        cmd += ["-content", str(data)]
    r = subprocess.run(cmd, capture_output=True)
    assert r.returncode == 0, r.stderr.decode()
    return out.read_bytes()


def cms_print(sig_b64, tmp_path):
    sig = tmp_path / "print.der"
    sig.write_bytes(base64.b64decode(sig_b64))
    r = subprocess.run(["openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", str(sig)],
                       capture_output=True, check=True)
    return r.stdout.decode()
