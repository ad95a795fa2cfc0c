"""Login against the local test broker: the whole session, every refusal and
failure path, and what login leaves behind."""
import base64
import os
import subprocess
import sys

import pytest

from .helpers import (CERT_PASSWORD, PASSWORD, SIGN_SUFFIX, SIGNID, USER, login, log_lines)

CERT_CHECK = "登入簽驗檢查:憑證有誤!請檢查憑證! "
CLIENTS = ["homedeal", "abroaddeal", "homefeed", "abroadfeed", "equityfeed", "homeledger", "abroadledger"]


def own(errors):
    """What login itself reported (the clients report through their relays too)."""
    return [e for e in errors if e.startswith("login ")]


def closed_log(api):
    """The session log's entries once the session is over (the log is closed)."""
    api.logout()
    return log_lines()


@pytest.mark.parametrize("checkmode", ["0", "1", "2"])
def test_a_whole_session(vx, api, webapi, cert, errors, checkmode):
    webapi.users[USER].reply["checkmode"] = checkmode
    r = login(api, webapi, cert)
    assert r == vx.LoginResponse(ok=True, error="")
    assert api.login_status_flag is True

    # the login request
    sent = webapi.requests_to("/login")[-1].json()
    assert list(sent) == ["LoginIP", "Userid", "Password", "Version", "Platform"]
    assert sent["LoginIP"] == webapi.url.split("//")[1]
    assert sent["Userid"] == USER
    assert base64.b64decode(sent["Password"]).decode("utf-8") == PASSWORD
    assert sent["Version"] == vx.__version__ and sent["Platform"] == "Python"
    # the certificate check: only when checkmode asks for it, and the broker said yes
    assert len(webapi.requests_to("/VA")) == (0 if checkmode == "0" else 1)

    # settings shared by reference, relays installed, clients started
    settings = api._usersettings
    assert settings.url == webapi.url + "/DOLMAR_webapi"
    assert settings.ca_path == cert and settings.ca_password == CERT_PASSWORD
    for name in CLIENTS:
        client = getattr(api, name)
        assert client.on_error == getattr(api, name + "_on_error")
        assert client._usersettings is settings
    assert api.test_mode is False

    # catalogues
    homelines = api.get_domestic_products()
    assert list(homelines) == ["TXF", "MXF", "TXO", "GTO", "CDF"]
    assert homelines["TXF"].name == "臺股期貨"
    assert list(api.get_foreign_products()) == ["CME|ES", "CME|NQ", "SGX|CN"]
    assert list(api.get_exchanges()) == ["CME", "SGX", "EUREX"]
    assert api.get_accounts() == ["1234567", "7654321"]

    # contracts and product information
    d = api.get_domestic_contracts("TXF", "F")
    assert d.ok and d.error == "" and [c.month for c in d.data] == ["202607", "202608"]
    o = api.get_domestic_contracts("TXO", "O")
    assert [c.cp for c in o.data] == ["C", "P"]
    f = api.get_foreign_contracts("CME", "ES", "F")
    assert f.ok and [c.monthyear for c in f.data] == ["202609", "202612"]
    info = api.get_domestic_product_info("TXF")
    assert info.ok and info.data[0].initial_margin == "184000" and info.data[0].tickvalue == 1

    lines = closed_log(api)
    assert lines[0] == f"login -url {webapi.url} userid {USER} version {vx.__version__}"
    assert "login -OK" in lines and lines[-1] == "logout"
    assert api.login_status_flag is False and api._usersettings is None and api.logger is None
    # nothing holds the certificate password any more, and no log ever saw a password
    assert settings.ca_password == ""
    for name in os.listdir("logs"):
        with open(os.path.join("logs", name), encoding="utf-8") as fh:
            text = fh.read()
        assert PASSWORD not in text and CERT_PASSWORD not in text
    assert PASSWORD not in repr(settings) and CERT_PASSWORD not in repr(settings)


def test_login_over_https(vx, api, pki, cert, monkeypatch):
    from tests.broker import WebApi
    from .helpers import aes_key
    with WebApi(tls=True, aes_key=aes_key(), sign_suffix=SIGN_SUFFIX, pki=pki) as webapi:
        webapi.add_user(USER, PASSWORD, signid=SIGNID, checkmode="1")
        monkeypatch.setenv("VARNEX_CA_BUNDLE", webapi.ca_pem_path)
        r = login(api, webapi, cert)
        assert r.ok, r.error
        assert len(webapi.requests_to("/VA")) == 1
        assert api.get_domestic_contracts("TXF", "F").ok
        api.logout()


def test_an_untrusted_https_server_is_refused(vx, api, pki, cert, monkeypatch):
    from tests.broker import WebApi
    monkeypatch.delenv("VARNEX_CA_BUNDLE", raising=False)
    with WebApi(tls=True, pki=pki) as webapi:
        webapi.add_user(USER, PASSWORD, signid=SIGNID)
        r = login(api, webapi, cert)
        assert r.ok is False and r.error
        assert webapi.requests_to("/login") == []


@pytest.mark.parametrize("userid, password, message", [
    ("", PASSWORD, "使用者密碼未設定!"),
    ("", "", "使用者密碼未設定!"),
    (USER, "", "密碼不能為空!"),
])
def test_empty_user_id_or_password(vx, api, webapi, cert, errors, userid, password, message):
    r = api.login(webapi.url, userid, password, cert, CERT_PASSWORD)
    assert r == vx.LoginResponse(ok=False, error=message)
    assert errors == ["login -" + message]
    assert webapi.requests_to("/login") == []
    assert closed_log(api) == [f"login -url {webapi.url} userid {userid} version {vx.__version__}",
                               "login -" + message]


def test_a_wrong_password_gives_the_broker_answer(vx, api, webapi, cert, errors):
    r = login(api, webapi, cert, password="wrong")
    assert r == vx.LoginResponse(ok=False, error="密碼錯誤,請重新輸入!")
    assert errors == ["login -密碼錯誤,請重新輸入!"]
    assert api._usersettings is None and api.login_status_flag is False
    lines = closed_log(api)
    assert lines[-1] == "login -密碼錯誤,請重新輸入!" and "logout" not in lines
    assert api.logger is None


@pytest.mark.parametrize("flags", [
    {"auth_equityfeed": True, "auth_homeledger": True, "auth_abroadledger": True},
    {"auth_homefeed": None, "auth_abroadfeed": None, "auth_homedeal": None, "auth_abroaddeal": None},
    {"auth_homefeed": 1, "auth_abroadfeed": "yes", "auth_homedeal": 0, "auth_abroaddeal": [True]},
], ids=["stock-and-account-only", "null-flags", "not-exactly-true"])
def test_no_futures_permission_refuses_the_login(vx, api, webapi, cert, errors, flags):
    reply = {"auth_homefeed": False, "auth_abroadfeed": False, "auth_homedeal": False, "auth_abroaddeal": False}
    reply.update(flags)
    webapi.users[USER].reply.update(reply)
    r = login(api, webapi, cert)
    assert r == vx.LoginResponse(ok=False, error="無法使用API!")
    assert errors == ["login -無法使用API!"]
    assert api._usersettings is not None and api.login_status_flag is False
    assert api.homefeed._usersettings is None  # nothing was wired


def test_one_futures_permission_is_enough(api, webapi, cert):
    webapi.users[USER].reply.update(auth_homefeed=False, auth_abroadfeed=False, auth_homedeal=False)
    assert login(api, webapi, cert).ok


@pytest.mark.parametrize("checkmode", [0, 1, "", "3", None])
def test_other_checkmodes_sign_nothing(api, webapi, cert, checkmode):
    webapi.users[USER].reply["checkmode"] = checkmode
    assert login(api, webapi, cert, cert_password="not the password").ok
    assert webapi.requests_to("/VA") == []


@pytest.mark.parametrize("case,cause", [
    ("wrong password", "the password does not open the file"),
    ("missing file", "the file cannot be read (No such file or directory)"),
    ("no certificate", "the file holds no PKCS#12 data"),
])
def test_a_certificate_that_does_not_open(api, webapi, cert, errors, tmp_path, case, cause):
    # The caller sees one text and code for all three; the log says which it was.
    webapi.users[USER].reply["checkmode"] = "2"
    password = "wrong" if case == "wrong password" else CERT_PASSWORD
    path = {"wrong password": cert, "missing file": str(tmp_path / "none.pfx"),
            "no certificate": str(tmp_path / "text.pfx")}[case]
    (tmp_path / "text.pfx").write_text("not a certificate")
    r = api.login(webapi.url, USER, PASSWORD, path, password)
    assert r.ok is False
    assert r.error.startswith(CERT_CHECK + "簽章發生錯誤") and r.error.endswith(" 5010")
    assert errors == ["login -" + r.error]
    assert webapi.requests_to("/VA") == [] and api.login_status_flag is False
    line = closed_log(api)[-1]
    shown = path.replace(SIGNID, SIGNID[0] + "*" * (len(SIGNID) - 2) + SIGNID[-1])  # the signing id stays masked
    assert line.endswith("login -" + r.error + " -certificate " + shown + ": " + cause)
    assert password not in line


def test_a_certificate_of_someone_else(api, webapi, pki, tmp_path):
    webapi.users[USER].reply["checkmode"] = "1"
    other = pki.issue("B987654321", "pw", str(tmp_path / "other.pfx"))
    r = api.login(webapi.url, USER, PASSWORD, other, "pw")
    assert r.ok is False and r.error.startswith(CERT_CHECK + "憑證資訊不正確" + SIGNID + " {")
    assert webapi.requests_to("/VA") == []
    # the signing id is a personal identity: the log masks it
    line = closed_log(api)[-1]
    assert line.startswith("login -" + CERT_CHECK + "憑證資訊不正確" + SIGNID[0] + "*" * (len(SIGNID) - 2))
    assert SIGNID not in line


def test_the_broker_refuses_the_signature(api, webapi, cert, errors, monkeypatch):
    webapi.users[USER].reply["checkmode"] = "1"
    monkeypatch.setenv("VARNEX_LOGIN_SIGN_SUFFIX", "AnotherSuffix15")  # not the one agreed with the broker
    r = login(api, webapi, cert)
    assert r.ok is False and r.error == CERT_CHECK + "簽章內容不符"
    assert errors == ["login -" + CERT_CHECK + "簽章內容不符"]
    assert api.login_status_flag is False


def test_the_verification_request_fails(api, webapi, cert):
    webapi.users[USER].reply["checkmode"] = "2"
    webapi.set_reply("/VA", 500, "B")
    r = login(api, webapi, cert)
    assert r.ok is False and r.error == CERT_CHECK + "B"


def test_the_verification_request_is_encoded(api, webapi, cert):
    webapi.users[USER].reply["checkmode"] = "1"
    assert login(api, webapi, cert).ok
    body = webapi.requests_to("/VA")[-1].json()
    assert list(body) == ["ori_data", "sign_data", "idno"]
    assert body["ori_data"] == SIGNID + SIGN_SUFFIX
    assert "+" not in body["sign_data"] and "=" not in body["sign_data"]
    assert set(body["idno"]) <= set("0123456789abcdef")


def test_a_missing_signing_suffix_fails_clearly(api, webapi, cert, errors, monkeypatch):
    webapi.users[USER].reply["checkmode"] = "1"
    monkeypatch.delenv("VARNEX_LOGIN_SIGN_SUFFIX")
    r = login(api, webapi, cert)
    assert r.ok is False and "VARNEX_LOGIN_SIGN_SUFFIX" in r.error
    assert errors == ["login -Exception " + r.error]
    assert webapi.requests_to("/VA") == []
    # a login that signs nothing does not need it
    webapi.users[USER].reply["checkmode"] = "0"
    assert login(api, webapi, cert).ok


def test_a_missing_identity_key_fails_clearly(webapi, cert, tmp_path):
    # The key is read when the package loads: a fresh interpreter without it.
    webapi.users[USER].reply["checkmode"] = "1"
    env = {k: v for k, v in os.environ.items() if k != "VARNEX_AES_KEY"}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    code = ("import varnex.varnex as vx\n"
            "v = vx.Varnex()\n"
            "r = v.login(*__import__('sys').argv[1:])\n"
            "print(r.ok)\nprint(r.error)\n"
            "v.logout()\n")
    out = subprocess.run([sys.executable, "-c", code, webapi.url, USER, PASSWORD, cert, CERT_PASSWORD],
                         capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[1:3] == ["False", lines[2]] and "VARNEX_AES_KEY" in lines[2]
    assert webapi.requests_to("/VA") == []


def test_a_malformed_signing_suffix(api, webapi, cert, monkeypatch):
    webapi.users[USER].reply["checkmode"] = "1"
    monkeypatch.setenv("VARNEX_LOGIN_SIGN_SUFFIX", "short")
    r = login(api, webapi, cert)
    assert r.ok is False and "VARNEX_LOGIN_SIGN_SUFFIX" in r.error


def test_a_signing_id_that_is_not_text(api, webapi, cert, errors):
    webapi.users[USER].reply.update(checkmode="1", signid=12345)
    r = login(api, webapi, cert)
    assert r.ok is False and errors == ["login -Exception " + r.error]


@pytest.mark.parametrize("body, expect", [
    ("this is not json", "Expecting value"),
    ({"userid": "u1"}, "'checkmode'"),
    ([1, 2], "expected dict"),
])
def test_a_reply_that_is_no_settings(api, webapi, cert, errors, body, expect):
    ctype = "text/plain" if isinstance(body, str) else "application/json"
    webapi.set_reply("/login", 200, body, content_type=ctype)
    r = login(api, webapi, cert)
    assert r.ok is False and expect in r.error
    assert errors == ["login -Exception " + r.error]
    assert closed_log(api)[-1] == "login -Exception " + r.error


def test_an_invalid_url_changes_nothing(vx, api, webapi, cert, errors):
    for url in ["HTTPS://" + webapi.url.split("//")[1], "ftp://host", ""]:
        r = api.login(url, USER, PASSWORD, cert, CERT_PASSWORD)
        assert r == vx.LoginResponse(ok=False, error="無效的URL，必須以http://或https://開頭")
    assert errors == [] and api.logger is None and api.webcaller is None
    assert not os.path.exists("logs")
    # also while logged in
    assert login(api, webapi, cert).ok
    logger, webcaller = api.logger, api.webcaller
    assert api.login("ftp://x", USER, PASSWORD, cert, CERT_PASSWORD).ok is False
    assert api.logger is logger and api.webcaller is webcaller and own(errors) == []


def test_a_second_login_is_refused_and_the_session_stays(vx, api, webapi, cert, errors):
    assert login(api, webapi, cert).ok
    logger, webcaller, settings = api.logger, api.webcaller, api._usersettings
    errors.clear()
    r = api.login("http://127.0.0.1:1", USER, PASSWORD, cert, CERT_PASSWORD)
    assert r == vx.LoginResponse(ok=False, error="已經登入")
    assert errors == ["login -已經登入"]
    assert api.login_status_flag is True
    assert api.logger is logger and api.webcaller is webcaller and api._usersettings is settings
    assert api.get_domestic_contracts("TXF", "F").ok  # still the session's own web API
    lines = closed_log(api)
    assert lines.count("login -OK") == 1 and "login -已經登入" in lines


@pytest.mark.parametrize("current, error", [
    ("0.1.0", ""), ("0.1.1", "請更新使用目前版本"), ("0.0.9", ""), (" 0.1.0 ", ""), ("0.01.0", ""),
])
def test_version_notice(vx, api, webapi, cert, errors, current, error):
    assert vx.__version__ == "0.1.0"
    webapi.users[USER].reply["api_currenversion"] = current
    r = login(api, webapi, cert)
    assert r == vx.LoginResponse(ok=True, error=error)
    assert own(errors) == []
    lines = closed_log(api)
    tail = lines[lines.index("login -OK"):]
    assert tail == (["login -OK", "login -請更新使用目前版本", "logout"] if error else ["login -OK", "logout"])


@pytest.mark.parametrize("current", ["1.2a", None, 2, ""])
def test_an_unreadable_current_version_keeps_the_live_session(vx, api, webapi, cert, errors, current):
    webapi.users[USER].reply["api_currenversion"] = current
    r = login(api, webapi, cert)
    assert r == vx.LoginResponse(ok=True, error="")
    assert api.login_status_flag is True and own(errors) == []
    lines = closed_log(api)
    assert any(line.startswith("login -目前版本無法判讀 ") for line in lines)


def test_the_log_directory_cannot_be_made(vx, api, webapi, cert, errors):
    with open("logs", "w") as f:
        f.write("in the way")
    r = login(api, webapi, cert)
    assert r.ok is False and r.error
    assert errors == ["login -Exception " + r.error]
    assert api.logger is None


class FailingClient:
    """Stands in for a client whose start fails; records its closes."""

    def __init__(self):
        self.on_error = self._usersettings = None
        self.closed = 0

    def start(self):
        raise RuntimeError("cannot start")

    def close(self):
        self.closed += 1


class RecordingClient(FailingClient):
    def __init__(self, name, calls):
        super().__init__()
        self.name, self.calls = name, calls

    def start(self):
        self.calls.append(("start", self.name))

    def close(self):
        self.calls.append(("close", self.name))


def test_a_client_that_cannot_start_closes_every_client(vx, api, webapi, cert, errors):
    calls = []
    for name in CLIENTS:
        setattr(api, name, RecordingClient(name, calls))
    api.equityfeed = failing = FailingClient()
    r = login(api, webapi, cert)
    assert r == vx.LoginResponse(ok=False, error="cannot start")
    assert errors == ["login -Exception cannot start"]
    assert api.login_status_flag is False
    assert calls[:2] == [("start", "homedeal"), ("start", "abroaddeal")]
    assert [c for c in calls if c[0] == "close"] == [("close", n) for n in
                                                     ["homedeal", "abroaddeal", "homeledger", "abroadledger",
                                                      "homefeed", "abroadfeed"]]
    assert failing.closed == 1


def test_login_logout_login_reuses_the_clients(vx, api, webapi, cert):
    clients = [getattr(api, n) for n in CLIENTS]
    assert login(api, webapi, cert).ok
    first = api.webcaller
    api.logout()
    assert login(api, webapi, cert).ok
    assert [getattr(api, n) for n in CLIENTS] == clients
    assert api.webcaller is not first
    assert all(getattr(api, n)._usersettings is api._usersettings for n in CLIENTS)


def test_a_login_url_that_ends_with_a_slash(api, webapi, cert):
    assert api.login(webapi.url + "/", USER, PASSWORD, cert, CERT_PASSWORD).ok
    req = webapi.requests_to("/login")[-1]
    assert req.path == "//DOLMAR_webapi/login"
    assert req.json()["LoginIP"] == webapi.url.split("//")[1] + "/"
    assert api._usersettings.url == webapi.url + "//DOLMAR_webapi"


def test_wrong_arguments(api):
    with pytest.raises(TypeError):
        api.login("http://h", "u", "p", "c")
    with pytest.raises(TypeError):
        api.login("http://h", "u", "p", "c", "d", extra=1)
