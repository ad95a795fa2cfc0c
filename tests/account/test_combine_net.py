"""Combination, split and net-off requests: the strike text, the body, the
broker's verdict and every refusal."""
import math
import random

import pytest

from .conftest import ACT, login, wait_log

MSG005 = "該帳號不允許操作!"
LEG = ("TXO", "202607")


def combine(ledger, strike1=21000, strike2="21100", actno=ACT, type_="3", qty1=1, qty2=2, **kw):
    return ledger.get_combine(type_, actno, *LEG, strike1, "C", "B", qty1, *LEG, strike2, "C", "S", qty2, **kw)


def rule(value):
    """The strike text as the broker's protocol defines it."""
    return format(float(value), "09.4f").replace(".", "").rjust(9, "0")


@pytest.mark.parametrize("strike,text", [
    ("21000", "210000000"), (21000, "210000000"), (21000.0, "210000000"), (0, "000000000"),
    (500, "005000000"), (0.5, "000005000"), ("0.5", "000005000"), (123.45678, "001234568"),
    (100000, "1000000000"), (" 21000 ", "210000000"), ("\u300021000\n", "210000000"), ("2.1e4", "210000000"),
    ("21_000", "210000000"), ("２１０００", "210000000"),
    (1.03125, "000010312"), (1.09375, "000010938"),      # exact ties go to the even digit
    (0.00005, "000000001"), (True, "000010000"), ("-5", "0-0050000"), (1e20, "1000000000000000000000000"),
])
def test_strike_text(live, service, strike, text):
    r = combine(live.homeledger, strike1=strike)
    (req,) = service.requests_for("119")
    assert req.body["TAG7"] == text == rule(strike)
    assert r.ok is text.isdigit()   # the broker takes digits only


def test_strike_text_follows_the_rule_for_any_finite_value(session, webapi, cert, service):
    live = login(session, webapi, cert, homeledger_limit_counts=0)
    rng = random.Random(7)
    values = [rng.uniform(0, 100000) for _ in range(40)] + [rng.randrange(0, 10 ** 6) / 10 ** rng.randrange(0, 7)
                                                             for _ in range(40)]
    for v in values:
        combine(live.homeledger, strike2=v)
    sent = [r.body["TAG13"] for r in service.requests_for("119")]
    assert sent == [rule(v) for v in values]


def test_body_and_begin_line(live, service):
    r = combine(live.homeledger, strike1="500", type_="2", qty1=3, qty2="4")
    assert (r.ok, r.error, r.data) == (True, "", None)
    (req,) = service.requests_for("119")
    assert list(req.body.values()) == ["F001000", ACT, "2", "0001", "0001", "TXO", "202607", "005000000", "C", "B", 3,
                                       "TXO", "202607", "211000000", "C", "S", "4", "", "", ""]
    assert type(req.body["TAG10"]) is int   # an integer quantity goes out as a JSON number
    lines = wait_log("homeledger.txt", lambda ls: len(ls) >= 4)
    assert lines[1] == (f"get_combine actno{ACT} comno1TXO , comym1 202607"
                        ", strikeprice1500 ,callput1C,bs1B,qty13,comno2TXO,comym2202607,strikeprice221100,callput2C"
                        ",bs2S,qty24 begin")
    assert lines[2].startswith("combine -send {'TAG0': 'F001000', 'TAG1': '1234567', 'TAG2': '2'")
    assert lines[3].startswith("combine -response HttpResponse(ok=True, statuscode=200")


def test_values_cannot_change_the_shape_of_the_request(live, service):
    evil = "C&data=x\"}, \"TAG99\": \"1"
    r = live.homeledger.get_combine("3", ACT, "TXO", evil, 21000, evil, "B", 1, "TXO", "202607", 1, "C", "S", 1)
    assert r.ok is True
    (req,) = service.requests_for("119")
    assert list(req.form) == ["data"] and len(req.body) == 20
    assert req.body["TAG6"] == evil and req.body["TAG8"] == evil


@pytest.mark.parametrize("strike1,strike2,error", [
    ("", 1, "strikeprice1 必須為數值"),
    ("abc", 1, "strikeprice1 必須為數值"),
    ("1__000", 1, "strikeprice1 必須為數值"),
    ("21,000", 1, "strikeprice1 必須為數值"),
    ("0x10", 1, "strikeprice1 必須為數值"),
    (1, "21000元", "strikeprice2 必須為數值"),
    ("x", "y", "strikeprice1 必須為數值"),            # the first leg is reported alone
    (math.inf, 1, "strikeprice1 必須為有限數值"),
    (1, "-inf", "strikeprice2 必須為有限數值"),
    ("NaN", 1, "strikeprice1 必須為有限數值"),
    ("1e400", 1, "strikeprice1 必須為有限數值"),
    (1, float("nan"), "strikeprice2 必須為有限數值"),
])
def test_strike_refusals_send_nothing(live, service, errors, strike1, strike2, error):
    r = combine(live.homeledger, strike1=strike1, strike2=strike2)
    assert (r.ok, r.error, r.data) == (False, error, None)
    assert errors == [f"homeledger_on_error {error}"] and service.requests == []
    assert len(wait_log("homeledger.txt", lambda ls: len(ls) >= 2)) == 2   # connect line, begin line


def test_strike_that_is_neither_text_nor_number_ends_in_the_failure_path(live, service, errors):
    r = combine(live.homeledger, strike1=None)
    assert isinstance(r.error, TypeError) and r.data is None and r.ok is False
    assert errors == [f"homeledger_on_error combine -Exception {r.error}"] and service.requests == []


def test_account_is_tested_before_the_strikes(live, service, errors):
    r = combine(live.homeledger, strike1="x", actno="0000000")
    assert r.error == MSG005 and errors == [f"homeledger_on_error {MSG005}"]


@pytest.mark.parametrize("kind,value,ok,error,reported", [
    (None, None, True, "", False),
    ("refuse", "01", False, "部位不足, 無法組合", False),
    ("refuse", 0, False, "部位不足, 無法組合", False),        # a status that is not the text "00"
    ("empty", None, False, "沒有資料", True),
    ("null", None, False, "沒有資料", True),
    ("returncode", "998", False, "系統錯誤", True),
])
@pytest.mark.parametrize("code", ["119", "120"])
def test_broker_verdicts(live, service, errors, kind, value, ok, error, reported, code):
    if kind:
        service.force(code, kind, value)
    r = combine(live.homeledger) if code == "119" else live.homeledger.get_net(ACT)
    assert (r.ok, r.error, r.data) == (ok, error, None)
    assert errors == ([f"homeledger_on_error {error}"] if reported else [])


@pytest.mark.parametrize("kind,exc", [("no_status", KeyError), ("refuse_without_reason", KeyError),
                                      ("rows_not_list", TypeError)])
def test_unreadable_verdicts_end_in_the_failure_path(live, service, errors, kind, exc):
    service.force("120", kind)
    r = live.homeledger.get_net(ACT)
    assert isinstance(r.error, exc) and errors == [f"homeledger_on_error net -Exception {r.error}"]


def test_broker_refuses_an_unknown_request_type(live, service):
    assert combine(live.homeledger, type_="9").error == "申請類別錯誤"


def test_net_body_and_lines(live, service):
    assert live.homeledger.get_net(actno=ACT).ok is True
    (req,) = service.requests_for("120")
    assert list(req.body.values()) == ["F001000", ACT, "2", "0001", "0001"] + [""] * 7
    lines = wait_log("homeledger.txt", lambda ls: len(ls) >= 4)
    assert lines[1] == f"get_net actno{ACT}  begin" and lines[2].startswith("net -send {'TAG0': 'F001000'")


def test_combine_counts_against_the_limit_also_when_refused(session, webapi, cert, service):
    login(session, webapi, cert, homeledger_limit_counts=1)
    assert combine(session.homeledger, strike1="x").error == "strikeprice1 必須為數值"
    assert session.homeledger.get_net(ACT).error == "超過每分鐘限制!"
    assert session.abroadledger.get_margin("nobody").error == MSG005
