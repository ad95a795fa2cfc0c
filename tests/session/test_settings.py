"""Session settings built from a login reply, accounts, and version texts."""
import copy

import pytest

from tests.broker import WebApi


def _base_reply():
    api = WebApi()
    try:
        return api.login_reply(api.add_user("u", "p", signid="S1"))
    finally:
        api.stop()


REPLY = _base_reply()


def reply(**changes):
    r = copy.deepcopy(REPLY)
    for k, v in changes.items():
        if v is KeyError:
            del r[k]
        else:
            r[k] = v
    return r


def test_every_field_from_its_key(vx):
    data = reply(hoemfeed_server_list=[{"name": "q1", "ip": "10.0.0.1", "port": 9000}],
                 abraodfeed_server_list=[{"name": "f1", "ip": "10.0.0.2", "port": 9001}],
                 api_intervalseconds=7, api_currenversion="1.2.3", homeledger_default_serverport="8080",
                 userid=None)
    s = vx.UserSettings(data)
    assert (s.url, s.ca_path, s.ca_password) == ("", "", "")
    assert s.userid is None and s.checkmode == "0" and s.signid == "S1"
    assert s.homefeed_server_list["q1"].ip == "10.0.0.1" and s.abroadfeed_server_list["f1"].port == 9001
    assert s.equityfeed_server_list == {}
    assert s.intervalSeconds == 7 and s.api_currenvesion == "1.2.3"
    assert s.homeledger_default_serverport == "8080"  # kept as given
    assert s.hoemfeed_max_reg_counts == 50 and s.abraodfeed_max_reg_counts == 50
    assert list(s.accounts) == ["1234567", "7654321"]
    acc = s.accounts["1234567"]
    assert (acc.company, acc.actno, acc.alloworder, acc.groupno) == ("F001000", "1234567", True, "G1")
    assert vx.UserSettings(data=reply()).signid == "S1"


def test_empty_lists(vx):
    lists = ["accounts", "homeledger_server_list", "abroadledger_server_list", "homedeal_server_list",
             "abroaddeal_server_list", "hoemfeed_server_list", "abraodfeed_server_list"]
    s = vx.UserSettings(reply(**{k: [] for k in lists}))
    assert s.accounts == {} and s.homeledger_server_list == {} and s.abroadfeed_server_list == {}


@pytest.mark.parametrize("changes, error, text", [
    (dict(checkmode=KeyError, signid=KeyError, test_mode=KeyError), KeyError, "checkmode"),
    (dict(hoemfeed_server_list=KeyError, homefeed_server_list=[]), KeyError, "hoemfeed_server_list"),
    (dict(accounts=[{"company": "c", "actno": "1", "signid": "", "alloworder": True}]), KeyError, "groupno"),
    (dict(homedeal_server_list=[{"name": "n", "ip": "h"}]), KeyError, "port"),
    (dict(accounts=None), TypeError, None),
    (dict(accounts=[["not", "an", "object"]]), TypeError, "expected dict"),
    (dict(abraodfeed_server_list=5), TypeError, None),
])
def test_what_a_settings_object_refuses(vx, changes, error, text):
    with pytest.raises(error) as e:
        vx.UserSettings(reply(**changes))
    if error is KeyError:
        assert e.value.args == (text,)
    elif text:
        assert text in str(e.value)


def test_data_must_be_a_dict(vx):
    with pytest.raises(TypeError, match=r"Argument 'data' has incorrect type \(expected dict, got list\)"):
        vx.UserSettings([])
    with pytest.raises(TypeError, match=r"expected dict, got str"):
        vx.account("x")


def test_repeated_keys_keep_the_first_position(vx):
    accs = [{"company": "c", "actno": "1", "signid": "", "alloworder": True, "groupno": "a"},
            {"company": "c", "actno": "2", "signid": "", "alloworder": True, "groupno": "b"},
            {"company": "c", "actno": "1", "signid": "", "alloworder": False, "groupno": "c"}]
    s = vx.UserSettings(reply(accounts=accs))
    assert list(s.accounts) == ["1", "2"] and s.accounts["1"].groupno == "c"


def test_no_text_form_shows_a_password(vx):
    s = vx.UserSettings(reply())
    s.ca_password = "very-secret"
    assert "very-secret" not in repr(s) and "very-secret" not in str(s)
    d = vx.LoginData("me", "very-secret")
    assert "very-secret" not in repr(d)
    acc = vx.account({"company": "c", "actno": "1", "signid": "secret-id", "alloworder": True, "groupno": ""})
    assert "secret-id" not in repr(acc)


@pytest.mark.parametrize("text, value", [
    ("1.2.3", 123), ("1.10.0", 1100), ("2.0.0", 200), ("1.2", 12), ("1.1.9", 119), (" 1.2 ", 12),
    ("-1.2", -12), ("+0.0.7", 7), ("0.0", 0), ("12345678901234567890.1", 123456789012345678901),
])
def test_parse_version(vx, text, value):
    assert vx.parse_version(text) == value
    assert vx.parse_version(version_str=text) == value


@pytest.mark.parametrize("text", ["1.2a", "", "...", "1_2", "1 2", "--1", "١.٢"])
def test_parse_version_refuses(vx, text):
    with pytest.raises(ValueError):
        vx.parse_version(text)


def test_parse_version_needs_text(vx):
    with pytest.raises(TypeError):
        vx.parse_version(12)
