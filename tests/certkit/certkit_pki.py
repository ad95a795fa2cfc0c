"""Certificates, PKCS#12 files and OpenSSL checks for the toolkit tests.

Nothing here is committed key material: every key, certificate and PKCS#12
file is generated into a temporary directory when the tests run.
"""

import base64
import ctypes
import ctypes.util
import datetime
import os
import subprocess

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID

SIGNID = "A123456789"
PASSWORD = "pfx-secret-密碼"


def name(*pairs):
    """A name encoded in the given order, each pair (oid, value) one RDN."""
    return x509.Name([x509.RelativeDistinguishedName([x509.NameAttribute(o, v)]) for o, v in pairs])


def user_subject(cn=None, ou="ZOZOVU"):
    # Encoded C, O, OU, CN: the text form starts with CN followed by OU.
    return name(
        (NameOID.COUNTRY_NAME, "TW"),
        (NameOID.ORGANIZATION_NAME, "Test Broker CA"),
        (NameOID.ORGANIZATIONAL_UNIT_NAME, ou),
        (NameOID.COMMON_NAME, cn or "TW" + SIGNID + "1"),
    )


class Pki:
    def __init__(self, root):
        self.root = root
        self.now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        self.ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.ca_cert = (
            x509.CertificateBuilder()
            .subject_name(name((NameOID.COUNTRY_NAME, "TW"), (NameOID.COMMON_NAME, "Test Broker Root")))
            .issuer_name(name((NameOID.COUNTRY_NAME, "TW"), (NameOID.COMMON_NAME, "Test Broker Root")))
            .public_key(self.ca_key.public_key())
            .serial_number(1)
            .not_valid_before(self.now - datetime.timedelta(days=1))
            .not_valid_after(self.now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(self.ca_key, hashes.SHA256())
        )
        self.user_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.ca_pem = self.path("ca.pem")
        with open(self.ca_pem, "wb") as f:
            f.write(self.ca_cert.public_bytes(serialization.Encoding.PEM))

    def path(self, leaf):
        return os.path.join(self.root, leaf)

    def cert(self, subject, key=None, serial=None, sign_key=None, algorithm=hashes.SHA256(), **sign_kw):
        key = key or self.user_key
        return (
            x509.CertificateBuilder()
            .subject_name(subject)
            .issuer_name(self.ca_cert.subject)
            .public_key(key.public_key())
            .serial_number(serial or x509.random_serial_number())
            .not_valid_before(self.now - datetime.timedelta(hours=1))
            .not_valid_after(self.now + datetime.timedelta(days=10))
            .add_extension(
                x509.KeyUsage(True, True, False, False, False, False, False, False, False), critical=True
            )
            .sign(sign_key or self.ca_key, algorithm, **sign_kw)
        )

    def pfx(self, leaf, key=None, cert=None, cas=None, password=PASSWORD):
        data = pkcs12.serialize_key_and_certificates(
            b"user",
            key,
            cert,
            cas,
            serialization.BestAvailableEncryption(password.encode("utf-8")),
        )
        p = self.path(leaf)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def user_pfx(self, leaf, subject, key=None, **kw):
        key = key or self.user_key
        return self.pfx(leaf, key, self.cert(subject, key=key, **kw), [self.ca_cert])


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
