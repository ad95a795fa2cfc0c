"""Certificates and PKCS#12 files made at run time for the toolkit tests.

Nothing here is committed key material: every key, certificate and PKCS#12
file is generated into a temporary directory when the tests run.
"""

import datetime
import os
import subprocess

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa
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


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    p = Pki(str(tmp_path_factory.mktemp("pki")))
    # The user's file as the broker's CA hands it out: key, own certificate
    # and the CA certificate.
    p.user_cert = p.cert(user_subject(), serial=0x7F_11_22_33_44_55_66_77_88_99_AA_BB_CC_DD_EE_FF_01_02_03_04)
    p.user = p.pfx("user.p12", p.user_key, p.user_cert, [p.ca_cert])
    p.other = p.user_pfx("other.p12", name((NameOID.COMMON_NAME, "Somebody Else"), (NameOID.COUNTRY_NAME, "TW")))
    p.key_only = p.pfx("key-only.p12", p.user_key, None, None)
    p.cert_only = p.pfx("cert-only.p12", None, p.user_cert, None)
    p.ec_key = ec.generate_private_key(ec.SECP256R1())
    p.ec = p.user_pfx("ec.p12", user_subject(), key=p.ec_key)
    p.ed_key = ed25519.Ed25519PrivateKey.generate()
    p.ed25519_cert = p.cert(user_subject(), key=p.user_key, sign_key=p.ed_key, algorithm=None)
    p.pss_cert = p.cert(
        user_subject(), algorithm=hashes.SHA384(),
        rsa_padding=padding.PSS(mgf=padding.MGF1(hashes.SHA384()), salt_length=padding.PSS.DIGEST_LENGTH),
    )
    return p


@pytest.fixture(scope="session")
def legacy_pfx(pki):
    """A PKCS#12 file as older tools write it: RC2-40 for the certificates,
    3DES for the key (needs OpenSSL's legacy provider to open)."""
    key_pem, cert_pem = pki.path("legacy-key.pem"), pki.path("legacy-cert.pem")
    with open(key_pem, "wb") as f:
        f.write(pki.user_key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    with open(cert_pem, "wb") as f:
        f.write(pki.user_cert.public_bytes(serialization.Encoding.PEM))
    out = pki.path("legacy.p12")
    subprocess.run(
        ["openssl", "pkcs12", "-export", "-legacy", "-inkey", key_pem, "-in", cert_pem, "-out", out,
         "-passout", "pass:legacy-pw"],
        check=True, capture_output=True,
    )
    os.unlink(key_pem)
    return out
