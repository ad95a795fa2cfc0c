"""Certificate parsing: fields, the subject text, the source choice, failures."""

import base64
import random
import subprocess
import threading

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.x509.oid import NameOID

from varnex.certkit.certkitcore import Certkitcore as K

from tests.certkit.certkit_pki import PASSWORD, SIGNID, name, openssl_errors_pending, user_subject

FIELDS = ["subject", "issuer", "serial_number", "version", "public_key", "not_valid_before", "not_valid_after",
          "signature_algorithm", "signature_hash_algorithm", "signature"]


def b64(cert):
    return base64.b64encode(cert.public_bytes(serialization.Encoding.DER)).decode()


def test_fields_of_the_users_certificate(pki):
    info = K.parse_cert(pki.user, PASSWORD)
    assert K.get_faultnumber() == 0
    assert list(info) == FIELDS
    c = pki.user_cert
    assert info["subject"] == f"CN=TW{SIGNID}1,OU=ZOZOVU,O=Test Broker CA,C=TW"
    assert info["issuer"] == "CN=Test Broker Root,C=TW"
    # A 20-octet serial comes back whole, as an integer.
    assert info["serial_number"] == c.serial_number == 0x7F112233445566778899AABBCCDDEEFF01020304
    assert info["version"] == "v3"
    assert info["public_key"] == c.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    assert info["not_valid_before"] == c.not_valid_before_utc.isoformat()
    assert info["not_valid_after"].endswith("+00:00") and "." not in info["not_valid_after"]
    assert info["not_valid_after"] == c.not_valid_after_utc.isoformat()
    assert info["signature_algorithm"] == "sha256WithRSAEncryption"
    assert info["signature_hash_algorithm"] == "sha256"
    assert info["signature"] == c.signature.hex()
    # Same certificate through Base64.
    assert K.parse_cert(base64_cert=b64(c)) == info


def test_other_signature_algorithms(pki):
    info = K.parse_cert(base64_cert=b64(pki.pss_cert))
    assert (info["signature_algorithm"], info["signature_hash_algorithm"]) == ("RSASSA-PSS", "sha384")
    ec_info = K.parse_cert(pki.ec, PASSWORD)
    assert ec_info["public_key"].startswith("-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE")
    # EdDSA has no separate digest: the parse raises and the code stays 5001.
    with pytest.raises(AttributeError):
        K.parse_cert(base64_cert=b64(pki.ed25519_cert))
    assert K.get_faultnumber() == 5001
    assert not openssl_errors_pending()


@pytest.mark.parametrize("pairs,text", [
    ([(NameOID.ORGANIZATION_NAME, "A, B; C"), (NameOID.COMMON_NAME, "x+y=z")], r"CN=x\+y=z,O=A\, B\; C"),
    ([(NameOID.COMMON_NAME, '#1 "q" <a> back\\slash ')], r'CN=\#1 \"q\" \<a\> back\\slash\ '),
    ([(NameOID.COMMON_NAME, " lead")], r"CN=\ lead"),
    ([(NameOID.COMMON_NAME, "nul\0x")], r"CN=nul\00x"),
    ([(NameOID.EMAIL_ADDRESS, "a@b.tw"), (NameOID.COMMON_NAME, "TWX11")], "CN=TWX11,1.2.840.113549.1.9.1=a@b.tw"),
    ([(NameOID.COMMON_NAME, "王小明"), (NameOID.ORGANIZATION_NAME, "台灣期貨交易所")], "O=台灣期貨交易所,CN=王小明"),
    ([(NameOID.STREET_ADDRESS, "1 Rd"), (NameOID.DOMAIN_COMPONENT, "tw"), (NameOID.USER_ID, "u1"),
      (NameOID.LOCALITY_NAME, "Taipei"), (NameOID.STATE_OR_PROVINCE_NAME, "TP"), (NameOID.SERIAL_NUMBER, "9")],
     "2.5.4.5=9,ST=TP,L=Taipei,UID=u1,DC=tw,STREET=1 Rd"),
])
def test_name_text(pki, pairs, text):
    info = K.parse_cert(base64_cert=b64(pki.cert(name(*pairs))))
    assert info["subject"] == text


def test_multi_valued_rdn_and_string_types(pki):
    rdn = x509.RelativeDistinguishedName([
        x509.NameAttribute(NameOID.COMMON_NAME, "TWX11"),
        x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "ZOZOVU"),
    ])
    bmp = x509.NameAttribute(NameOID.ORGANIZATION_NAME, "期貨", x509.name._ASN1Type.BMPString)
    subject = x509.Name([x509.RelativeDistinguishedName([bmp]), rdn])
    cert = pki.cert(subject)
    info = K.parse_cert(base64_cert=b64(cert))
    reparsed = x509.load_der_x509_certificate(cert.public_bytes(serialization.Encoding.DER))
    assert info["subject"] == reparsed.subject.rfc4514_string() == "CN=TWX11+OU=ZOZOVU,O=期貨"


def test_version_1_certificate(pki, tmp_path):
    # A request signed into a certificate without extensions is version 1.
    key, csr = tmp_path / "k.pem", tmp_path / "r.csr"
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384",
                    "-nodes", "-keyout", str(key), "-out", str(csr), "-subj", "/CN=v1"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", str(csr), "-signkey", str(key), "-out",
                    str(tmp_path / "v1.pem"), "-days", "2", "-sha384"], check=True, capture_output=True)
    pem = (tmp_path / "v1.pem").read_text()
    body = "".join(pem.strip().splitlines()[1:-1])
    info = K.parse_cert(base64_cert=body)
    assert info["version"] == "v1"
    assert (info["signature_algorithm"], info["signature_hash_algorithm"]) == ("ecdsa-with-SHA384", "sha384")


def test_source_choice(pki):
    good = b64(pki.user_cert)
    # File and password decide; base64_cert is ignored even when it is not Base64.
    assert K.parse_cert(pki.user, PASSWORD, "not base64 at all é")["serial_number"] == pki.user_cert.serial_number
    # Only one of file and password: the Base64 certificate is used.
    assert K.parse_cert(pfx_file=pki.other, base64_cert=good)["subject"].startswith("CN=TW")
    assert K.parse_cert(pfx_password="x", base64_cert=good)["subject"].startswith("CN=TW")
    # Lines of 64 characters decode as one line.
    wrapped = "\n".join(good[i:i + 64] for i in range(0, len(good), 64))
    assert K.parse_cert(base64_cert=wrapped)["signature"] == pki.user_cert.signature.hex()
    assert K.get_faultnumber() == 0


@pytest.mark.parametrize("kwargs,code", [
    ({}, 5005),
    ({"pfx_file": "x.p12"}, 5005),
    ({"pfx_password": "x"}, 5005),
    ({"pfx_file": "/missing.p12", "pfx_password": PASSWORD}, 5010),
    ({"pfx_file": "USER", "pfx_password": ""}, 5010),
    ({"pfx_file": "USER", "pfx_password": "wrong"}, 5010),
    ({"pfx_file": "KEY_ONLY", "pfx_password": PASSWORD}, 5010),
    ({"pfx_file": "CERT_ONLY", "pfx_password": PASSWORD}, 5010),
    ({"base64_cert": ""}, 5040),
    ({"base64_cert": base64.b64encode(b"\x30\x03\x02\x01\x01").decode()}, 5040),
])
def test_failures_give_empty_map_and_code(pki, kwargs, code):
    kwargs = {k: {"USER": pki.user, "KEY_ONLY": pki.key_only, "CERT_ONLY": pki.cert_only}.get(v, v)
              for k, v in kwargs.items()}
    first, second = K.parse_cert(**kwargs), K.parse_cert(**kwargs)
    assert first == {} and first is not second
    assert K.get_faultnumber() == code
    assert not openssl_errors_pending()


def test_trailing_bytes_after_the_certificate_are_refused(pki):
    der = pki.user_cert.public_bytes(serialization.Encoding.DER) + b"\x00"
    assert K.parse_cert(base64_cert=base64.b64encode(der).decode()) == {}
    assert K.get_faultnumber() == 5040


def test_base64_errors_match_the_interpreters_codec():
    # Random texts over a small alphabet: parse_cert raises exactly when the
    # interpreter's own lenient decoder does, with its message, and the code
    # then reads 5001; decodable junk is no certificate (5040).
    rng = random.Random(7)
    for _ in range(400):
        text = "".join(rng.choice("QUJDRA=\n -é") for _ in range(rng.randrange(0, 12)))
        try:
            base64.b64decode(text)
            expected = None
        except ValueError as e:
            expected = str(e)
        if expected is None:
            assert K.parse_cert(base64_cert=text) == {}
            assert K.get_faultnumber() == 5040
        else:
            with pytest.raises(ValueError) as e:
                K.parse_cert(base64_cert=text)
            assert str(e.value) == expected, text
            assert K.get_faultnumber() == 5001


def test_argument_types():
    class Text(str):
        pass

    for kwargs, arg, got in (({"pfx_file": 1}, "pfx_file", "int"), ({"base64_cert": b"x"}, "base64_cert", "bytes"),
                             ({"pfx_password": Text()}, "pfx_password", "Text")):
        with pytest.raises(TypeError, match=rf"^Argument '{arg}' has incorrect type \(expected str, got {got}\)$"):
            K.parse_cert(**kwargs)
    with pytest.raises(TypeError, match=r"parse_cert\(\) takes at most 3 positional arguments \(4 given\)"):
        K.parse_cert(None, None, None, None)


def test_threads_keep_their_own_codes(pki):
    results = {}
    barrier = threading.Barrier(2)

    def run(key, kwargs):
        barrier.wait()
        K.parse_cert(**kwargs)
        results[key] = K.get_faultnumber()

    threads = [threading.Thread(target=run, args=("ok", {"pfx_file": pki.user, "pfx_password": PASSWORD})),
               threading.Thread(target=run, args=("bad", {"pfx_file": pki.user, "pfx_password": "no"}))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {"ok": 0, "bad": 5010}


def test_subject_of_every_user_file_reads_cn_then_ou(pki):
    # The form the signer depends on, for a subject with non-ASCII parts.
    subject = user_subject()
    info = K.parse_cert(base64_cert=b64(pki.cert(name(*[(a.oid, a.value) for a in subject] +
                                                       [(NameOID.GIVEN_NAME, "小明")]))))
    assert info["subject"].startswith(f"2.5.4.42=小明,CN=TW{SIGNID}1,OU=ZOZOVU,")
