"""Order and fill histories over the web API, and the working-order reload
that every start runs."""
import pytest

from tests.broker import Reply
from tests.broker.homeorder import Behaviour

from tests.trade.conftest import ACT, ACT2, Recorder, open_session
from tests.trade.deal_helpers import change, log_lines, new_order, reply_frame


def row(**fields):
    base = {k: "" for k in ("brokerid investoracno networkid ordertime orderno subact productkind productid bs "
                            "ordertype price orderqty nomatchqty matchqty delqty ordercondition opencloseflag ae "
                            "odrsrc odrmedia order_src tradedate note aeflag loginid mdate orderstatus statuscode "
                            "seq rawstatus").split()}
    base.update(investoracno=ACT, price="100", orderqty="1", nomatchqty="1", matchqty="0", delqty="0")
    base.update(fields)
    return base


def test_histories_give_the_rows_as_the_server_sends_them(deal, events, orders, webapi):
    orders.behaviour = Behaviour(fills=(1, 1))
    deal.order(new_order(orderqty=3, note="h"))
    events.wait(5)
    r = deal.query_reply(ACT, 10, "", "", "", "")
    assert (r.ok, r.error) == (True, "")
    (o,) = r.data
    assert (o.price, o.orderqty, o.matchqty, o.note, o.op) == ("18000", "3", "2", "h", "")
    assert o is not deal._replylogic._ordernoData[o.orderno]  # the caller's own copy, not the live record
    m = deal.query_match(ACT, 0, "", "", "", "")
    assert m.ok and [(x.orderno, x.matchqty) for x in m.data] == [(o.orderno, "1"), (o.orderno, "1")]
    assert deal.query_reply(ACT2, 0, "", "", "", "").data == []
    q = webapi.requests_to("/DOrderReply")[-2].query
    assert q["maxcount"] == ["10"] and q["workingorder"] == [""]


def test_every_query_value_is_percent_encoded(deal, webapi):
    odd = "a&b=c d#%+é"
    assert deal.query_reply(ACT, 1, odd, "z", "09:00", "13:45", "Y").ok
    assert deal.query_match(ACT, 1, odd, "z", "09:00", odd).ok
    r, m = webapi.requests_to("/DOrderReply")[-1], webapi.requests_to("/DMatchReply")[-1]
    assert r.query["networkid_st"] == [odd] and r.query["end_order_time"] == ["13:45"] and len(r.query) == 7
    assert m.query["endMatchTime"] == [odd] and m.query["beginMatchTime"] == ["09:00"] and len(m.query) == 6
    assert "&b=" not in r.raw_query and r.body == b'""'
    assert f"query_reply actno{ACT} num_of_query1 network_id_start{odd} network_id_endz begin_order_time09:00 " \
           f"end_order_time13:45 begin" in log_lines(deal)


@pytest.mark.parametrize("status, body, error", [
    (500, "boom", "boom"),
    (200, [], None),
    (200, {}, "the history reply is not a JSON array but dict"),
    (200, "not json", "Expecting value: line 1 column 1 (char 0)"),
    (200, [1], "row 0 of the history reply is not a JSON object"),
    (200, [{"brokerid": "x"}], "'investoracno'"),
])
def test_history_failures(deal, webapi, errors, status, body, error):
    for route, query, prefix in (("/DOrderReply", deal.query_reply, "query_reply - "),
                                 ("/DMatchReply", deal.query_match, "query_match - Exception ")):
        if body == "not json":
            webapi.set_reply(route, status, "not json", content_type="application/json")
        else:
            webapi.set_reply(route, status, body)
        r = query(ACT, 0, "", "", "", "")
        if error is None:
            assert (r.ok, r.error, r.data) == (True, "", [])
            continue
        assert (r.ok, r.data) == (False, None)
        assert str(r.error) == error
        if status == 500:
            assert r.error == "boom" and errors[-1] == "homedeal_on_error " + prefix + "boom"
        else:
            assert isinstance(r.error, Exception)
            label = route == "/DOrderReply" and "query_reply" or "query_match"
            assert errors[-1] == f"homedeal_on_error {label} - Exception {error}"
            assert log_lines(deal)[-1] == f"{label} -Exception {error}"


def test_history_refusals(deal, webapi, errors):
    sent = len(webapi.requests_to("/DOrderReply"))
    r = deal.query_reply("0000000", 0, "", "", "", "")
    assert (r.ok, r.error, r.data) == (False, "該帳號不允許操作!", None)
    assert errors[-1] == "homedeal_on_error query_reply - 該帳號不允許操作!"
    assert deal.query_match("0000000", 0, "", "", "", "").error == "該帳號不允許操作!"
    assert errors[-1] == "homedeal_on_error query_match - Exception 該帳號不允許操作!"
    assert len(webapi.requests_to("/DOrderReply")) == sent


def test_working_orders_are_reloaded_after_a_restart(api, webapi, cert, orders):
    h = open_session(api, webapi, cert, orders)
    events = Recorder(h)
    orders.behaviour = Behaviour(fills=(1,))
    for qty in (3, 1, 4):  # the second is filled at once
        h.order(new_order(orderqty=qty))
    events.wait(8)
    cancelled = h._replylogic._SeqData[orders.requests[2][1]].orderno
    h.replace_order(change("4", cancelled))
    events.wait(9)
    working = h._replylogic._SeqData[orders.requests[0][1]].orderno
    api.logout()

    h = open_session(api, webapi, cert, orders)
    book = h._replylogic
    assert sorted(book._ordernoData) == [working]
    rec = book._ordernoData[working]
    assert (rec.price, rec.orderqty, rec.nomatchqty, rec.matchqty, rec.rawstatus) == (18000.0, 3, 2, 1, "2")
    assert book._NetWorkIdTable[rec.networkid] is rec
    assert "reload_working_orders -count 1" in log_lines(h)
    events = Recorder(h)
    assert h.replace_order(change("5", working, orderqty=1)).issend
    events.wait(1)
    assert (rec.statuscode, rec.delqty, rec.nomatchqty) == ("0001", 1, 1)


def test_reload_normalises_rows_and_skips_those_without_order_number(deal, webapi):
    rows = [row(orderno="A", networkid="N1", price="1,234.5", orderqty="abc", rawstatus="", statuscode=None),
            row(orderno="B", price=18000, orderqty=2.9, nomatchqty=True),
            row(orderno="", networkid="N3"), row(orderno=None),
            row(orderno="A", networkid="N1", price="7")]
    webapi.add_route("POST", "/DOrderReply", lambda r: Reply(body=rows if r.arg("investorNo") == ACT else []))
    assert deal.reload_working_orders() == 2
    book = deal._replylogic
    a, b = book._ordernoData["A"], book._ordernoData["B"]
    assert (a.price, b.price, b.orderqty, b.nomatchqty) == (7.0, 18000.0, 2, 1)
    assert sorted(book._NetWorkIdTable) == ["N1"]
    from varnex.trade.hometicks import DOrderReply
    r = DOrderReply()
    r.price, r.orderqty, r.rawstatus, r.statuscode, r.orderno = "1,234.5", "abc", "", None, 0
    deal._normalize_orderreply(r)
    assert (r.price, r.orderqty, r.rawstatus, r.statuscode, r.orderno) == (1234.5, 0, "2", "", "")
    r.price = None
    with pytest.raises(TypeError, match="DOrderReply.price"):
        deal._normalize_orderreply(r)


def test_a_failed_account_keeps_its_orders(deal, events, orders, webapi, errors):
    deal.order(new_order(orderqty=2))
    deal.order(new_order(orderqty=2, actno=ACT2))
    events.wait(2)
    book = deal._replylogic
    first, second = (rec.orderno for _, rec in events.events)
    assert sorted(book._ordernoData) == sorted([first, second])
    served = webapi.routes[("POST", "/DOrderReply")]

    def half(req):
        return Reply(503, "維護中") if req.arg("investorNo") == ACT else served(req)

    webapi.add_route("POST", "/DOrderReply", half)
    orders.orders[second].note = "from history"
    kept = book._ordernoData[first]
    assert deal.reload_working_orders() == 1
    assert errors[-2:] == ["homedeal_on_error query_reply - 維護中", "homedeal_on_error reload_working_orders - 維護中"]
    assert f"reload_working_orders -actno {ACT} error 維護中" in log_lines(deal)
    assert sorted(book._ordernoData) == sorted([first, second])
    assert book._ordernoData[first] is kept and book._ordernoData[second].note == "from history"


def test_records_that_live_replies_touched_during_the_reload_keep_their_place(deal, events, orders, webapi):
    deal.order(new_order(orderqty=2))
    (_, live), = events.wait(1)
    served = webapi.routes[("POST", "/DOrderReply")]

    def slow(req):
        rows = served(req).body
        if req.arg("investorNo") == ACT:
            # a reduction arrives while the history is on its way
            orders.push(reply_frame(live.seq, exectype="5", orderno=live.orderno, befsqty="2", leavesqty="1"))
            events.wait(2)
        return Reply(body=rows)

    webapi.add_route("POST", "/DOrderReply", slow)
    assert deal.reload_working_orders() == 1
    assert deal._replylogic._ordernoData[live.orderno] is live and live.delqty == 1
