"""The order client against the local test broker: the session handshake, and
orders placed, reduced, repriced and cancelled, with every reply and fill
landing on its own order's record."""
import pytest

from tests.broker.homeorder import Behaviour

from tests.trade.conftest import ACCOUNTS, ACT, ACT2, COMPANY, USER, Recorder, open_session
from tests.trade.deal_helpers import change, log_lines, new_order


def test_handshake_subscribes_every_account_then_orders_continue_the_numbering(deal, orders):
    assert orders.connects == [USER]
    # one "SU1" frame per account, in the login reply's order, also for the account that may not order
    orders.wait_for(lambda: len(orders.subscriptions) >= len(ACCOUNTS))
    assert orders.subscriptions == [(USER, COMPANY, a) for a, _ in ACCOUNTS]
    begin = deal._replylogic._beginseq
    r = deal.order(new_order())
    assert r.issend is True and r.errorcode == "" and r.seq == begin + "0004"
    orders.wait_for(lambda: orders.requests)
    assert orders.requests[0][1] == r.seq


def test_an_order_is_followed_to_the_end(deal, events, orders):
    orders.behaviour = Behaviour(fills=(2,))
    r = deal.order(new_order(orderqty=5, note="first"))
    got = events.wait(3)
    rec = deal._replylogic._SeqData[r.seq]
    assert [k for k, _ in got] == ["reply", "reply", "match"]
    assert all(e is rec for k, e in got if k == "reply")  # one live record per order
    fill = got[2][1]
    assert (fill.orderno, fill.matchqty, fill.matchprice) == (rec.orderno, 2, 18000.0)
    assert (rec.statuscode, rec.orderstatus, rec.matchqty, rec.nomatchqty) == ("0003", "部份成交", 2, 3)
    orderno = rec.orderno
    assert deal._replylogic._ordernoData[orderno] is rec

    # reduce by one
    assert deal.replace_order(change("5", orderno, orderqty=1, note="cut")).issend
    events.wait(4)
    assert (rec.statuscode, rec.delqty, rec.nomatchqty, rec.note) == ("0001", 1, 2, "cut")
    assert orders.orders[orderno].leaves == 2

    # reprice: the request carries the stored quantity and the new price
    assert deal.replace_order(change("m", orderno, price=18010, ordertype="L", ordercondition="R")).issend
    events.wait(5)
    assert (rec.statuscode, rec.price) == ("0006", 18010.0)
    sent = orders.requests[-1][2]
    assert (sent["exectype"], sent["price"], sent["orderqty"]) == ("m", "18010", "5")

    # cancel
    assert deal.replace_order(change("4", orderno, note="bye")).issend
    events.wait(6)
    assert (rec.statuscode, rec.orderstatus, rec.nomatchqty, rec.delqty) == ("0002", "刪單成功", 0, 3)
    assert orders.orders[orderno].leaves == 0
    assert all(e is rec for k, e in events.events if k == "reply")


def test_replies_and_fills_of_interleaved_orders_reach_their_own_records(deal, events, orders):
    orders.behaviour = Behaviour(acknowledge=False)
    a = deal.order(new_order(productid="TXFL6", orderqty=3))
    b = deal.order(new_order(productid="MXFL6", orderqty=4, actno=ACT2))
    orders.wait_for(lambda: len(orders.orders) == 2)
    oa, ob = (o for o in orders.orders.values())
    orders.reply(ob, "0", ob.seq, before=0, after=4)
    orders.reply(oa, "0", oa.seq, before=0, after=3)
    orders.fill(ob.orderno, 1)
    orders.fill(oa.orderno, 3)
    orders.fill(ob.orderno, 3)
    got = events.wait(8)
    ra, rb = deal._replylogic._SeqData[a.seq], deal._replylogic._SeqData[b.seq]
    assert (ra.orderno, ra.investoracno, ra.matchqty, ra.statuscode) == (oa.orderno, ACT, 3, "0004")
    assert (rb.orderno, rb.investoracno, rb.matchqty, rb.statuscode) == (ob.orderno, ACT2, 4, "0004")
    for (kind, rec), (_, fill) in zip(got, got[1:]):
        if kind == "reply" and fill.__class__.__name__ == "DMatchReply":
            assert fill.orderno == rec.orderno


def test_a_repeated_fill_is_ignored(deal, events, orders):
    orders.behaviour = Behaviour(fills=(1,))
    r = deal.order(new_order(orderqty=5))
    events.wait(3)
    rec = deal._replylogic._SeqData[r.seq]
    execid, _, _ = orders.orders[rec.orderno].fills[0]
    frame = orders.fill(rec.orderno, 1, execid=execid)  # the same execution id again
    orders.fill(rec.orderno, 1)
    events.wait(5)
    assert rec.matchqty == 2 and len([1 for k, _ in events.events if k == "match"]) == 2
    orders.push(frame)
    orders.fill(rec.orderno, 1)
    events.wait(7)
    assert rec.matchqty == 3


def test_a_rejected_order_and_an_error_answer(deal, events, orders):
    orders.behaviour = Behaviour(reject=("0040", "價格錯誤"))
    r = deal.order(new_order())
    (_, rec), = events.wait(1)
    assert rec is deal._replylogic._SeqData[r.seq]
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus) == ("0040", "價格錯誤", "15")
    orders.behaviour = Behaviour(error=("0000077", "系統忙碌"))
    r = deal.order(new_order())
    _, rec = events.wait(2)[1]
    assert rec is deal._replylogic._SeqData[r.seq]
    assert (rec.statuscode, rec.orderstatus) == ("9999", "中台回覆錯誤:0000077 系統忙碌")


def test_a_refused_price_change_keeps_the_working_price(deal, events, orders):
    r = deal.order(new_order(price=18000))
    events.wait(1)
    rec = deal._replylogic._SeqData[r.seq]
    orders.orders[rec.orderno].account = "nobody"  # the server no longer finds the order: error answer
    assert deal.replace_order(change("m", rec.orderno, price=17000, ordertype="L", ordercondition="R")).issend
    events.wait(2)
    assert (rec.statuscode, rec.price, rec.ordertype) == ("9999", 18000.0, "L")


def test_the_log_shows_requests_and_replies(deal, events, orders):
    r = deal.order(new_order(note="log me"))
    events.wait(1)
    lines = log_lines(deal)
    begin = next(i for i, l in enumerate(lines) if l.startswith("order DOrderObject(actno='1234567'"))
    assert lines[begin].endswith(" begin")
    assert lines[begin + 1].startswith(f"order -seq {r.seq} data b'0")
    assert any(l.startswith("wirelink_on_message -function b'300' reply [") and "'委託成功'" in l for l in lines)


@pytest.mark.parametrize("price, orderqty", [(18000, 1), (-7, 0), (2**70, -(2**63)), (True, 2**63)])
def test_the_begin_line_is_the_order_objects_text_form(deal, price, orderqty):
    obj = new_order(price=price, orderqty=orderqty)
    deal.order(obj)
    assert f"order {obj!r} begin" in log_lines(deal)


def test_a_second_login_opens_a_new_session(api, webapi, cert, orders):
    h = open_session(api, webapi, cert, orders)
    api.logout()
    assert h.order(new_order()).errorcode == "MSG011"
    h = open_session(api, webapi, cert, orders)
    rec = Recorder(h)
    assert h.order(new_order()).issend
    rec.wait(1)
    assert len(orders.connects) == 2


def test_orders_from_several_threads(deal, events, orders):
    import threading
    results = []

    def place(k):
        for i in range(25):
            results.append(deal.order(new_order(note=f"t{k}-{i}", orderqty=1 + i % 3)))

    threads = [threading.Thread(target=place, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r.issend for r in results) and len({r.seq for r in results}) == 100
    events.wait(100)
    book = deal._replylogic
    # every request reached the server whole, and every acknowledgement its own record
    assert sorted(seq for _, seq, _ in orders.requests) == sorted(r.seq for r in results)
    for r in results:
        rec = book._SeqData[r.seq]
        assert rec.note == r.note and rec.statuscode == "0000" and rec.orderno
    assert orders.problems == []
