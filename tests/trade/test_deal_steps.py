"""The steps both order clients share, run for each market: the refusals of
order() and replace_order() in their order, orders waiting for the server to
answer the session, the disconnect-report throttle, and an answer that meets
its request's record however the two race."""
import socket
import time

import pytest

from tests.broker.homeorder import HEAD_CONNECTED, build_frame
from tests.trade.deal_helpers import hold_a_write, reload_before_acknowledgement
from tests.trade.markets import (MARKETS, bare_client, forders, fwebapi, market, mdeal, mevents,  # noqa: F401
                                 mserver, mwebapi)
from tests.trade.conftest import USER, wait_until
from varnex.core.limiter import Limiter


def order_refusals(market, deal, server):
    """Each refusal of order(): (set-up, order object, code, text, note kept)."""
    def limit():
        deal._limmiter = Limiter(1, 60000)
        deal._limmiter.check_count_by_minute()

    def down():
        for s in server.sessions:
            server.drop(s)
        # the link's own disconnect entry is logged before the order's
        wait_until(lambda: not deal._session_open and "disonnected" in market.log(deal))

    text_field = market.text_field
    return [
        (limit, market.order(note="x"), "MSG012", "超過每分鐘限制!", ""),
        (down, market.order(note="x"), "MSG014", "尚未連線", "x"),
        (None, market.order(actno="0000000", note="x"), "MSG005", "該帳號不允許操作!", "x"),
        (None, market.order(actno=market.noorder, note="x"), "MSG016", "不允許下單", "x"),
        (None, market.order(note="a\x01b"), "MSG016",
         "orderSend -Exception 委託欄位 note 含有不允許的控制字元 (0x01 或 0x0A)", "a\x01b"),
        (None, market.order(**{text_field: "2026\nL6"}), "MSG016",
         f"orderSend -Exception 委託欄位 {text_field} 含有不允許的控制字元 (0x01 或 0x0A)", "n"),
    ]


@pytest.mark.parametrize("case", range(6))
def test_order_refusals(market, mdeal, mserver, errors, case):
    setup, obj, code, text, note = order_refusals(market, mdeal, mserver)[case]
    if setup:
        setup()
    serial = mdeal._replylogic._order_current_serial
    r = mdeal.order(obj)
    assert (r.issend, r.errorcode, r.errormsg, r.note, r.seq) == (False, code, text, note, "")
    assert errors[-1] == market.order_report(text)
    # nothing was numbered, recorded or sent
    assert mdeal._replylogic._order_current_serial == serial and len(mdeal._replylogic._SeqData) == 0
    assert mserver.requests == []
    lines = market.log(mdeal)
    assert lines[-1 if not text.startswith("orderSend") else -2].startswith(f"order {market.order_class}(")


def test_replace_order_refusals_in_order(market, mdeal, mevents, mserver, errors):
    assert mdeal.order(market.order()).issend and mdeal.order(market.order(actno=market.act2)).issend
    mine, other = (rec for _, rec in mevents.wait(2))
    mine, other = (mine, other) if mine.investoracno == market.act else (other, mine)
    no, change = mine.orderno, market.change
    cases = [
        (change("4", no, actno="0000000"), "MSG005", "該帳號不允許操作!"),
        (change("4", no, actno=market.noorder), "MSG016", "不允許下單"),
        (change("M", "nosuch"), "MSG016", "委託單不存在"),       # unknown order before a wrong kind
        (change("4", "F99999"), "MSG016", "委託單不存在"),
        # an order is changed only through the account it belongs to
        (change("4", no, actno=market.act2), "MSG005", "該帳號不允許操作!"),
        (change("4", other.orderno), "MSG005", "該帳號不允許操作!"),
        (change("M", no), "MSG016", "修改方式不正確"),
        (change("0", no), "MSG016", "修改方式不正確"),
        (change(4, no), "MSG016", "修改方式不正確"),
    ]
    serial = mdeal._replylogic._order_current_serial
    sent = len(mserver.requests)
    for obj, code, text in cases:
        r = mdeal.replace_order(obj)
        assert (r.issend, r.errorcode, r.errormsg, r.note) == (False, code, text, "c"), obj
        assert errors[-1] == market.report("replace_order - " + text)
    assert mdeal._replylogic._order_current_serial == serial and len(mserver.requests) == sent == 2
    assert (mine.orderstatus, mine.statuscode, mine.rawstatus) == ("委託成功", "0000", "12")
    mdeal._limmiter = Limiter(1, 60000)
    mdeal._limmiter.check_count_by_minute()
    r = mdeal.replace_order(change("4", no, note="z"))
    assert (r.errorcode, r.note) == ("MSG012", "")
    assert market.log(mdeal)[-1].startswith(f"replace_order {market.change_class}(replacetype='4'")
    mdeal.close()
    r = mdeal.replace_order(change("4", no))
    assert (r.errorcode, r.note) == ("MSG011", "")


def test_orders_wait_for_the_server_to_answer_the_session(market, api, mwebapi, cert, errors):
    # An order server that accepts the connection but never answers it.
    silent = socket.create_server(("127.0.0.1", 0))
    try:
        mwebapi.users[USER].reply[market.port_key] = silent.getsockname()[1]
        assert api.login(mwebapi.url, USER, "pw-1", cert, "cert-pw-1").ok
        conn, _ = silent.accept()
        h = market.deal(api)
        wait_until(lambda: h._wirelink.connected)
        serial = h._replylogic._order_current_serial
        r = h.order(market.order(note="early"))
        assert (r.issend, r.errorcode, r.errormsg, r.note) == (False, "MSG014", "尚未連線", "early")
        assert errors[-1] == market.order_report("尚未連線")
        assert h._replylogic._order_current_serial == serial and len(h._replylogic._SeqData) == 0
        # The answer opens the session: the accounts are subscribed, then orders go out.
        conn.sendall(build_frame(HEAD_CONNECTED, "Bq7x2", encode="0"))
        wait_until(lambda: h._session_open)
        assert h.order(market.order()).seq == "Bq7x20004"
        conn.close()
    finally:
        silent.close()


@pytest.mark.parametrize("market", MARKETS, ids=lambda m: m.name)
def test_disconnect_reports_are_throttled(market):
    h, reports, downs = bare_client(market.client, 10)
    # first outage: the error comes while the stamp is 0 and is reported at once; the disconnect stamps
    h._wirelink_on_error(OSError("connect time out"))
    h._wirelink_on_disconnected("disonnected")
    assert reports == ["_wirelink_on_error -Exception connect time out"] and h.last_disconnect_seconds > 0
    for _ in range(3):  # retries within the interval: nothing
        h._wirelink_on_error(OSError("connect time out"))
        h._wirelink_on_disconnected("disonnected")
    assert len(reports) == 1 and len(downs) == 4
    h.last_disconnect_seconds = time.time() - 11
    h._wirelink_on_error(OSError("connect time out"))
    h._wirelink_on_disconnected("disonnected")
    assert reports[1:] == ["_wirelink_on_error -Exception connect time out", "disconnected"]
    assert h.last_disconnect_status is True
    h.last_disconnect_seconds = time.time() - 100
    h._wirelink_on_error(OSError("x"))
    h._wirelink_on_disconnected("disonnected")
    assert len(reports) == 3 and len(downs) == 6
    h.on_error = None  # unset: the throttle moves all the same
    h.last_disconnect_status = False
    h._wirelink_on_disconnected("disonnected")
    assert h.last_disconnect_status is True


def test_an_answer_naming_an_order_still_being_written_waits_with_the_interpreter_free(market, mdeal, mevents,
                                                                                        mserver):
    mserver.behaviour = market.behaviour(acknowledge=False)
    book = mdeal._replylogic
    held = hold_a_write(mdeal, mserver, lambda: mdeal.order(market.order(note="f")),
                        lambda seq: mserver.push(market.ack(seq, "K900", "f"), market.act))
    (kind, rec), = mevents.wait(1)
    # The answer found the order's own record, filed from its request.
    assert kind == "reply" and rec is book._SeqData[held.seq]
    assert (rec.orderno, rec.note, rec.statuscode, rec.rawstatus) == ("K900", "f", "0000", "12")
    assert book._ordernoData["K900"] is rec


def test_an_order_the_reload_brought_before_its_acknowledgement_keeps_one_record(market, mdeal, mevents, mserver):
    reload_before_acknowledgement(mdeal, mevents, mserver, lambda **f: mdeal.order(market.order(**f)))
