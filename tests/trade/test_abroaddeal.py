"""The foreign order client against the local test broker: orders on CME,
SGX and Eurex contracts (a spread among them) placed, reduced, repriced and
cancelled, every reply and fill followed to its record, the checks of order()
in their order, signing, error answers and rejections,
the reload after a restart and the histories."""
import base64
import os
import threading

import pytest

from tests.broker.abroadorder import Behaviour
from tests.broker.homeorder import HEAD_VIPMSG, build_frame, join_fields
from tests.broker.abroadorder import FILL_FIELDS, REPLY_FIELDS
from varnex.core.limiter import Limiter
from varnex.trade.abroaddeal import Abroaddeal

from tests.trade.abroaddeal_helpers import (FACT, FACT2, FNOORDER, fchange, fdeal, fevents,  # noqa: F401
                                            flog, foreign_errors, foreign_reply, forder, forders, fwebapi, open_foreign,
                                            spread)
from tests.trade.conftest import SIGNID, USER, Recorder, wait_until


def records_of(events):
    return [rec for kind, rec in events if kind == "reply"]


def test_an_order_is_placed_filled_reduced_repriced_and_cancelled(fdeal, fevents, forders):
    forders.behaviour = Behaviour(fills=(1,))
    r = fdeal.order(forder(stopprice=4990))
    assert (r.issend, r.errorcode, r.errormsg, r.note) == (True, "", "", "n")
    assert r.seq == "AGmb80004"  # three report subscriptions took the first numbers
    events = fevents.wait(3)
    rec = events[0][1]
    assert [k for k, _ in events] == ["reply", "reply", "match"]
    assert all(x is rec for x in records_of(events))
    assert events[2][1].matchqty == 1 and events[2][1].orderno == rec.orderno
    assert (rec.orderstatus, rec.statuscode, rec.orderqty, rec.nomatchqty, rec.matchqty, rec.delqty) == \
        ("部份成交", "0003", 5, 4, 1, 0)
    assert fdeal._replylogic._ordernoData[rec.orderno] is rec
    assert fdeal._replylogic._NetWorkIdTable[rec.networkid] is rec

    # reduce by one lot: the caller's quantity, the stored terms
    r = fdeal.replace_order(fchange("5", rec.orderno, orderqty=1, price=1, ordertype="M", stopprice=4980))
    assert r.issend and r.note == "c"
    assert rec.orderstatus in ("減量中", "減量成功")
    fevents.wait(4)
    req = forders.requests[-1][2]
    assert (req["exectype"], req["orderqty"], req["price"], req["ordertype"], req["stopprice"],
            req["pricebase"], req["investoracno"], req["symbol"]) == \
        ("5", "1", "5000.25", "L", "4980", "0", FACT, "ES")
    assert (rec.orderstatus, rec.statuscode, rec.nomatchqty, rec.delqty, rec.matchqty) == \
        ("減量成功", "0001", 3, 1, 1)

    # reprice: the caller's price, type and condition, the stored quantity
    r = fdeal.replace_order(fchange("m", rec.orderno, price=5001.5, ordertype="L", ordercondition="R",
                                    orderqty=99))
    assert r.issend
    fevents.wait(5)
    req = forders.requests[-1][2]
    assert (req["exectype"], req["price"], req["orderqty"]) == ("m", "5001.5", "5")
    assert (rec.orderstatus, rec.statuscode, rec.price, rec.nomatchqty) == ("改價成功", "0006", 5001.5, 3)

    # cancel: the stored terms whatever the caller's object holds
    r = fdeal.replace_order(fchange("4", rec.orderno, price=1, orderqty=9, ordertype="M", ordercondition="F"))
    assert r.issend
    events = fevents.wait(6)
    req = forders.requests[-1][2]
    assert (req["exectype"], req["price"], req["orderqty"], req["ordertype"], req["ordercondition"]) == \
        ("4", "5001.5", "5", "L", "R")
    assert (rec.orderstatus, rec.statuscode, rec.nomatchqty, rec.delqty, rec.matchqty) == \
        ("刪單成功", "0002", 0, 4, 1)
    assert all(x is rec for x in records_of(events))
    assert forders.problems == []


@pytest.mark.parametrize("fields, wire_kind, record_kind", [
    (dict(), "1", "1"),
    (dict(putorcall="C", strikeprice="5000"), "2", "2"),
    (dict(symbol2="ES", maturitymonthyear2="202703", putorcall2="F", side2="S"), "3", "3"),
    # the request follows the second leg, the record the first (as the two rules say)
    (dict(putorcall="C", symbol2="ES", maturitymonthyear2="202703", putorcall2="F", side2="S"), "3", "4"),
    (dict(symbol2="ES", maturitymonthyear2="202703", putorcall2="P", side2="S"), "4", "3"),
])
def test_product_kinds(fdeal, fevents, forders, fields, wire_kind, record_kind):
    r = fdeal.order(forder(**fields))
    assert r.issend
    rec = fevents.wait(1)[0][1]
    assert forders.requests[-1][2]["productkind"] == wire_kind and forders.problems == []
    assert rec.productkind == record_kind
    assert fdeal._replylogic._SeqData[r.seq] is rec


def test_a_spread_on_sgx_and_eurex_orders(fdeal, fevents, forders):
    forders.behaviour = Behaviour(fills=(2, 3))
    r = fdeal.order(spread(exchange="SGX", symbol="CN", symbol2="CN", orderqty=5, price=3.5))
    assert r.issend
    events = fevents.wait(5)
    rec = events[0][1]
    fills = [x for k, x in events if k == "match"]
    assert [f.matchqty for f in fills] == [2, 3] and {f.matchprice for f in fills} == {3.5}
    assert (rec.symbol2, rec.side2, rec.orderstatus, rec.statuscode, rec.matchqty, rec.nomatchqty) == \
        ("CN", "S", "完全成交", "0004", 5, 0)

    forders.behaviour = Behaviour()
    r = fdeal.order(forder(exchange="EUREX", symbol="FDAX", actno=FACT2, homedeal="Y", opencloseflag="1"))
    assert r.issend
    rec = fevents.wait(6)[5][1]
    assert (rec.exchange, rec.investoracno, rec.orderstatus) == ("EUREX", FACT2, "委託成功")
    assert forders.requests[-1][2]["opencloseflag"] == "2"  # a day trade is always sent with "2"


def test_order_checks_in_their_order(api, fwebapi, cert, forders, errors):
    fwebapi.users[USER].reply["abroaddeal_limit_counts"] = 2
    deal = open_foreign(api, fwebapi, cert)
    events = Recorder(deal)
    assert (deal._limmiter._Countm_MAX, deal._limmiter._minute_MAX) == (2, 1000)  # two a second
    # the same count in a window that a slow machine cannot outlast (the reload's two queries filled the first)
    deal._limmiter = Limiter(2, 600000)
    # not in the catalogue: refused before the limiter counts it
    r = deal.order(forder(symbol="XX"))
    assert (r.issend, r.errorcode, r.errormsg, r.note) == (False, "MSG012", "無此商品權限", "")
    for _ in range(2):
        assert deal.order(forder()).issend
    r = deal.order(forder())
    assert (r.errorcode, r.errormsg, r.note) == ("MSG012", "超過每分鐘限制!", "")
    events.wait(2)
    deal._limmiter = type("Open", (), {"check_count_by_minute": staticmethod(lambda: True)})()
    assert (deal.order(forder(actno="0000000")).errorcode, deal.order(forder(actno="0000000")).note) == \
        ("MSG005", "n")
    r = deal.order(forder(actno=FNOORDER))
    assert (r.errorcode, r.errormsg) == ("MSG016", "不允許下單")
    with pytest.raises(TypeError):
        deal.order(forder(symbol=None))  # the catalogue check's own error reaches the caller
    # a text that would change the frame's shape: refused before a number is used
    serial = deal._replylogic._order_current_serial
    r = deal.order(forder(note="a\x01b"))
    assert (r.issend, r.errorcode) == (False, "MSG016") and r.errormsg.startswith("orderSend -Exception ")
    assert foreign_errors(errors)[-1] == r.errormsg and flog(deal)[-1] == r.errormsg
    assert deal._replylogic._order_current_serial == serial
    for s in list(forders.sessions):
        forders.drop(s)
    wait_until(lambda: not deal._session_open)
    r = deal.order(forder())
    assert (r.errorcode, r.errormsg, r.note) == ("MSG014", "尚未連線", "n")
    deal._enabled = False
    r = deal.order(forder())
    assert (r.errorcode, r.errormsg, r.note) == ("MSG011", "不允許操作!", "")
    assert [e for e in foreign_errors(errors) if e.startswith("order ")] == [
        "order 無此商品權限", "order 超過每分鐘限制!", "order 該帳號不允許操作!", "order 該帳號不允許操作!",
        "order 不允許下單", "order 尚未連線", "order 不允許操作!"]
    begins = [l for l in flog(deal) if l.startswith("order FOrderObject(")]
    assert len(begins) == 10  # every call but the one without permission


def test_error_answers_and_rejections_reach_the_order(fdeal, fevents, forders):
    forders.products["NQ"] = Behaviour(error=("0000301", "商品代碼錯誤"))
    forders.products["CN"] = Behaviour(reject=("0040", "價格超過漲跌停"))
    r = fdeal.order(forder(symbol="NQ"))
    assert r.issend
    rec = fevents.wait(1)[0][1]
    assert (rec.statuscode, rec.orderstatus, rec.seq) == ("9999", "中台回覆錯誤:0000301 商品代碼錯誤", r.seq)
    r = fdeal.order(forder(exchange="SGX", symbol="CN"))
    rec = fevents.wait(2)[1][1]
    assert (rec.statuscode, rec.orderstatus, rec.nomatchqty) == ("0040", "價格超過漲跌停", 0)
    assert fdeal._replylogic._SeqData[r.seq] is rec


def test_a_refused_change_gives_back_its_terms(fdeal, fevents, forders):
    assert fdeal.order(forder()).issend
    rec = fevents.wait(1)[0][1]
    forders.behaviour = Behaviour(error=("0000777", "改價被拒"))
    order = forders.orders[rec.orderno]
    order.leaves = 0  # the exchange refuses changing an order that no longer works: a reply of kind "8"
    assert fdeal.replace_order(fchange("m", rec.orderno, price=4000, ordertype="M", ordercondition="I")).issend
    # (the refusal may land before this line runs: only its outcome is certain)
    fevents.wait(2)
    assert (rec.price, rec.ordertype, rec.ordercondition, rec.statuscode) == (5000.25, "L", "R", "0051")


def test_signed_orders(api, fwebapi, cert, forders, pki):
    fwebapi.users[USER].reply["checkmode"] = "2"

    def verify(signid, oridata, signdata):
        content, _ = pki.verify_pkcs7(base64.b64decode(signdata))
        return signid == "New" and content == oridata.encode()

    forders.verify_signature = verify
    deal = open_foreign(api, fwebapi, cert)
    events = Recorder(deal)
    assert deal.order(forder()).issend
    rec = events.wait(1)[0][1]
    assert deal.replace_order(fchange("4", rec.orderno)).issend
    events.wait(2)
    assert forders.problems == [] and [r[2]["id"] for r in forders.requests] == ["New", "New"]
    lines = [l for l in flog(deal) if " -seq " in l]
    assert len(lines) == 2 and all("\\x01****\\x01****\\x01" in l for l in lines)
    # a wrong certificate password: nothing is sent, no number is used, the bare text is reported
    deal._usersettings.ca_password = "wrong"
    serial = deal._replylogic._order_current_serial
    r = deal.order(forder())
    assert (r.issend, r.errorcode) == (False, "MSG016") and r.errormsg.startswith("orderSend -sign error 50")
    assert deal._replylogic._order_current_serial == serial and len(forders.requests) == 2
    api.logout()
    for name in os.listdir("logs"):
        with open(os.path.join("logs", name), encoding="utf-8") as f:
            assert SIGNID not in f.read(), name


def test_working_orders_are_reloaded_after_a_restart(api, fwebapi, cert, forders, errors):
    deal = open_foreign(api, fwebapi, cert)
    events = Recorder(deal)
    forders.behaviour = Behaviour(fills=(1,))
    assert deal.order(forder()).issend and deal.order(forder(actno=FACT2, symbol="NQ")).issend
    events.wait(6)
    forders.behaviour = Behaviour(fills=(5,))
    assert deal.order(forder(orderqty=5)).issend  # filled: not a working order
    events.wait(9)
    api.logout()
    before = list(forders.sessions)

    from varnex.varnex import Varnex
    restarted = Varnex()
    restarted.on_error = errors.append
    try:
        deal = open_foreign(restarted, fwebapi, cert)
        # The server sends a fill to the sessions that subscribed its account,
        # and the new session's subscriptions may still be on their way.
        wait_until(lambda: any(FACT in s.accounts for s in forders.sessions if s not in before))
        io = deal._replylogic
        assert len(io._ordernoData) == 2 and len(io._NetWorkIdTable) == 2 and len(io._SeqData) == 0
        assert "reload_working_orders -count 2" in flog(deal)
        rec = io._ordernoData["F00001"]
        assert (rec.price, rec.orderqty, rec.nomatchqty, rec.matchqty, rec.pricebase, rec.rawstatus) == \
            (5000.25, 5, 4, 1, 0, "2")
        events = Recorder(deal)
        forders.fill("F00001", 2)
        assert events.wait(2)[0][1] is rec and (rec.matchqty, rec.nomatchqty) == (3, 2)
        assert deal.replace_order(fchange("4", "F00001")).issend
        assert events.wait(3)[2][1] is rec and rec.orderstatus == "刪單成功"
        assert deal.reload_working_orders() == 1  # the cancelled order no longer works
    finally:
        restarted.logout()


def test_histories(fdeal, fevents, fwebapi, forders):
    forders.behaviour = Behaviour(fills=(2, 3))
    assert fdeal.order(forder()).issend
    fevents.wait(5)
    r = fdeal.query_reply(FACT, 10, "", "", "", "")
    assert (r.ok, r.error, len(r.data)) == (True, "", 1)
    assert type(r.data[0]).__name__ == "FOrderReply" and r.data[0].matchqty == "5"
    r = fdeal.query_match(FACT, 0, "", "", "", "")
    assert r.ok and [m.matchqty for m in r.data] == ["2", "3"] and type(r.data[0]).__name__ == "FMatchReply"
    fwebapi.clear_requests()
    r = fdeal.query_reply(FACT, 1, "a&b=c", "", "", "")
    (req,) = fwebapi.requests_to("/FOrderReply")
    assert "networkid_st=a%26b%3Dc&" in req.raw_query and req.raw_query.endswith("&workingorder=")
    r = fdeal.query_match("0000000", 1, "", "", "", "")
    assert (r.ok, r.error, r.data) == (False, "該帳號不允許操作!", None)
    r = fdeal.query_reply(FACT, 1, "", "", "", "", "Y")
    assert (r.ok, r.data) == (True, [])  # working orders only: the order is filled


def test_frames_the_server_damages_or_repeats(fdeal, fevents, forders, errors):
    forders.behaviour = Behaviour(fills=(1,))
    assert fdeal.order(forder()).issend
    rec = fevents.wait(3)[0][1]
    order = forders.orders[rec.orderno]
    # the same fill again: logged, nothing delivered
    execid = order.fills[0][0]
    frame = forders.fill(rec.orderno, 0, execid=execid)
    # a fill whose text holds a byte that is not CP950: reported, its quantities still apply
    values = dict(tradeseq="9", networkid=order.networkid, exectype="1", matchtime="1", orderno=order.orderno,
                  productkind="1", brokerid=order.broker, investoracno=order.account, exchange="CME", symbol="ES",
                  bs="B", matchprice="5000", matchqty="2", befsqty="4", leavesqty="2", cumqty="3", execid="EX-1",
                  tradedate="20260101", pricebase="0")
    body = join_fields(values.get(n, "") for n in FILL_FIELDS).replace(b"EX-1", b"EX-1\x81\x20")
    fdeal._wirelink_on_message(build_frame(HEAD_VIPMSG, order.seq, "311", body))
    events = fevents.wait(5)
    assert len(events) == 5 and events[4][0] == "match" and (rec.matchqty, rec.nomatchqty) == (3, 2)
    assert foreign_errors(errors)[-1] == \
        "wirelink_on_message -Exception 1 byte(s) of a 311 body are not CP950; shown as U+FFFD"
    # a reply without its fields, and one for an account of another login: no callback, no harm
    fdeal._wirelink_on_message(build_frame(HEAD_VIPMSG, "AGmb80099", "310", b""))
    assert foreign_errors(errors)[-1].startswith("wirelink_on_message -Exception ")
    stranger = dict(exectype="0", orderno="F77777", investoracno="1111111", leavesqty="1", orderqty="1",
                    price="1", stopprice="0", cumqty="0", befsqty="1", pricebase="0")
    fdeal._wirelink_on_message(build_frame(HEAD_VIPMSG, "AGmb80099", "310",
                                           join_fields(stranger.get(n, "") for n in REPLY_FIELDS)))
    # an answer accepting a request: nothing
    fdeal._wirelink_on_message(build_frame(HEAD_VIPMSG, rec.seq, "200", b"OK", returncode="0      "))
    assert len(fevents.events) == 5 and (rec.matchqty, rec.orderstatus) == (3, "部份成交")
    assert frame  # the repeated fill went out


def test_orders_from_four_threads_each_fill_applied_once(fdeal, forders):
    forders.behaviour = Behaviour(fills=(1, 1))
    fills, lock = [], threading.Lock()

    def on_match(m):
        with lock:
            fills.append(m.matchseq)

    fdeal.on_match = on_match
    per_thread = 100
    seqs = []

    def place():
        for _ in range(per_thread):
            r = fdeal.order(forder(orderqty=2))
            assert r.issend, r
            with lock:
                seqs.append(r.seq)

    threads = [threading.Thread(target=place) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wait_until(lambda: len(fills) == 800, timeout=20)
    assert len(set(fills)) == 800 and len(set(seqs)) == 400
    io = fdeal._replylogic
    assert len(io._matchData) == 800
    assert all(io._SeqData[s].matchqty == 2 and io._SeqData[s].statuscode == "0004" for s in seqs)


def test_the_client_stands_alone():
    d = Abroaddeal()
    assert (d._enabled, d.logger, d._usersettings, d.on_reply, d.last_disconnect_seconds) == (False, None, None,
                                                                                               None, 0)
    assert d.CHANGE_ORDER == "m" and d.MATCHEDPART == "部份成交" and d._replylogic.ORDEREDDEL_CODE == "0001"
    d.close()
    d.close()
    r = d.order(forder())
    assert (r.errorcode, r.errormsg) == ("MSG011", "不允許操作!")


def test_server_choice_moves_the_session(fdeal, forders, errors):
    from tests.broker.abroadorder import AbroadOrderServer
    from tests.trade.conftest import COMPANY
    from tests.trade.abroaddeal_helpers import FACCOUNTS
    with AbroadOrderServer(users=(USER,), accounts={a: COMPANY for a, _ in FACCOUNTS}, begins=("Zz001",)) as other:
        fdeal._usersettings.abroaddeal_server_list["backup"] = type(
            "Server", (), {"ip": "127.0.0.1", "port": other.port})()
        assert fdeal.get_current_server() == ("127.0.0.1", forders.port)
        assert fdeal.set_sever_by_name("nowhere") is False
        assert foreign_errors(errors)[-1] == "不存在主機名稱"
        assert fdeal.set_sever_by_name("backup") is True
        wait_until(lambda: fdeal._session_open and len(other.subscriptions) == 3)
        # the old connection ends
        wait_until(lambda: all(s.ended.is_set() for s in forders.sessions))
        assert fdeal.get_current_server() == ("127.0.0.1", other.port)
        r = fdeal.order(forder())
        assert r.issend and r.seq.startswith("Zz001")
        other.wait_for(lambda: len(other.requests) == 1)
        assert forders.requests == []


def test_without_a_server_address(api, fwebapi, cert, errors):
    fwebapi.users[USER].reply["abroaddeal_default_serverip"] = None
    assert api.login(fwebapi.url, USER, "pw-1", cert, "cert-pw-1").ok
    deal = api.abroaddeal
    assert "不允許連線" in foreign_errors(errors) and flog(deal) == ["不允許連線"]
    assert deal.order(forder()).errorcode == "MSG014"


def test_history_rows_made_ready_for_the_order_logic():
    from varnex.trade.abroadticks import FOrderReply
    d = Abroaddeal()
    rec = FOrderReply()
    for k, v in dict(price="21,614.75", stopprice="", orderqty="2", nomatchqty="2.0", matchqty="0", delqty="1",
                     pricebase="0", orderno=None, statuscode=None, rawstatus=None).items():
        setattr(rec, k, v)
    d._normalize_orderreply(rec)
    assert (rec.price, rec.stopprice, rec.orderqty, rec.nomatchqty, rec.delqty, rec.pricebase) == \
        (21614.75, 0, 2, 0, 1, 0)
    assert (rec.orderno, rec.statuscode, rec.rawstatus) == ("", "", "2")
    rec.stopprice = None
    with pytest.raises(TypeError, match="FOrderReply.stopprice"):
        d._normalize_orderreply(rec)


def test_catalogue_check_reads_the_registry_in_place(fdeal, fevents):
    from varnex.product.abroadline import Abroadlines
    assert fdeal.order(forder()).issend
    saved = Abroadlines.Abroadlines
    try:
        Abroadlines.Abroadlines = {}  # a new map, as a later login installs
        r = fdeal.order(forder())
        assert (r.issend, r.errorcode, r.errormsg) == (False, "MSG012", "無此商品權限")
        Abroadlines.Abroadlines = dict(saved)
        assert fdeal.order(forder()).issend
    finally:
        Abroadlines.Abroadlines = saved
    for field, value in (("exchange", 5), ("symbol", None)):
        with pytest.raises(TypeError, match=f"Argument '{'exchage' if field == 'exchange' else field}' has "
                                            "incorrect type"):
            fdeal.order(forder(**{field: value}))
