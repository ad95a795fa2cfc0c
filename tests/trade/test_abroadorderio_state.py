"""The foreign order-state rules: replies, fills and error answers over the order records."""
import pytest

from tests.broker.homeorder import HEAD_VIPMSG, build_frame, join_fields
from varnex.trade.abroadorderio import Abroadorderio
from varnex.trade.abroadticks import FMatchReply, FOrderReply

from tests.trade.abroadio_helpers import (FILL_FIELDS, REPLY_FIELDS, amend_request, fill, items, new_request,
                                          reply, working_order)

TEXTS = {"0000": "委託成功", "0001": "減量成功", "0002": "刪單成功", "0003": "部份成交", "0004": "完全成交",
         "0006": "改價成功", "INIT": "初始", "": "", "REJ1": "拒絕"}


def stored(io, orderno="F1", **fields):
    """A record of an order known by its order number, with the fields given."""
    rec = FOrderReply()
    base = dict(orderno=orderno, orderstatus="初始", statuscode="INIT", rawstatus="1", seq="S0001")
    base.update(fields)
    for k, v in base.items():
        setattr(rec, k, v)
    io._ordernoData[orderno] = rec
    return rec


def state(rec):
    return rec.nomatchqty, rec.matchqty, rec.delqty, rec.statuscode


# ---- replies ---------------------------------------------------------------------

# orderqty, nomatchqty, matchqty of the record; exectype, leavesqty, cumqty of the reply -> quantities, code
KNOWN_REPLIES = [
    (3, 3, 0, "0", 3, 0, (3, 0, 0, "0000")),
    (3, 3, 0, "5", 1, 0, (1, 0, 2, "0001")),
    (3, 3, 0, "4", 0, 0, (0, 0, 3, "0002")),
    (3, 3, 0, "m", 3, 0, (3, 0, 0, "0006")),
    (5, 2, 3, "0", 4, 1, (4, 3, 0, "0000")),   # an acknowledgement sets what works; fills never go back
    (5, 2, 3, "4", 4, 1, (2, 3, 0, "0002")),   # other kinds keep the smaller working quantity
    (2, 2, 0, "0", 2, 1, (2, 1, 0, "0000")),   # the difference -1 is raised to 0
    (3, 3, 0, "8", 0, 0, (3, 0, 0, "REJ1")),   # a refusal leaves the quantities
    (3, 3, 0, "1", 1, 2, (1, 2, 0, "INIT")),   # an unknown kind moves quantities, not the status
]


@pytest.mark.parametrize("oq, nq, mq, kind, leaves, cum, expected", KNOWN_REPLIES)
def test_reply_on_a_known_order(oq, nq, mq, kind, leaves, cum, expected):
    io = Abroadorderio()
    rec = stored(io, orderqty=oq, nomatchqty=nq, matchqty=mq)
    got = io.parse_reply(reply(exectype=kind, orderno="F1", leavesqty=leaves, cumqty=cum, statuscode="REJ1",
                               orderstatus="拒絕", networkid="NW1", pricebase="2"), "")
    assert got is rec
    assert state(rec) == expected and rec.orderstatus == TEXTS[expected[3]]
    assert rec.rawstatus == "12" and (rec.networkid, rec.pricebase, rec.seq) == ("NW1", 2, "")


# orderqty, exectype, leavesqty, cumqty of the reply -> quantities, code of the new record
NEW_REPLIES = [
    (5, "0", 5, 0, (5, 0, 0, "0000")),
    (2, "0", 2, 1, (2, 1, -1, "0000")),
    (5, "4", 0, 2, (0, 2, 3, "0003")),
    (2, "4", 0, 2, (0, 2, 0, "0004")),
    (5, "4", 0, 0, (0, 0, 5, "0002")),
    (5, "5", 2, 0, (2, 0, 3, "0001")),
    (5, "5", 0, 5, (0, 5, 0, "0004")),
    (5, "m", 5, 0, (5, 0, 0, "0006")),
    (5, "m", 3, 2, (3, 2, 0, "0003")),
    (5, "m", 0, 5, (0, 5, 0, "0006")),
    (5, "8", 5, 0, (0, 0, 0, "REJ1")),
    (5, "x", 5, 0, (5, 0, 0, "")),
]


@pytest.mark.parametrize("oq, kind, leaves, cum, expected", NEW_REPLIES)
def test_reply_for_an_unknown_order(oq, kind, leaves, cum, expected):
    io = Abroadorderio()
    rec = io.parse_reply(reply(exectype=kind, orderno="F7", orderqty=oq, leavesqty=leaves, cumqty=cum,
                               statuscode="REJ1", orderstatus="拒絕", networkid="NW7", note="theirs"), "Q0001     ")
    assert state(rec) == expected and rec.orderstatus == TEXTS[expected[3]]
    assert (rec.rawstatus, rec.seq, rec.note, rec.symbol, rec.price) == ("2", "Q0001     ", "theirs", "ES", 5000.0)
    assert io._SeqData["Q0001"] is rec and io._ordernoData["F7"] is rec and io._NetWorkIdTable["NW7"] is rec


def test_acknowledgement_finds_the_request_and_registers_the_order():
    io = Abroadorderio()
    io.set_beginseq("AGmb8")
    seq, _, _ = io.order_send(new_request(orderqty=3))
    sent = io._SeqData[seq]
    # The header pads the number with blanks; the order is found all the same.
    got = io.parse_reply(reply(exectype="0", orderno="F0001", networkid="N1", leavesqty=3), seq + " ")
    assert got is sent
    assert (sent.statuscode, sent.orderstatus, sent.rawstatus, sent.seq) == ("0000", "委託成功", "12", seq + " ")
    assert io._ordernoData["F0001"] is sent and io._NetWorkIdTable["N1"] is sent
    # Later frames find it by its order number whatever number they carry.
    assert io.parse_reply(reply(exectype="5", orderno="F0001", leavesqty=1), "") is sent
    pair = io.parse_match(fill(orderno="F0001", execid="E1", leavesqty=0, cumqty=1, exectype="2"), "OTHER0001 ")
    assert pair[0] is sent and state(sent) == (0, 1, 2, "0003")  # what was cut never counts as filled


def test_reply_lookup_falls_back_to_the_order_number():
    io = Abroadorderio()
    rec = stored(io, orderno="F1")
    assert io.parse_reply(reply(exectype="0", orderno="F1"), "NOSUCH0001") is rec
    # A number the server reused for another order does not take that order's record.
    seq, _, _ = io.order_send(new_request())
    io._SeqData[seq].orderno = "F2"
    assert io.parse_reply(reply(exectype="0", orderno="F1"), seq) is rec


def test_record_found_by_number_never_displaces_another_order():
    io = Abroadorderio()
    rec = stored(io, orderno="F1", networkid="NW1")
    io._NetWorkIdTable["NW1"] = rec
    seq, _, _ = io.order_send(new_request())
    sent = io._SeqData[seq]
    io.parse_reply(reply(exectype="8", orderno="", statuscode="E", orderstatus="x"), seq)
    assert io.parse_reply(reply(exectype="0", orderno="F1", networkid="NW1"), seq) is sent
    assert io._ordernoData["F1"] is rec and io._NetWorkIdTable["NW1"] is rec


def test_reply_without_an_order_number_is_not_filed_under_the_empty_number():
    io = Abroadorderio()
    first = io.parse_reply(reply(exectype="8", orderno="", statuscode="E1", orderstatus="bad"), "")
    second = io.parse_reply(reply(exectype="8", orderno="", statuscode="E2", orderstatus="bad"), "")
    assert first is not second and first.statuscode == "E1"
    assert "" not in io._ordernoData


def test_change_reply_takes_the_new_terms():
    io = Abroadorderio()
    rec = stored(io, orderqty=3, nomatchqty=3, price=5000.0, ordertype="2", ordercondition="0", stopprice=0)
    io.parse_reply(reply(exectype="5", orderno="F1", leavesqty=2, price="5100", ordertype="1"), "")
    assert (rec.price, rec.ordertype) == (5000.0, "2")
    io.parse_reply(reply(exectype="m", orderno="F1", leavesqty=2, price="5100", ordertype="1", ordercondition="3",
                         stopprice="5090", opencloseflag="1"), "")
    assert (rec.price, rec.ordertype, rec.ordercondition, rec.stopprice, rec.opencloseflag) == (
        5100.0, "1", "3", 5090.0, "1")


# ---- fills -----------------------------------------------------------------------

# orderqty, nomatchqty, matchqty of the record; exectype, leavesqty, cumqty of the fill -> quantities, code
KNOWN_FILLS = [
    (5, 5, 0, "1", 3, 2, (3, 2, 0, "0003")),
    (5, 3, 2, "2", 0, 5, (0, 5, 0, "0004")),
    (5, 3, 2, "1", 4, 1, (3, 2, 0, "0003")),   # a late fill moves nothing back
    (5, 5, 0, "2", 3, 2, (3, 2, 0, "0003")),   # "full" with lots left is partial
    (5, 5, 0, "8", 0, 5, (5, 0, 0, "INIT")),
    (5, 5, 0, "0", 3, 2, (3, 2, 0, "INIT")),
    (0, 0, 0, "1", 0, 0, (0, 0, 0, "0004")),
]


@pytest.mark.parametrize("oq, nq, mq, kind, leaves, cum, expected", KNOWN_FILLS)
def test_fill_on_a_known_order(oq, nq, mq, kind, leaves, cum, expected):
    io = Abroadorderio()
    rec = stored(io, orderqty=oq, nomatchqty=nq, matchqty=mq)
    got, match = io.parse_match(fill(exectype=kind, orderno="F1", leavesqty=leaves, cumqty=cum, execid="E1",
                                     networkid="NW1", tradedate="20260105", pricebase="1", matchqty="2",
                                     matchprice="5,001.5", matchtime="093000"), "H0001     ")
    assert got is rec and state(rec) == expected and rec.orderstatus == TEXTS[expected[3]]
    assert (rec.rawstatus, rec.networkid, rec.tradedate, rec.pricebase, rec.seq) == (
        "12", "NW1", "20260105", 1, "S0001")
    assert isinstance(match, FMatchReply) and io._matchData["E1"] is match
    assert (match.matchseq, match.matchqty, match.matchprice, match.matchtime, match.pricebase, match.note) == (
        "E1", 2, 5001.5, "093000", 1, "")


@pytest.mark.parametrize("kind, leaves, cum, expected", [
    ("1", 3, 2, (5, 3, 2, "0003")),
    ("2", 0, 4, (4, 0, 4, "0004")),
    ("2", 1, 2, (3, 1, 2, "0003")),   # never full while lots remain
    ("8", 1, 2, (0, 0, 0, "")),
])
def test_fill_for_an_order_without_a_record(kind, leaves, cum, expected):
    io = Abroadorderio()
    rec, _ = io.parse_match(fill(exectype=kind, orderno="F9", networkid="NW9", leavesqty=leaves, cumqty=cum,
                                 execid="E9", matchprice="4999.5", symbol2="NQ"), " " * 10)
    assert (rec.orderqty, rec.nomatchqty, rec.matchqty, rec.statuscode) == expected
    assert rec.delqty == 0 and rec.orderstatus == TEXTS[expected[3]]
    assert (rec.price, rec.symbol2, rec.seq, rec.rawstatus) == (4999.5, "NQ", " " * 10, "2")
    assert len(io._SeqData) == 0 and io._ordernoData["F9"] is rec and io._NetWorkIdTable["NW9"] is rec
    # later fills of that order land on the same record
    assert io.parse_match(fill(exectype="1", orderno="F9", execid="E10", leavesqty=0, cumqty=cum + 1), "")[0] is rec


def test_fill_overtaking_the_acknowledgement_finds_the_request():
    io = Abroadorderio()
    seq, _, _ = io.order_send(new_request(orderqty=3))
    sent = io._SeqData[seq]
    got, _ = io.parse_match(fill(exectype="1", orderno="F0001", leavesqty=2, cumqty=1, execid="E1"), seq + " ")
    assert got is sent and state(sent) == (0, 1, 2, "0003") and io._ordernoData["F0001"] is sent
    io.parse_reply(reply(exectype="0", orderno="F0001", leavesqty=2, cumqty=1), seq)
    assert state(sent) == (2, 1, 0, "0000")


def test_repeated_fills_are_applied_once():
    io = Abroadorderio()
    rec = stored(io, orderqty=5, nomatchqty=5)
    assert io.parse_match(fill(orderno="F1", execid="E1", leavesqty=3, cumqty=2), "") is not None
    snapshot = repr(rec)
    assert io.parse_match(fill(orderno="F1", execid="E1", leavesqty=0, cumqty=5, exectype="2"), "") is None
    assert repr(rec) == snapshot
    assert io.parse_match(fill(orderno="F1", execid="", leavesqty=2, cumqty=3), "") is not None
    assert io.parse_match(fill(orderno="F1", execid="", leavesqty=1, cumqty=4), "") is None


def test_fill_is_handled_only_once_applied():
    io = Abroadorderio()
    rec = stored(io, orderqty=5, nomatchqty="five")
    with pytest.raises(TypeError):
        io.parse_match(fill(orderno="F1", execid="E1", leavesqty=3, cumqty=2), "")
    assert "E1" not in io._matchData and rec.matchqty == 0 and rec.rawstatus == "1"
    rec.nomatchqty = 5
    assert io.parse_match(fill(orderno="F1", execid="E1", leavesqty=3, cumqty=2), "")[0] is rec
    assert state(rec) == (3, 2, 0, "0003")


def test_fill_takes_the_header_number_only_when_the_record_has_none():
    io = Abroadorderio()
    rec = stored(io, seq="")
    io.parse_match(fill(orderno="F1", execid="E1"), "H1        ")
    assert rec.seq == "H1        "
    io.parse_match(fill(orderno="F1", execid="E2"), "H2        ")
    assert rec.seq == "H1        "


# ---- error answers ---------------------------------------------------------------

def test_error_answers():
    io = Abroadorderio()
    seq, _, _ = io.order_send(new_request())
    rec = io.parse_error("0000099", "格式錯誤", seq)
    assert rec is io._SeqData[seq]
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus) == ("9999", "中台回覆錯誤:0000099 格式錯誤", "1")
    assert io.parse_error("0000099", "x", "NOSUCH") is None
    io._SeqData[""] = FOrderReply()
    assert io.parse_error("0000099", "x", "") is None

    _, work = working_order(io, "F0001")
    cseq, _, _ = io.order_send(amend_request("4", "F0001"))
    got = io.parse_error("0000051", "委託書號不存在", cseq)
    assert got is work and work.statuscode == "9999" and work.orderstatus == "中台回覆錯誤:0000051 委託書號不存在"
    assert (work.nomatchqty, work.rawstatus) == (3, "1")

    other = FOrderReply()
    io._NewSeqData[seq] = other
    io.parse_error("1", "again", seq)
    assert other.statuscode == "" and io._SeqData[seq].orderstatus == "中台回覆錯誤:1 again"


@pytest.mark.parametrize("refusal", ["answer", "reply"])
def test_refused_change_keeps_the_old_terms(refusal):
    io = Abroadorderio()
    _, rec = working_order(io, "F0001")
    before = (rec.price, rec.ordertype, rec.ordercondition)
    seq, _, _ = io.order_send(amend_request("m", "F0001", price=5300, ordertype="1", ordercondition="3"))
    assert rec.price == 5300
    if refusal == "answer":
        io.parse_error("0000052", "價格錯誤", seq)
        assert rec.statuscode == "9999"
    else:
        io.parse_reply(reply(exectype="8", orderno="F0001", statuscode="0052", orderstatus="價格錯誤",
                             price="5300", ordertype="1"), seq.ljust(10))
        assert (rec.statuscode, rec.orderstatus) == ("0052", "價格錯誤")
    assert (rec.price, rec.ordertype, rec.ordercondition) == before


# ---- whole frames ------------------------------------------------------------------

def frame(function, seq, values, returncode="0000000", encode="1", encoding="cp950"):
    body = values if isinstance(values, bytes) else join_fields(values, encoding)
    return build_frame(HEAD_VIPMSG, seq, function, body, returncode=returncode, encode=encode)


def test_frames_by_function():
    io = Abroadorderio()
    io.set_beginseq("AGmb8")
    seq, _, _ = io.order_send(new_request(orderqty=3))
    ack = items(REPLY_FIELDS, exectype="0", orderno="F0001", networkid="N1", orderqty=3, leavesqty=3,
                investoracno="9801234", symbol="ES")
    kind, function, fields, bad, order, match = io._apply_frame(frame("310", seq, ack))
    assert (kind, function, bad, match) == ("reply", "310", 0, None) and order is io._SeqData[seq]
    assert fields[:len(ack)] == ack

    # A fill whose text holds a byte that is no Big5: reported, and the quantities still apply.
    values = items(FILL_FIELDS, exectype="1", orderno="F0001", leavesqty=2, cumqty=1, matchqty=1, execid="E1",
                   investoracno="9801234", symbol="ES", brokerid="XX")
    body = join_fields(values).replace(b"XX", b"X\x80")
    kind, _, _, bad, order, match = io._apply_frame(frame("311", seq, body, encode="0"))
    assert (kind, bad) == ("fill", 1) and match.brokerid == "X\ufffd"
    assert state(order) == (2, 1, 0, "0003")
    assert io._apply_frame(frame("311", seq, body, encode="0"))[0] == "repeated fill"

    assert io._apply_frame(frame("200", seq, ["ok"], returncode="0      "))[0] == "accepted error"
    kind, _, _, _, order, _ = io._apply_frame(frame("200", seq, ["拒絕"], returncode="0000099"))
    assert kind == "error" and order.orderstatus == "中台回覆錯誤:0000099 拒絕"
    assert io._apply_frame(frame("200", "NOSUCH", ["x"], returncode="1"))[0:5:4] == ("error", None)
    assert io._apply_frame(frame("210", seq, ["x"]))[0] == "other"


def test_short_frames_change_nothing():
    io = Abroadorderio()
    _, rec = working_order(io, "F0001")
    snapshot = repr(rec)
    with pytest.raises(IndexError):
        io._apply_frame(frame("310", "", items(REPLY_FIELDS, orderno="F0001", exectype="4")[:30]))
    with pytest.raises(IndexError):
        io._apply_frame(b"0" * 20)
    with pytest.raises(ValueError):
        io._apply_frame(frame("310", b"\xff" * 10, items(REPLY_FIELDS, orderno="F0001", exectype="4")))
    assert repr(rec) == snapshot


def test_orders_from_threads_while_answers_arrive():
    """Four threads place orders while another applies their answers, each fill twice."""
    import queue
    import threading

    io = Abroadorderio()
    io.set_beginseq("T")
    sent = queue.Queue()

    def place():
        for _ in range(250):
            seq, _, _ = io.order_send(new_request(orderqty=2))
            sent.put(seq)

    def answer():
        for _ in range(1000):
            seq = sent.get(timeout=10)
            header = seq.ljust(10)
            io.parse_reply(reply(exectype="0", orderno="F" + seq, networkid="N" + seq, orderqty=2, leavesqty=2),
                           header)
            for execid, leaves, cum in (("a", 1, 1), ("a", 1, 1), ("b", 0, 2), ("b", 0, 2)):
                io.parse_match(fill(exectype="2" if leaves == 0 else "1", orderno="F" + seq,
                                    execid=seq + execid, leavesqty=leaves, cumqty=cum, matchqty=1), header)

    threads = [threading.Thread(target=place) for _ in range(4)] + [threading.Thread(target=answer)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    records = [io._ordernoData["F" + key] for key, _ in io._SeqData.items()]
    assert len(records) == 1000 and len(io._matchData) == 2000
    assert all(state(r) == (0, 2, 0, "0004") and r.rawstatus == "1222" for r in records)


def test_installing_reloaded_working_orders():
    io = Abroadorderio()
    kept = stored(io, orderno="K1", investoracno="5550001", networkid="NK1")
    old = stored(io, orderno="O1", investoracno="9801234")
    since = Abroadorderio._event_stamp()
    live = io.parse_reply(reply(exectype="0", orderno="L1", networkid="NL1", investoracno="9801234"), "")

    def row(orderno, networkid=""):
        rec = FOrderReply()
        rec.orderno, rec.networkid, rec.investoracno, rec.orderqty = orderno, networkid, "9801234", 3
        return rec

    rows = [row("R1", "NR1"), row("R2"), row("R1", "NR3"), row("", "NX")]
    count = io._install_working_orders(since, [("9801234", True, rows), ("5550001", False, None)])
    assert count == 2
    assert io._ordernoData["R1"] is rows[2] and io._NetWorkIdTable["NR1"] is rows[0]
    assert io._ordernoData["K1"] is kept and io._ordernoData["L1"] is live  # failed account, live event
    assert "O1" not in io._ordernoData and "NX" not in io._NetWorkIdTable
    assert old.orderno == "O1"


def test_damaged_frames_are_refused_or_applied_never_fatal():
    import random

    rng = random.Random(7)
    io = Abroadorderio()
    _, rec = working_order(io, "F0001")
    base = [frame("310", "AGmb80001", items(REPLY_FIELDS, exectype="5", orderno="F0001", leavesqty=2)),
            frame("311", "AGmb80001", items(FILL_FIELDS, exectype="1", orderno="F0001", execid="E1", leavesqty=2,
                                            cumqty=1))]
    for _ in range(3000):
        raw = bytearray(rng.choice(base))
        for _ in range(rng.randint(1, 6)):
            at = rng.randrange(len(raw) + 1)
            choice = rng.random()
            if choice < 0.6 and at < len(raw):
                raw[at] = rng.randrange(256)
            elif choice < 0.8:
                del raw[at:]
            else:
                raw[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 4)))
        try:
            io._apply_frame(bytes(raw))
        except (IndexError, ValueError, TypeError, OverflowError):
            pass
    assert isinstance(rec.nomatchqty, int) and io._ordernoData["F0001"] is rec
