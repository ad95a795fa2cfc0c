"""The signer Sign: signature, holder check, messages; and the C++ signer
that login and the order clients call directly."""

import os
import shutil
import threading

import pytest
from cryptography.x509.oid import NameOID

import varnex.core.sign as sign_module
from varnex.certkit import Certkit
from varnex.core.sign import Sign, _sign_native

from tests.certkit.certkit_pki import PASSWORD, SIGNID, cms_verify, name

CN, OU, O, C = NameOID.COMMON_NAME, NameOID.ORGANIZATIONAL_UNIT_NAME, NameOID.ORGANIZATION_NAME, NameOID.COUNTRY_NAME
NOT_FOUND = "簽章發生錯誤無法在MS CryptoAPI Database 中找到 指定憑證! 5010"


def both(id, text, cert, pincode):
    """Sign.sign and the C++ signer must agree on every field."""
    r = Sign().sign(id, text, cert, pincode)
    n = _sign_native(id, text, cert, pincode)
    fields = ("isok", "errorcode", "errormsg")
    assert [getattr(n, f) for f in fields] == [getattr(r, f) for f in fields]
    assert bool(n.sign_data) == bool(r.sign_data)
    return r


def test_signs_for_the_certificates_holder(pki, tmp_path):
    r = both(SIGNID, "login text\n", pki.user, PASSWORD)
    assert (r.isok, r.errorcode, r.errormsg) == (True, "", "")
    assert isinstance(r, Sign.SignResponse)
    assert cms_verify(r.sign_data, pki.ca_pem, tmp_path) == b"login text\r\n"


@pytest.mark.parametrize("pairs,signid", [
    ([(C, "TW"), (O, "Z"), (OU, "ZOZOVU"), (CN, "TWX11")], "x1"),
    ([(C, "TW"), (CN, "TWX11"), (OU, "ZOZOVU")], "X1"),
    ([(C, "TW"), (OU, "ZOZOVU"), (O, "Z"), (CN, "TWX11")], "X1"),
    ([(C, "TW"), (OU, "ZOZOVUS"), (CN, "TWX11")], "X1"),
    ([(C, "TW"), (OU, "pscnet"), (CN, "TWX11")], "X1"),
    ([(OU, "ZOZOVU"), (CN, "TWX11,x")], "X1"),
])
def test_holder_mismatch(pki, pairs, signid):
    path = pki.user_pfx(f"mismatch-{abs(hash(str(pairs)))}.p12", name(*pairs))
    r = both(signid, "text", path, PASSWORD)
    info = Certkit.parse_cert(pfx_file=path, pfx_password=PASSWORD)
    assert (r.isok, r.errorcode, r.sign_data) == (False, "", "")
    assert r.errormsg == f"憑證資訊不正確{signid} {info}"
    assert r.errormsg.startswith(f"憑證資訊不正確{signid} {{'subject': ")


def test_matching_pair_need_not_come_first(pki):
    # The leftmost CN=...,OU=... pair decides.
    path = pki.user_pfx("two-cn.p12", name((OU, "ZOZOVU"), (CN, "TWX11"), (O, "x"), (CN, "other")))
    assert Certkit.parse_cert(pfx_file=path, pfx_password=PASSWORD)["subject"].startswith("CN=other,O=x,CN=TWX11,OU=")
    assert both("X1", "t", path, PASSWORD).isok


def test_certificate_problems(pki, monkeypatch):
    parsed = []
    real = Certkit.parse_cert
    monkeypatch.setattr(sign_module, "Certkit", type("Spy", (), {
        "sign_pkcs7": staticmethod(Certkit.sign_pkcs7),
        "get_faultnumber": staticmethod(Certkit.get_faultnumber),
        "parse_cert": staticmethod(lambda **kw: (parsed.append(kw), real(**kw))[1]),
    }))
    r = Sign().sign(SIGNID, "t", pki.user, "wrong password")
    assert (r.isok, r.errorcode, r.errormsg, r.sign_data) == (False, 5010, NOT_FOUND, "")
    assert type(r.errorcode) is int and parsed == []
    assert "wrong password" not in r.errormsg
    r = Sign().sign(SIGNID, "t", pki.key_only, PASSWORD)
    assert (r.errorcode, r.errormsg) == (5001, "簽章發生錯誤憑證問題 - 錯誤代碼: 5001 5001")
    assert Sign().sign(SIGNID, "t", pki.user, PASSWORD).isok and parsed == [
        {"pfx_file": pki.user, "pfx_password": PASSWORD}]
    assert both(SIGNID, "t", "/missing.p12", PASSWORD).errormsg == NOT_FOUND


def test_certificate_gone_before_the_parse_raises_key_error(pki, tmp_path, monkeypatch):
    path = str(tmp_path / "vanishing.p12")
    shutil.copy(pki.user, path)

    def sign_then_delete(*args):
        out = Certkit.sign_pkcs7(*args)
        os.unlink(path)
        return out

    monkeypatch.setattr(sign_module, "Certkit", type("Shim", (), {
        "sign_pkcs7": staticmethod(sign_then_delete),
        "get_faultnumber": staticmethod(Certkit.get_faultnumber),
        "parse_cert": staticmethod(Certkit.parse_cert),
    }))
    with pytest.raises(KeyError, match="subject"):
        Sign().sign(SIGNID, "t", path, PASSWORD)


def test_bad_arguments_raise_through(pki):
    with pytest.raises(TypeError, match="Argument 'pfx_file' has incorrect type"):
        Sign().sign(SIGNID, "t", None, PASSWORD)
    with pytest.raises(TypeError, match="Argument 'plaintext' has incorrect type"):
        Sign().sign(SIGNID, b"t", pki.user, PASSWORD)
    with pytest.raises(TypeError):
        Sign().sign(123456789, "t", pki.user, PASSWORD)
    with pytest.raises(TypeError):
        Sign().sign(SIGNID, "t", pki.user)


@pytest.mark.parametrize("code,message", [
    (5070, "使用者按下 取消 按鈕!"),
    (5011, "憑證已過期!"),
    (5011.0, "憑證已過期!"),
    (5010, "無法在MS CryptoAPI Database 中找到 指定憑證!"),
    (5012, "憑證尚未合法,無法使用"),
    (5013, "憑證可能過期或無法使用!"),
    (5060, "錯誤的憑證或金鑰!"),
    (5061, "簽章失敗!"),
    ("5011", "憑證問題 - 錯誤代碼: 5011"),
    (5001, "憑證問題 - 錯誤代碼: 5001"),
    (None, "憑證問題 - 錯誤代碼: None"),
])
def test_error_messages(code, message):
    assert Sign().get_sign_error_msg(code) == message
    assert Sign().get_sign_error_msg(code=code) == message


def test_response_defaults():
    r = Sign.SignResponse()
    assert (r.isok, r.errorcode, r.errormsg, r.sign_data) == (False, "", "", "")
    assert (Sign.SignResponse.isok, Sign.SignResponse.sign_data) == (False, "")


def test_concurrent_signers(pki):
    results = []

    def run(i):
        path, pw = (pki.user, PASSWORD) if i % 2 == 0 else (pki.user, "bad")
        r = Sign().sign(SIGNID, f"order {i}", path, pw)
        results.append((i % 2, r.isok, r.errorcode))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(results) == [(0, True, "")] * 4 + [(1, False, 5010)] * 4


def test_native_message_text_matches_with_quotes_and_escapes(pki):
    subject = name((C, "TW"), (O, "O'Brien \"Co\"\t新"), (OU, "ZOZOVU"), (CN, "TWnobody1"))
    path = pki.user_pfx("quotes.p12", subject)
    r = both(SIGNID, "x", path, PASSWORD)
    assert not r.isok and "O\\'Brien" in r.errormsg
