"""The local test broker's web API checks what it must check: a fake that says
yes to everything cannot catch a wrong login or a bad signature."""
import base64
import json
import ssl
import urllib.error
import urllib.parse
import urllib.request

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.serialization import pkcs7, pkcs12

from tests.broker import API, TestPKI, WebApi

AES_KEY = "k3y-0f-test"
SUFFIX = "ABCDEFGHIJKLMNO"


def post(api, route, body, context=None):
    data = json.dumps(body).encode()
    req = urllib.request.Request(api.url + API + route, data=data, method="POST",
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, context=context, timeout=10) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def encrypt(text, key_text=AES_KEY):
    key, iv = key_text.encode().ljust(32, b"0"), key_text.encode().ljust(16, b"0")
    p = padding.PKCS7(128).padder()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return (enc.update(p.update(text.encode()) + p.finalize()) + enc.finalize()).hex()


def sign(pfx_path, password, text):
    with open(pfx_path, "rb") as f:
        key, cert, _ = pkcs12.load_key_and_certificates(f.read(), password.encode())
    der = (pkcs7.PKCS7SignatureBuilder().set_data(text.encode()).add_signer(cert, key, hashes.SHA256())
           .sign(serialization.Encoding.DER, [pkcs7.PKCS7Options.NoAttributes, pkcs7.PKCS7Options.Binary]))
    return base64.b64encode(der).decode()


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return TestPKI(str(tmp_path_factory.mktemp("pki")))


@pytest.fixture(params=[False, True], ids=["http", "https"])
def api(request, pki):
    with WebApi(tls=request.param, aes_key=AES_KEY, sign_suffix=SUFFIX, pki=pki) as api:
        api.add_user("u1", "pässword", signid="A1")
        yield api


def ctx_for(api):
    return ssl.create_default_context(cafile=api.ca_pem_path) if api.ca_pem_path else None


def test_login_checks_the_password(api):
    ctx = ctx_for(api)
    good = base64.b64encode("pässword".encode()).decode()
    status, body = post(api, "/login", {"LoginIP": "h", "Userid": "u1", "Password": good,
                                         "Version": "1", "Platform": "Python"}, ctx)
    assert status == 200 and json.loads(body)["signid"] == "A1"
    status, body = post(api, "/login", {"Userid": "u1", "Password": base64.b64encode(b"x").decode()}, ctx)
    assert status == 401


def va_body(pfx, password, text, signid="A1"):
    return {"ori_data": urllib.parse.quote(text, safe="/"),
            "sign_data": urllib.parse.quote(sign(pfx, password, text), safe="/"),
            "idno": encrypt(signid)}


def test_va_accepts_a_real_signature_and_refuses_forgeries(api, pki, tmp_path):
    ctx = ctx_for(api)
    pfx = pki.issue("A1", "pw", str(tmp_path / "a1.pfx"))
    assert post(api, "/VA", va_body(pfx, "pw", "A1" + SUFFIX), ctx)[0] == 200
    # another text than the agreed one
    assert post(api, "/VA", va_body(pfx, "pw", "A1" + "X" * 15), ctx)[0] == 400
    # a certificate of a CA the broker does not trust
    other = TestPKI(str(tmp_path / "other")).issue("A1", "pw", str(tmp_path / "o.pfx"))
    status, body = post(api, "/VA", va_body(other, "pw", "A1" + SUFFIX), ctx)
    assert status == 400 and "驗章失敗" in body
    # a signature whose bytes were changed
    body = va_body(pfx, "pw", "A1" + SUFFIX)
    raw = bytearray(base64.b64decode(urllib.parse.unquote(body["sign_data"])))
    raw[-5] ^= 1
    body["sign_data"] = urllib.parse.quote(base64.b64encode(bytes(raw)).decode(), safe="/")
    assert post(api, "/VA", body, ctx)[0] == 400
    # a certificate issued to someone else
    pki_other_id = pki.issue("B2", "pw", str(tmp_path / "b2.pfx"))
    assert post(api, "/VA", va_body(pki_other_id, "pw", "A1" + SUFFIX), ctx)[0] == 400
    # an identity encrypted under another key
    body = va_body(pfx, "pw", "A1" + SUFFIX)
    body["idno"] = encrypt("A1", "another-key")
    assert post(api, "/VA", body, ctx)[0] == 400


def test_catalogues_contracts_and_forced_replies(api):
    ctx = ctx_for(api)
    status, body = post(api, "/J62", "", ctx)
    assert status == 200 and json.loads(body)[0]["kind_id"] == "TXF"
    status, body = post(api, "/J61MF?kind_id=TXF", "", ctx)
    assert [c["month"] for c in json.loads(body)] == ["202607", "202608"]
    status, body = post(api, "/tickerseries?brokerid=F001000&actno=1&exchange=CME&symbol=ES&type=F", "", ctx)
    assert len(json.loads(body)) == 2
    api.set_reply("/J62", 500, "boom")
    assert post(api, "/J62", "", ctx) == (500, "boom")
    assert api.requests_to("/J62")[-1].text == '""'
