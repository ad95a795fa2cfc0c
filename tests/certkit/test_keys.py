"""Key pairs and certificate signing requests."""

import json

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

from varnex.certkit.certkitcore import Certkitcore as K

from tests.certkit.certkit_pki import openssl_errors_pending


def load_pair(text):
    pair = json.loads(text)
    assert list(pair) == ["private_key", "public_key"]
    # The JSON writer's default one-line form.
    assert text == json.dumps(pair)
    assert pair["private_key"].startswith("-----BEGIN PRIVATE KEY-----\n")
    priv = serialization.load_pem_private_key(pair["private_key"].encode(), None)
    pub = serialization.load_pem_public_key(pair["public_key"].encode())
    assert pub.public_numbers() == priv.public_key().public_numbers()
    for pem in pair.values():
        lines = pem.split("\n")
        assert lines[-1] == "" and all(len(line) <= 64 for line in lines)
    return priv, pair


@pytest.mark.parametrize("length,curve", [(256, "secp256r1"), (384, "secp384r1"), (521, "secp521r1"),
                                          (512, "secp521r1")])
def test_ec_key_pairs(length, curve):
    priv, pair = load_pair(K.generate_key_pair(length))
    assert K.get_faultnumber() == 0
    assert isinstance(priv, ec.EllipticCurvePrivateKey) and priv.curve.name == curve
    # Named curve, uncompressed point.
    der = serialization.load_pem_public_key(pair["public_key"].encode()).public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    assert der == priv.public_key().public_bytes(serialization.Encoding.DER,
                                                 serialization.PublicFormat.SubjectPublicKeyInfo)
    assert pair["public_key"] == priv.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()


@pytest.mark.parametrize("length,bits", [(1024, 1024), (2048, 2048), (2048.7, 2048), (3072, 3072)])
def test_rsa_key_pairs(length, bits):
    priv, _ = load_pair(K.generate_key_pair(length))
    assert isinstance(priv, rsa.RSAPrivateKey)
    assert priv.key_size == bits and priv.public_key().public_numbers().e == 65537


@pytest.mark.parametrize("length", [None, True, 0, 1000, 512.0 - 1, -256, 10 ** 30])
def test_unsupported_lengths(length):
    assert K.generate_key_pair(length) == ""
    assert K.get_faultnumber() == 5005
    assert K.generate_key_pair() == "" and K.get_faultnumber() == 5005


def test_key_length_types():
    K.generate_key_pair(256)
    with pytest.raises(TypeError, match=r"^Argument 'key_length' has incorrect type \(expected int, got str\)$"):
        K.generate_key_pair("2048")
    with pytest.raises(TypeError, match=r"generate_key_pair\(\) takes at most 1 positional argument \(2 given\)"):
        K.generate_key_pair(256, 384)
    with pytest.raises(OverflowError):
        K.generate_key_pair(float("inf"))
    assert K.get_faultnumber() == 0


def load_csr(text):
    out = json.loads(text)
    assert list(out) == ["private_key", "public_key", "csr"] and text == json.dumps(out)
    csr = x509.load_pem_x509_csr(out["csr"].encode())
    assert csr.is_signature_valid
    assert csr.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode() == out["public_key"]
    priv = serialization.load_pem_private_key(out["private_key"].encode(), None)
    assert priv.public_key().public_numbers() == csr.public_key().public_numbers()
    return csr


def test_csr_subject_in_callers_order():
    subject = {"COMMON_NAME": "TWA1234567891", "COUNTRY_NAME": "TW", "common_name": "ignored", "CN": "ignored",
               7: "ignored", "ORGANIZATIONAL_UNIT_NAME": "ZOZOVU", "EMAIL_ADDRESS": "a@b.tw",
               "LOCALITY_NAME": "台北", "STATE_OR_PROVINCE_NAME": "TP", "ORGANIZATION_NAME": "期貨商"}
    csr = load_csr(K.generate_csr(2048, "sha256", subject))
    assert K.get_faultnumber() == 0
    rdns = [[(a.oid, a.value) for a in rdn] for rdn in csr.subject.rdns]
    assert rdns == [[(NameOID.COMMON_NAME, "TWA1234567891")], [(NameOID.COUNTRY_NAME, "TW")],
                    [(NameOID.ORGANIZATIONAL_UNIT_NAME, "ZOZOVU")], [(NameOID.EMAIL_ADDRESS, "a@b.tw")],
                    [(NameOID.LOCALITY_NAME, "台北")], [(NameOID.STATE_OR_PROVINCE_NAME, "TP")],
                    [(NameOID.ORGANIZATION_NAME, "期貨商")]]
    assert csr.signature_algorithm_oid._name == "sha256WithRSAEncryption"
    reverse = load_csr(K.generate_csr(256, "SHA384", {"COUNTRY_NAME": "TW", "COMMON_NAME": "x"}))
    assert [rdn.get_attributes_for_oid(NameOID.COUNTRY_NAME) != [] for rdn in reverse.subject.rdns] == [True, False]
    assert reverse.signature_algorithm_oid._name == "ecdsa-with-SHA384"


@pytest.mark.parametrize("subject", [None, {}])
def test_csr_with_empty_subject(subject):
    csr = load_csr(K.generate_csr(384, "Sha256", subject))
    assert len(csr.subject) == 0


@pytest.mark.parametrize("args,code", [
    ((1000, "SHA256"), 5040),
    ((None, "SHA256"), 5040),
    ((256, None), 5005),
    ((256, "SHA-256"), 5005),
    ((256, "sha3"), 5005),
    ((1000, None), 5040),
])
def test_csr_failures(args, code):
    assert K.generate_csr(*args) == ""
    assert K.get_faultnumber() == code
    assert not openssl_errors_pending()


def test_csr_values_the_attribute_cannot_take_raise_with_code_0():
    for subject, error in (({"COUNTRY_NAME": "TWN"}, ValueError), ({"COMMON_NAME": ""}, ValueError),
                           ({"COMMON_NAME": "x" * 65}, ValueError), ({"COMMON_NAME": 5}, TypeError)):
        K.get_faultnumber()
        with pytest.raises(error):
            K.generate_csr(256, "SHA256", subject)
        assert K.get_faultnumber() == 0
        assert not openssl_errors_pending()
    # A bad digest is found before the subject is read.
    assert K.generate_csr(256, "SHA-256", {"COUNTRY_NAME": "TWN"}) == "" and K.get_faultnumber() == 5005


def test_csr_argument_types():
    class Subject(dict):
        pass

    for kwargs, arg, want, got in (
        ({"subject": [("COMMON_NAME", "x")]}, "subject", "dict", "list"),
        ({"subject": Subject()}, "subject", "dict", "Subject"),
        ({"hash_algorithm": 8}, "hash_algorithm", "str", "int"),
        ({"key_length": "256"}, "key_length", "int", "str"),
    ):
        with pytest.raises(TypeError, match=rf"^Argument '{arg}' has incorrect type \(expected {want}, got {got}\)$"):
            K.generate_csr(**{"key_length": 256, "hash_algorithm": "SHA256", **kwargs})
