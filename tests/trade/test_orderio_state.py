"""The order-state machine: replies, fills and error answers over the order records."""
import sys
import threading

import pytest

from varnex.trade.homeorderio import Homeorderio, _split_body
from varnex.trade.hometicks import DMatchReply, DOrderReply

from tests.trade.orderio_helpers import (FILL_FIELDS, REPLY_FIELDS, amend_request, fill, items, new_request,
                                         reply, working_order)


def stored(io, orderno="A1", **fields):
    """A record of an order known by order number, with the fields given."""
    rec = DOrderReply()
    base = dict(orderno=orderno, orderstatus="初始", statuscode="INIT", rawstatus="12")
    base.update(fields)
    for k, v in base.items():
        setattr(rec, k, v)
    io._ordernoData[orderno] = rec
    return rec


# ---- the status tables -----------------------------------------------------------

# trail, exectype, condition, orderqty, matchqty, delqty, befsqty, leavesqty -> status code, markers appended
TABLE = [
    # no fill before the acknowledgement
    ("12", "0", "R", 5, 0, 0, 0, 5, "0000", "2"),
    ("12", "4", "I", 5, 2, 0, 3, 0, "0002", "3"),
    ("12", "5", "R", 5, 2, 0, 3, 1, "0001", "3"),
    ("12", "5", "F", 5, 2, 0, 3, 1, "0002", "3"),
    ("12", "5", "R", 5, 0, 0, 5, 0, "0002", "3"),   # nothing left working
    ("12", "5", "R", 5, 0, 0, 5, 3, "0001", "3"),
    ("12", "m", "R", 5, 2, 0, 0, 0, "0006", "3"),
    ("12", "m", "R", 5, 5, 0, 0, 0, "0004", "3"),
    ("12", "m", "R", 5, 0, 0, 0, 0, "0006", "3"),
    ("1", "4", "R", 5, 0, 0, 5, 0, "0002", "3E"),   # change acknowledged before the order was
    ("12", "8", "R", 5, 0, 0, 0, 0, "REJ1", "5"),
    ("12", "x", "R", 5, 0, 0, 0, 0, "INIT", ""),
    # a fill came before the acknowledgement
    ("14e", "0", "R", 5, 2, 0, 0, 3, "0003", "2"),
    ("14e", "0", "R", 5, 5, 0, 0, 0, "0004", "2"),
    ("14e", "0", "R", 5, 0, 0, 0, 5, "0000", "2"),
    ("14e", "0", "R", 5, 0, 1, 0, 4, "INIT", "2"),
    ("14e", "0", "I", 5, 5, 0, 0, 0, "0004", "2"),
    ("14e", "0", "F", 5, 2, 0, 0, 3, "0002", "2"),
    ("14e", "0", "X", 5, 2, 0, 0, 3, "INIT", "2"),
    ("14e", "4", "I", 5, 2, 0, 3, 0, "0002", "3E"),
    ("14e2", "4", "R", 5, 2, 0, 3, 0, "INIT", "3"),  # a cancel this client did not send
    ("14e2", "5", "R", 5, 2, 0, 1, 0, "INIT", "3"),
    ("14e2", "m", "I", 5, 5, 0, 0, 0, "0004", "3"),
    ("14e2", "m", "F", 5, 2, 0, 0, 0, "0002", "3"),
    ("14e2", "m", "R", 5, 5, 0, 0, 0, "0004", "3"),
    ("14e2", "m", "R", 5, 2, 0, 0, 0, "0006", "3"),
    ("14e2", "m", "X", 5, 2, 0, 0, 0, "INIT", "3"),
    ("14e2", "8", "R", 5, 2, 0, 0, 0, "INIT", "5"),
]

TEXTS = {"0000": "委託成功", "0001": "減量成功", "0002": "刪單成功", "0003": "部份成交", "0004": "完全成交",
         "0006": "改價成功", "INIT": "初始", "REJ1": "拒絕"}


@pytest.mark.parametrize("trail,ex,cond,oq,mq,dq,bef,leaves,code,markers", TABLE)
def test_reply_status_table(trail, ex, cond, oq, mq, dq, bef, leaves, code, markers):
    io = Homeorderio()
    rec = stored(io, rawstatus=trail, orderqty=oq, matchqty=mq, delqty=dq, nomatchqty=oq - mq - dq)
    got = io.parse_reply(reply(exectype=ex, orderno="A1", ordercondition=cond, orderqty=oq, befsqty=bef,
                               leavesqty=leaves, statuscode="REJ1", orderstatus="拒絕"), "")
    assert got is rec
    assert (rec.statuscode, rec.orderstatus) == (code, TEXTS[code])
    assert rec.rawstatus == trail + markers


# ---- quantities ------------------------------------------------------------------

@pytest.mark.parametrize("matchqty,delqty,nomatch", [(4, 2, 4), (8, 2, 0), (9, 0, 1)])
def test_reduce_guards_the_deleted_quantity(matchqty, delqty, nomatch):
    io = Homeorderio()
    rec = stored(io, orderqty=10, matchqty=matchqty, delqty=0)
    io.parse_reply(reply(exectype="5", orderno="A1", orderqty=10, befsqty=5, leavesqty=3), "")
    assert (rec.delqty, rec.nomatchqty, rec.statuscode) == (delqty, nomatch, "0001")


def test_cancel_of_an_order_without_quantity_counts_without_guard():
    io = Homeorderio()
    rec = stored(io, orderqty=0, delqty=1, nomatchqty=7)
    io.parse_reply(reply(exectype="4", orderno="A1", befsqty=4, leavesqty=0), "")
    assert (rec.delqty, rec.nomatchqty, rec.statuscode) == (5, 7, "0002")


def test_acknowledgement_after_a_fill_keeps_the_working_quantity():
    io = Homeorderio()
    rec = stored(io, rawstatus="14e", orderqty=5, matchqty=2, nomatchqty=3)
    io.parse_reply(reply(exectype="0", orderno="A1", orderqty=5, leavesqty=5), "")
    assert (rec.nomatchqty, rec.statuscode, rec.rawstatus) == (3, "0003", "14e2")


def test_frozen_status_keeps_status_and_trail_but_takes_the_rest():
    io = Homeorderio()
    rec = stored(io, statuscode="9948", orderstatus="凍結", rawstatus="12", orderqty=5, nomatchqty=5,
                 mdate="then")
    io.parse_reply(reply(exectype="5", orderno="A1", orderqty=5, befsqty=5, leavesqty=2, price="18100",
                         opencloseflag=" 1 "), "")
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus) == ("9948", "凍結", "12")
    assert (rec.delqty, rec.nomatchqty, rec.price, rec.opencloseflag) == (3, 2, 18100.0, "1")
    assert rec.mdate != "then"


def test_our_cancel_is_judged_by_table_a():
    io = Homeorderio()
    rec = stored(io, rawstatus="14e2", orderqty=5, matchqty=2, nomatchqty=3)
    io.order_send(amend_request("4", "A1"))
    assert rec.rawstatus == "12"
    io.parse_reply(reply(exectype="4", orderno="A1", orderqty=5, befsqty=3, leavesqty=0), "")
    assert (rec.statuscode, rec.rawstatus, rec.delqty, rec.nomatchqty) == ("0002", "123", 3, 0)


# ---- a whole order -----------------------------------------------------------------

def test_order_life_acknowledge_partial_fill_reduce_reprice_fill():
    io = Homeorderio()
    io.set_beginseq("AGmb8")
    seq, _, _ = io.order_send(new_request(orderqty=5))
    rec = io._SeqData[seq]
    assert io.parse_reply(reply(exectype="0", orderno="A9", oriseq=" " + seq + " ", orderqty=5, leavesqty=5,
                                orinetworkid="N9", networkid="N9"), seq + " ") is rec
    assert (rec.statuscode, rec.orderno, rec.nomatchqty, rec.rawstatus) == ("0000", "A9", 5, "12")
    assert io._ordernoData["A9"] is rec is io._NetWorkIdTable["N9"]

    got = io.parse_match(fill(orderno="A9", execid="E1", matchqty=1, leavesqty=4, cumqty=1, networkid="N9"),
                         seq + " ")
    assert got[0] is rec and isinstance(got[1], DMatchReply)
    assert (rec.matchqty, rec.nomatchqty, rec.statuscode, rec.rawstatus) == (1, 4, "0003", "124")

    rseq, _, _ = io.order_send(amend_request("5", "A9", orderqty=2))
    assert (rec.statuscode, rec.orderstatus) == ("STAR", "減量中")
    io.parse_reply(reply(exectype="5", orderno="A9", oriseq=rseq, orderqty=5, befsqty=4, leavesqty=2), rseq)
    assert (rec.delqty, rec.nomatchqty, rec.statuscode) == (2, 2, "0001")

    cseq, _, _ = io.order_send(amend_request("m", "A9", price=17990, ordertype="L", ordercondition="R"))
    assert (rec.price, rec.statuscode, rec.rawstatus) == (17990, "0006", "12")
    io.parse_reply(reply(exectype="m", orderno="A9", oriseq=cseq, orderqty=5, price="17990", befsqty=2,
                         leavesqty=2), cseq)
    assert (rec.statuscode, rec.orderstatus, rec.price, rec.rawstatus) == ("0006", "改價成功", 17990.0, "123")

    io.parse_match(fill(orderno="A9", execid="E2", exectype="2", matchqty=2, leavesqty=0, cumqty=3), seq)
    assert (rec.matchqty, rec.nomatchqty, rec.delqty, rec.statuscode, rec.orderstatus) == \
        (3, 0, 2, "0004", "完全成交")
    assert rec.rawstatus == "1234"


# ---- finding the record ------------------------------------------------------------

def test_reply_lookup_by_original_number_then_order_number():
    io = Homeorderio()
    _, rec = working_order(io, orderno="A1")
    cseq, _, _ = io.order_send(amend_request("4", "A1"))
    # the cancel's number sits in _NewSeqData, which replies do not read: found by order number
    assert io.parse_reply(reply(exectype="4", orderno="A1", oriseq=cseq, orderqty=5, befsqty=5), cseq) is rec
    assert io.parse_reply(reply(exectype="x", orderno="A1", oriseq=""), "") is rec


def test_record_found_by_number_of_another_order_goes_by_order_number():
    io = Homeorderio()
    seq, old = working_order(io, orderno="A1")
    other = stored(io, orderno="B2", rawstatus="12")
    assert io.parse_reply(reply(exectype="4", orderno="B2", oriseq=seq), seq) is other
    assert io.parse_match(fill(orderno="B2", execid="E1", matchqty=1), seq)[0] is other
    assert old.rawstatus == "12" and old.matchqty == 0


def test_header_padding_is_stripped_for_fills():
    io = Homeorderio()
    io.set_beginseq("AGmb8")
    seq, _, _ = io.order_send(new_request())
    got = io.parse_match(fill(orderno="A5", execid="E1", matchqty=1, leavesqty=4, cumqty=1), seq + "  ")
    assert got[0] is io._SeqData[seq] and got[0].rawstatus == "14e"


def test_unknown_reply_creates_and_registers_a_record():
    io = Homeorderio()
    rec = io.parse_reply(reply(exectype="4", orderno="Z1", befsqty=3, leavesqty=1, orinetworkid="NZ",
                               productkind="1", brokerid="F001", subact="s1", opencloseflag=" "), " Q0001    ")
    assert (rec.statuscode, rec.rawstatus, rec.delqty, rec.nomatchqty, rec.seq) == ("0002", "3E", 2, 1, "Q0001")
    assert (rec.productkind, rec.brokerid, rec.subact, rec.opencloseflag) == ("1", "F001", "s1", "")
    assert io._SeqData["Q0001"] is rec is io._NetWorkIdTable["NZ"] is io._ordernoData["Z1"]
    blank = io.parse_reply(reply(exectype="0", orderno="Z2", orinetworkid=""), "          ")
    assert "" not in io._SeqData and len(io._NetWorkIdTable) == 1 and io._ordernoData["Z2"] is blank


def test_unknown_reply_never_takes_an_existing_entry():
    io = Homeorderio()
    seq, mine = working_order(io, orderno="A1")       # registered under seq and network id NA1
    stranger = io.parse_reply(reply(exectype="0", orderno="Z9", orinetworkid="NA1"), seq)
    assert stranger is not mine
    assert io._SeqData[seq] is mine and io._NetWorkIdTable["NA1"] is mine and io._ordernoData["Z9"] is stranger


def test_rejection_without_record_and_empty_order_numbers():
    io = Homeorderio()
    r1 = io.parse_reply(reply(exectype="8", orderno="", statuscode="E01", orderstatus="價格錯誤",
                              leavesqty=5), "")
    assert (r1.statuscode, r1.orderstatus, r1.rawstatus, r1.nomatchqty, r1.delqty) == ("E01", "價格錯誤", "", 0, 0)
    # a second rejection without order number is not taken for the first one
    r2 = io.parse_reply(reply(exectype="8", orderno="", statuscode="E02", orderstatus="x"), "")
    assert r2 is not r1 and r1.statuscode == "E01" and len(io._ordernoData) == 0


def test_rejection_of_a_sent_order():
    io = Homeorderio()
    seq, _, _ = io.order_send(new_request())
    rec = io.parse_reply(reply(exectype="8", oriseq=seq, statuscode="E88", orderstatus="保證金不足"), seq)
    assert rec is io._SeqData[seq]
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus) == ("E88", "保證金不足", "15")


# ---- fills -------------------------------------------------------------------------

def test_fill_counts_once():
    io = Homeorderio()
    _, rec = working_order(io, orderno="A1")
    msg = fill(orderno="A1", execid="E1", matchqty=2, leavesqty=3, cumqty=2)
    assert io.parse_match(msg, "") is not None
    assert io.parse_match(msg, "") is None
    assert (rec.matchqty, rec.rawstatus) == (2, "124")


@pytest.mark.parametrize("delqty,first,second", [
    (0, (2, 3, "0003"), (5, 0, "0004")),
    (4, (2, 0, "0004"), (5, 0, "0004")),
])
def test_fill_quantities_and_status(delqty, first, second):
    io = Homeorderio()
    rec = stored(io, orderqty=5, delqty=delqty, nomatchqty=5 - delqty)
    io.parse_match(fill(orderno="A1", execid="E1", exectype="1", matchqty=2), "")
    assert (rec.matchqty, rec.nomatchqty, rec.statuscode) == first
    io.parse_match(fill(orderno="A1", execid="E2", exectype="2", matchqty=3), "")
    assert (rec.matchqty, rec.nomatchqty, rec.statuscode) == second


def test_fill_on_frozen_or_error_kind():
    io = Homeorderio()
    frozen = stored(io, "F1", statuscode="9948", orderqty=5, nomatchqty=5, mdate="then")
    io.parse_match(fill(orderno="F1", execid="E1", matchqty=2), "")
    assert (frozen.matchqty, frozen.nomatchqty, frozen.statuscode, frozen.rawstatus) == (2, 3, "9948", "124")
    assert frozen.mdate != "then"
    odd = stored(io, "F2", orderqty=5, nomatchqty=5)
    io.parse_match(fill(orderno="F2", execid="E2", exectype="8", matchqty=2), "")
    assert (odd.matchqty, odd.nomatchqty, odd.statuscode, odd.rawstatus) == (0, 5, "INIT", "124")


def test_fill_before_acknowledgement_then_acknowledgement():
    io = Homeorderio()
    seq, _, _ = io.order_send(new_request(orderqty=5))
    rec = io._SeqData[seq]
    io.parse_match(fill(orderno="A3", execid="E1", matchqty=2, leavesqty=3, cumqty=2), seq)
    assert (rec.rawstatus, rec.matchqty, rec.nomatchqty, rec.statuscode, rec.orderno) == \
        ("14e", 2, 3, "0003", "A3")
    io.parse_reply(reply(exectype="0", orderno="A3", oriseq=seq, orderqty=5, leavesqty=5), seq)
    assert (rec.nomatchqty, rec.statuscode, rec.rawstatus) == (3, "0003", "14e2")


def test_fill_racing_our_cancel_is_not_taken_for_a_fill_before_acknowledgement():
    io = Homeorderio()
    seq, rec = working_order(io, orderno="A1")
    io.order_send(amend_request("4", "A1"))
    io.parse_match(fill(orderno="A1", execid="E1", matchqty=2, leavesqty=3, cumqty=2), seq)
    assert rec.rawstatus == "124"
    io.parse_reply(reply(exectype="4", orderno="A1", orderqty=5, befsqty=3, leavesqty=0), "")
    assert (rec.statuscode, rec.rawstatus, rec.delqty, rec.nomatchqty) == ("0002", "1243", 3, 0)


@pytest.mark.parametrize("exectype,leaves,code", [("1", 3, "0003"), ("1", 0, "0003"), ("2", 0, "0004"),
                                                   ("2", 2, "0003")])
def test_fill_of_an_unknown_order(exectype, leaves, code):
    io = Homeorderio()
    rec, m = io.parse_match(fill(orderno="U1", execid="E1", exectype=exectype, matchprice="18,001.5", matchqty=2,
                                 leavesqty=leaves, cumqty=4, networkid="NU", matchprice1="99.5",
                                 matchprice2="1,000"), " S0007  ")
    assert (rec.price, rec.nomatchqty, rec.matchqty, rec.rawstatus, rec.seq) == (18001.5, leaves, 4, "4E", "S0007")
    assert rec.statuscode == code  # the fill decides: a partial fill is never a full one
    assert io._SeqData["S0007"] is rec is io._NetWorkIdTable["NU"] is io._ordernoData["U1"]
    assert (m.matchseq, m.matchprice, m.matchqty, m.matchpricefoot1, m.matchpricefoot2, m.note) == \
        ("E1", 18001.5, 2, 99.5, 1000.0, "")
    assert io._matchData["E1"] is m


def test_partial_fill_on_an_order_of_unknown_quantity():
    io = Homeorderio()
    rec = stored(io, orderqty=0, nomatchqty=0)
    io.parse_match(fill(orderno="A1", execid="E1", exectype="1", matchqty=1, leavesqty=2, cumqty=1), "")
    assert (rec.statuscode, rec.orderstatus) == ("0003", "部份成交")
    io.parse_match(fill(orderno="A1", execid="E2", exectype="2", matchqty=2, leavesqty=0, cumqty=3), "")
    assert (rec.statuscode, rec.orderstatus) == ("0004", "完全成交")


def test_fill_that_cannot_be_applied_is_not_counted():
    io = Homeorderio()
    rec = stored(io, orderqty="five", nomatchqty=5)
    msg = fill(orderno="A1", execid="E1", matchqty=2)
    with pytest.raises(TypeError, match="orderqty"):
        io.parse_match(msg, "")
    assert "E1" not in io._matchData and rec.matchqty == 0 and rec.rawstatus == "12"
    rec.orderqty = 5
    assert io.parse_match(msg, "") is not None and rec.matchqty == 2


def test_found_record_keeps_its_number():
    io = Homeorderio()
    a = stored(io, "A1", seq="")
    b = stored(io, "B1", seq="S1")
    io.parse_match(fill(orderno="A1", execid="E1"), "H1 ")
    io.parse_match(fill(orderno="B1", execid="E2"), "H2")
    assert (a.seq, b.seq) == ("H1", "S1")


# ---- error answers -----------------------------------------------------------------

def test_error_answer_marks_the_request():
    io = Homeorderio()
    assert io.parse_error("0000012", "x", "") is None
    io._SeqData[""] = DOrderReply()
    assert io.parse_error("0000012", "x", "") is None
    seq, _, _ = io.order_send(new_request())
    rec = io.parse_error("12    ", "價格超過漲跌幅", seq)
    assert rec is io._SeqData[seq]
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus) == ("9999", "中台回覆錯誤:12     價格超過漲跌幅", "1")
    assert io.parse_error("0000012", "x", "NOPE") is None


def test_error_answer_to_a_change_restores_price_type_and_condition():
    io = Homeorderio()
    _, rec = working_order(io, orderno="A1")
    cseq, _, _ = io.order_send(amend_request("m", "A1", price=17000.5, ordertype="M", ordercondition="I"))
    assert (rec.price, rec.ordertype, rec.ordercondition) == (17000.5, "M", "I")
    assert io.parse_error("0000001", "改價失敗", cseq) is rec is io._ordernoData["A1"]
    assert (rec.price, rec.ordertype, rec.ordercondition) == (18000.0, "L", "R")
    assert rec.statuscode == "9999"


def test_a_begin_sequence_given_again_numbers_on_so_each_error_answer_finds_its_own_request():
    io = Homeorderio()
    io.set_beginseq("B")
    oseq, old = working_order(io, orderno="A1")
    io.set_beginseq("C")
    assert io.getseq() == "C0001"
    io.set_beginseq("B")                             # the server hands out B again
    seq, _, _ = io.order_send(new_request())         # a new order, numbered on past B0001
    io.set_beginseq("B")
    cseq, _, _ = io.order_send(amend_request("4", "A1"))
    assert (oseq, seq, cseq) == ("B0001", "B0002", "B0003")
    assert io.parse_error("1", "m", seq) is io._SeqData[seq] is not old
    assert old.statuscode == "0002"
    assert io.parse_error("1", "m", cseq) is old and old.statuscode == "9999"


# ---- messages ----------------------------------------------------------------------

def test_reply_message_conversions():
    r = reply(price="1,234.5", orderqty=" 3 ", befsqty="3.0", leavesqty="", oriseq="   0001  ")
    assert (r.price, r.orderqty, r.befsqty, r.leavesqty, r.oriseq) == (1234.5, 3, 0, 0, "0001")
    assert reply(price="").price == 0 and isinstance(reply(price="").price, int)
    assert reply(oriseq="    ").oriseq == ""
    data = items(REPLY_FIELDS, exectype="0", orderno="A1")
    assert Homeorderio.Response300(data + [""]) == Homeorderio.Response300(data)
    with pytest.raises(IndexError):
        Homeorderio.Response300(data[:35])
    with pytest.raises(IndexError):
        Homeorderio.Response301([""] * 31)
    with pytest.raises(TypeError, match="Argument 'data' has incorrect type \\(expected list, got tuple\\)"):
        Homeorderio.Response300(tuple(data))
    assert Homeorderio.Response300.__doc__ == "回報資料" and Homeorderio.Response301.__doc__ == "成回"


def test_body_fields_decode_as_cp950():
    fields, bad = _split_body("宏碁".encode("cp950") + b"\x01abc\x01")
    assert (fields, bad) == (["宏碁", "abc", ""], 0)
    fields, bad = _split_body(b"\xa4\x40\xff\x01\xa4")
    assert (fields, bad) == (["一\ufffd", "\ufffd"], 2)
    assert _split_body(b"no separator") == (["no separator"], 0)


def test_fill_with_undecodable_text_still_applies_its_quantities():
    io = Homeorderio()
    rec = stored(io, orderqty=5, nomatchqty=5)
    raw = "\x01".join(items(FILL_FIELDS, orderno="A1", execid="E1", exectype="1",
                            matchqty="2", productid="TX\udcff")).encode("cp950", "surrogateescape")
    fields, bad = _split_body(raw)
    assert bad == 1
    io.parse_match(Homeorderio.Response301(fields), "")
    assert (rec.matchqty, rec.nomatchqty, rec.statuscode) == (2, 3, "0003")


# ---- records shared between threads ------------------------------------------------

def test_records_change_in_place_while_other_threads_read_them():
    # parse_match gives up the GIL while it works, as the receive thread works without it
    io = Homeorderio()
    _, rec = working_order(io, orderno="A1", qty=100000)
    stop = threading.Event()
    seen = []

    def reader():
        while not stop.is_set():
            seen.append((rec.matchqty, rec.rawstatus))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    t = threading.Thread(target=reader)
    try:
        t.start()
        for i in range(300):
            io.parse_match(fill(orderno="A1", execid=f"E{i}", matchqty=1), "")
    finally:
        stop.set()
        t.join()
        sys.setswitchinterval(interval)
    assert rec.matchqty == 300 and [q for q, _ in seen] == sorted(q for q, _ in seen)


# ---- working-order reload ----------------------------------------------------------

def history_row(orderno, account="9801234", networkid="", **fields):
    rec = DOrderReply()
    rec.orderno, rec.investoracno, rec.networkid = orderno, account, networkid
    rec.rawstatus, rec.orderqty, rec.nomatchqty = "2", 5, 5
    for k, v in fields.items():
        setattr(rec, k, v)
    return rec


def test_reload_installs_rows_and_keeps_what_lived_meanwhile():
    io = Homeorderio()
    stale = stored(io, "S1", investoracno="9801234")
    kept = stored(io, "K1", investoracno="9805678")     # its account's query fails
    io._NetWorkIdTable["NK1"] = kept
    since = Homeorderio._event_stamp()
    live = io.parse_reply(reply(exectype="0", orderno="L1", orinetworkid="NL1"), "")  # arrives during the reload
    a, b, dup = history_row("A1", networkid="NA1"), history_row("B1"), history_row("A1")
    row_live = history_row("L1")
    count = io._install_working_orders(since, [("9801234", True, [a, b, history_row(""), dup, row_live]),
                                               ("9805678", False, None)])
    assert count == 3
    m = io._ordernoData
    assert m["A1"] is dup and m["B1"] is b and m["L1"] is live and m["K1"] is kept and "S1" not in m
    assert io._NetWorkIdTable["NA1"] is a and io._NetWorkIdTable["NL1"] is live
    assert io._NetWorkIdTable["NK1"] is kept and stale.orderno == "S1"
