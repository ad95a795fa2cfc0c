"""The margin, position and open-interest queries of both account clients
against the local test broker: the request each sends, the records each
returns, the order of the checks and every failure path."""
import pytest

from tests.broker.accountservice import FIELDS, make_row, make_rows

from .conftest import ACT, ACT2, login, wait_log

MSG005, MSG011, MSG012 = "該帳號不允許操作!", "不允許操作!", "超過每分鐘限制!"
E = ""

# client, call, function code, body sent, record, first row only
QUERIES = [
    ("homeledger", ("get_margin", (ACT, "USD"), {}), "107",
     [ACT, "F001000", E, E, "USD", E, E], "DMargin", True),
    ("homeledger", ("get_position", (ACT,), {"groupid": "g9", "trader": "t9"}), "103",
     [ACT, "F001000", E, E, E, E], "DPosition", False),
    ("homeledger", ("get_unliquidation", (ACT,), {}), "102",
     [ACT, "F001000", E, E, E, "3", E, E, E], "DUnliquidation", False),
    ("homeledger", ("get_unliquidation", (ACT2, "TWD", "1", "D"), {}), "102",
     [ACT2, "F001000", E, E, "TWD", "1", E, E, "D"], "DUnliquidation", False),
    ("abroadledger", ("get_margin", (ACT,), {}), "009", [ACT, "F001000", "G1", E], "FMargin", False),
    ("abroadledger", ("get_position", (ACT2, "g", "t"), {}), "002", [ACT2, "F001000", "G2", E], "FPosition", False),
    ("abroadledger", ("get_unliquidation", (), {"actno": ACT}), "021", [ACT, "F001000", "G1", E],
     "FUnliquidation", False),
]


def records(market):
    import importlib
    return importlib.import_module(f"varnex.account.{'hometicks' if market == 'homeledger' else 'abroadticks'}")


@pytest.mark.parametrize("client,call,code,body,record,first", QUERIES)
def test_query_sends_its_body_and_returns_the_rows_as_sent(live, service, client, call, code, body, record, first):
    method, args, kwargs = call
    actno = kwargs.get("actno", args[0] if args else None)
    rows = make_rows(record, 3)
    text_field = next(i for i, (_, kind) in enumerate(FIELDS[record]) if kind == "t")
    rows[0][f"TAG{text_field}"] = "含 ' 與 \" 的\u3000文字\n"
    service.set_rows(code, actno, rows)
    r = getattr(getattr(live, client), method)(*args, **kwargs)
    sent = service.requests_for(code)
    assert len(sent) == 1 and list(sent[0].body.items()) == [(f"TAG{i}", v) for i, v in enumerate(body)]
    assert sent[0].head["FUNCTION"] == code and sent[0].head["RETURECODE"] == ""
    assert r.ok is True and r.error == ""
    got = [r.data] if first else r.data
    assert len(got) == (1 if first else 3)
    for rec, row in zip(got, rows):
        assert type(rec).__name__ == record
        for i, (name, kind) in enumerate(FIELDS[record]):
            value = getattr(rec, name)
            assert value == row[f"TAG{i}"] and type(value) is {"i": int, "f": float, "t": str}[kind]
    cls = getattr(records(client), record)
    assert got == [cls(row) for row in rows[:len(got)]]


def test_record_fields_keep_the_sent_values_and_kinds(live, service):
    row = make_row("DPosition", total=1, actno=ACT, strike_price=21000, ot_qty_b=3, product_name="臺指選 '7月'",
                   reference_realPrice=0.1 + 0.2)
    service.set_rows("103", ACT, [row])
    (rec,) = live.homeledger.get_position(ACT).data
    assert rec.strike_price == 21000.0 and type(rec.strike_price) is float  # an integer taken as the number
    assert rec.ot_qty_b == 3 and type(rec.ot_qty_b) is int
    assert rec.product_name == "臺指選 '7月'" and rec.reference_realPrice == 0.30000000000000004
    assert rec.total_count == 1 and rec.current_count == 1
    assert repr(rec).startswith("DPosition(total_count=1, current_count=1, network_id=")
    with pytest.raises(TypeError):
        hash(rec)


@pytest.mark.parametrize("kind,value,error", [
    ("returncode", "1", "查無資料"),
    ("returncode", "777", "錯誤代碼777"),
    ("returncode_body", "帳號格式錯誤", "帳號格式錯誤"),
    ("status", 500, "服務暫停"),
])
@pytest.mark.parametrize("client,args", [("homeledger", (ACT, "TWD")), ("abroadledger", (ACT,))])
def test_web_client_failures_pass_its_errormessage_on(live, service, errors, kind, value, error, client, args):
    service.force("107" if client == "homeledger" else "009", kind, value)
    r = getattr(live, client).get_margin(*args)
    assert (r.ok, r.error, r.data) == (False, error, None)
    assert errors == [f"{client}_on_error {error}"]
    lines = wait_log(f"{client}.txt", lambda ls: any("-response" in x for x in ls))
    assert [x.split(" ")[0] for x in lines[1:]] == ["get_margin", "margin", "margin"]
    assert lines[-1].startswith("margin -response HttpResponse(ok=False")


@pytest.mark.parametrize("kind,value", [("nonjson", None), ("no_data_key", None)])
def test_an_answer_that_is_no_envelope_is_a_failure_of_the_web_client(live, service, errors, kind, value):
    service.force("103", kind, value)
    r = live.homeledger.get_position(ACT)
    assert r.ok is False and r.data is None and r.error and errors == [f"homeledger_on_error {r.error}"]


@pytest.mark.parametrize("kind,value,exc", [
    ("rows_not_list", None, TypeError),
    ("missing_key", "TAG5", KeyError),
    ("wrong_kind", ("TAG9", "21000"), TypeError),   # a number field holding text
    ("wrong_kind", ("TAG10", None), TypeError),
    ("null", None, TypeError),
])
@pytest.mark.parametrize("client,method,args,code", [
    ("homeledger", "get_margin", (ACT, "TWD"), "107"),
    ("homeledger", "get_position", (ACT,), "103"),
    ("abroadledger", "get_unliquidation", (ACT,), "021"),
])
def test_bad_rows_end_in_the_failure_path_never_in_a_half_filled_success(live, service, errors, kind, value, exc,
                                                                       client, method, args, code):
    service.force(code, kind, value)
    r = getattr(getattr(live, client), method)(*args)
    assert r.ok is False and r.data is None and isinstance(r.error, exc)
    label = method[4:]
    assert errors == [f"{client}_on_error {label} -Exception {r.error}"]
    lines = wait_log(f"{client}.txt", lambda ls: any("-Exception" in x for x in ls))
    assert lines[-1] == f"{label} -Exception {r.error}"
    assert lines[-2].startswith(f"{label} -response HttpResponse(ok=True")


def test_empty_answers(live, service, errors):
    service.force("107", "empty")
    r = live.homeledger.get_margin(ACT, "TWD")
    assert isinstance(r.error, IndexError) and errors == [f"homeledger_on_error margin -Exception {r.error}"]
    for code, call in [("103", lambda: live.homeledger.get_position(ACT)),
                       ("102", lambda: live.homeledger.get_unliquidation(ACT)),
                       ("009", lambda: live.abroadledger.get_margin(ACT))]:
        service.force(code, "empty")
        r = call()
        assert (r.ok, r.error, r.data) == (True, "", [])


def test_time_out(live, service, errors):
    live.abroadledger.webcaller.timeout = 0.3
    service.force("002", "slow", delay=1.0)
    r = live.abroadledger.get_position(ACT)
    assert (r.ok, r.error, r.data) == (False, "Timeout", None) and errors == ["abroadledger_on_error Timeout"]


def test_checks_in_order_and_what_each_refusal_leaves(session, webapi, cert, service, errors):
    login(session, webapi, cert, homeledger_limit_counts=2)
    errors.clear()
    h = session.homeledger
    r = h.get_unliquidation("9999999")          # admitted, then the account is unknown
    assert (r.ok, r.error, r.data) == (False, MSG005, None)
    r = h.get_position(int(ACT))                 # the right digits as a number are no account either
    assert r.error == MSG005
    r = h.get_margin(ACT, "TWD")                 # the window's allowance is used up
    assert (r.ok, r.error, r.data) == (False, MSG012, None)
    assert errors == [f"homeledger_on_error {m}" for m in (MSG005, MSG005, MSG012)]
    assert service.requests == []
    assert wait_log("homeledger.txt", lambda ls: len(ls) >= 4)[1:] == [
        "get_unliquidation actno9999999 currency action3 sort begin",
        f"get_position actno{ACT} groupid trader begin",
        f"get_margin actno{ACT} currencyTWD begin"]
    h.on_error = None
    assert h.get_net(ACT).error == MSG012 and len(errors) == 3
    r = session.abroadledger.get_unliquidation(ACT)   # the foreign client counts on its own
    assert r.ok is True and wait_log("abroadledger.txt", lambda ls: len(ls) >= 4)[1] == \
        f"get_unliquidation actno{ACT}  begin"


def test_margin_reports_the_web_client_failure_by_keyword(live, service):
    seen = []

    def by_keyword(error):
        seen.append(("keyword", error))
    live.homeledger.on_error = by_keyword
    service.force("107", "returncode", "3")
    assert live.homeledger.get_margin(ACT, "TWD").error == "日期超過區間範圍"
    assert seen == [("keyword", "日期超過區間範圍")]

    # a callback that cannot take the keyword fails there: the failure path reports it by position
    live.homeledger.on_error = lambda *a, **k: seen.append((a, k)) if not k else (_ for _ in ()).throw(
        TypeError("unexpected keyword"))
    seen.clear()
    r = live.homeledger.get_margin(ACT, "TWD")
    assert isinstance(r.error, TypeError) and seen == [(("margin -Exception unexpected keyword",), {})]


def test_a_raising_callback_in_the_failure_path_reaches_the_caller(live, service):
    def boom(*_):
        raise RuntimeError("callback fault")
    live.abroadledger.on_error = boom
    service.force("009", "rows_not_list")
    with pytest.raises(RuntimeError, match="callback fault"):
        live.abroadledger.get_margin(ACT)


def test_wrong_arguments_are_refused_before_anything(live, service):
    with pytest.raises(TypeError, match=r"get_margin\(\) takes exactly 2 positional arguments \(1 given\)"):
        live.homeledger.get_margin(ACT)
    with pytest.raises(TypeError, match="unexpected keyword argument 'group'"):
        live.abroadledger.get_position(ACT, group="x")
    with pytest.raises(TypeError):
        live.abroadledger.get_margin(ACT, "TWD")
    assert service.requests == [] and len(wait_log("homeledger.txt", len)) == 1
