"""Test certificates: a certificate authority and the customers' PKCS#12 files.

Everything is generated at run time; nothing here is ever written into the
repository.
"""
from __future__ import annotations

import datetime
import os
import subprocess
import tempfile

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID


def _name(pairs):
    return x509.Name([x509.NameAttribute(oid, value) for oid, value in pairs])


class TestPKI:
    """A CA that issues customer certificates in the broker's naming scheme.

    A customer certificate for the signing id X carries the subject
    CN=TWX1,OU=ZOZOVU,O=...,C=TW (the common name and the unit side by side).
    """

    __test__ = False  # not a pytest class

    def __init__(self, directory: str | None = None, key_size: int = 2048):
        self.directory = directory or tempfile.mkdtemp(prefix="varnex-pki-")
        os.makedirs(self.directory, exist_ok=True)
        self.key_size = key_size
        self.ca_key = rsa.generate_private_key(public_exponent=65537, key_size=key_size)
        now = datetime.datetime.now(datetime.timezone.utc)
        subject = _name([(NameOID.COUNTRY_NAME, "TW"), (NameOID.ORGANIZATION_NAME, "Varnex Test CA"),
                         (NameOID.COMMON_NAME, "Varnex Test Root")])
        self.ca_cert = (
            x509.CertificateBuilder()
            .subject_name(subject)
            .issuer_name(subject)
            .public_key(self.ca_key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(self.ca_key, hashes.SHA256())
        )
        self.ca_pem_path = os.path.join(self.directory, "ca.pem")
        with open(self.ca_pem_path, "wb") as f:
            f.write(self.ca_cert.public_bytes(serialization.Encoding.PEM))

    def issue(self, signid: str, password: str, path: str | None = None, *, common_name: str | None = None,
              unit: str = "ZOZOVU", expired: bool = False) -> str:
        """Writes a PKCS#12 file for `signid` protected by `password`; returns its path."""
        key = rsa.generate_private_key(public_exponent=65537, key_size=self.key_size)
        cn = common_name if common_name is not None else f"TW{signid}1"
        subject = _name([(NameOID.COUNTRY_NAME, "TW"), (NameOID.ORGANIZATION_NAME, "Varnex Test"),
                         (NameOID.ORGANIZATIONAL_UNIT_NAME, unit), (NameOID.COMMON_NAME, cn)])
        now = datetime.datetime.now(datetime.timezone.utc)
        if expired:
            start, end = now - datetime.timedelta(days=30), now - datetime.timedelta(days=1)
        else:
            start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=365)
        cert = (
            x509.CertificateBuilder()
            .subject_name(subject)
            .issuer_name(self.ca_cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(start)
            .not_valid_after(end)
            .sign(self.ca_key, hashes.SHA256())
        )
        data = pkcs12.serialize_key_and_certificates(
            b"customer", key, cert, [self.ca_cert],
            serialization.BestAvailableEncryption(password.encode("utf-8")))
        path = path or os.path.join(self.directory, f"{signid}.pfx")
        with open(path, "wb") as f:
            f.write(data)
        self.last_key, self.last_cert = key, cert
        return path

    def verify_pkcs7(self, der: bytes) -> tuple[bytes, x509.Certificate]:
        """Verifies a DER PKCS#7 signed-data message with attached content against
        this CA (openssl's own check of the signature and the chain).

        Returns the signed content and the signer's certificate; raises
        ValueError with openssl's message when the check fails.
        """
        with tempfile.TemporaryDirectory() as tmp:
            sig = os.path.join(tmp, "sig.der")
            out = os.path.join(tmp, "content.bin")
            signer = os.path.join(tmp, "signer.pem")
            with open(sig, "wb") as f:
                f.write(der)
            proc = subprocess.run(
                ["openssl", "cms", "-verify", "-inform", "DER", "-in", sig, "-binary",
                 "-CAfile", self.ca_pem_path, "-purpose", "any", "-out", out, "-signer", signer],
                capture_output=True)
            if proc.returncode != 0:
                raise ValueError(proc.stderr.decode("utf-8", "replace").strip() or "verification failed")
            with open(out, "rb") as f:
                content = f.read()
            with open(signer, "rb") as f:
                cert = x509.load_pem_x509_certificate(f.read())
        return content, cert
