"""Fixtures of the toolkit tests: keys, certificates and PKCS#12 files made
at run time into a temporary directory (nothing of it is committed)."""

import os
import subprocess

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding

from cryptography.x509.oid import NameOID

from tests.certkit.certkit_pki import Pki, name, user_subject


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
