"""Foreign order requests: constants, the request record and its renderings,
numbering, sending, and taking a failed send back."""

import pytest

from varnex.trade.abroadorderio import Abroadorderio, _mask_frame
from varnex.trade.abroadticks import FOrderReply

from tests.trade.abroadio_helpers import amend_request, new_request, working_order

A = Abroadorderio


def unrotate(frame):
    """Undoes the one-bit rotation behind the 50-byte header (independently of the library)."""
    tail = frame[50:]
    n = len(tail) * 8
    x = int.from_bytes(tail, "little")
    x = ((x << 1) & ((1 << n) - 1)) | (x >> (n - 1))
    return frame[:50] + x.to_bytes(len(tail), "little")


def test_constant_table():
    expected = {
        "START": "STAR", "ORDERING": "委託中", "ORDERINGCANCEL": "取消中", "ORDERINGDEL": "減量中",
        "ORDERINGCHANGE": "改價中", "ORDERED": "委託成功", "ORDEREDCANCEL": "刪單成功", "ORDEREDDEL": "減量成功",
        "ORDEREDCHANGE": "改價成功", "MATCHED": "完全成交", "MATCHEDPART": "部份成交", "ORDERED_CODE": "0000",
        "ORDEREDCANCEL_CODE": "0002", "ORDEREDDEL_CODE": "0001", "ORDEREDCHANGE_CODE": "0006",
        "MATCHED_CODE": "0004", "MATCHEDPART_CODE": "0003", "ERR1": "委託傳送失敗", "ERR1_CODE": "ERR1",
        "ERR3": "驗章失敗", "ERR3_CODE": "ERR3", "ERR2": "尚未開盤,委託傳送失敗", "ERR2_CODE": "ERR2",
        "ERR5": "已收盤,委託傳送失敗", "ERR5_CODE": "ERR5", "NEW_ORDER": "0", "CANCEL_ORDER": "4",
        "DELETE_ORDER": "5", "CHANGE_ORDER": "m", "ERROR_REPLY": "8", "PART_MATCH": "1", "FULL_MATCH": "2",
        "ODRSRC": "s", "ODRMEDIA": "", "ORDER_SRC": "A", "INFOR_SRC": "999"}
    assert {k: getattr(A, k) for k in expected} == expected
    assert A().NEW_ORDER == "0" and A().Send210 is A.Send210


def test_default_request_renderings():
    r = A.Send210()
    body = A.convert_to_bytes(r)
    assert body == (b"\x01" * 19 + b"0\x010\x010\x01" + b"\x01" * 3 + b"s\x01\x01A\x01999\x01" + b"\x01" * 4
                    + b"N\x01" + b"\x01" * 4 + b"0\x01\x01")
    assert len(body) == 50 and body.count(b"\x01") == 40
    text = A.convert_to_str(r)
    assert len(text) == 48 and text.startswith(" " * 19) and text.endswith("0  ")
    assert text.split() == ["0", "0", "0", "s", "A", "999", "N", "0"]


@pytest.mark.parametrize("price, shown", [(100, "100"), (100.0, "100.0"), ("100", "100"), (21614.75, "21614.75"),
                                          (1e16, "1e+16"), (0.00001, "1e-05")])
def test_text_form_of_numbers(price, shown):
    assert A.convert_to_bytes(new_request(price=price)).split(b"\x01")[19] == shown.encode()


def test_renderings_of_texts_and_signatures():
    r = new_request(note="備註")
    plain = A.convert_to_bytes(new_request())
    assert len(A.convert_to_bytes(r)) == len(plain) + 6
    assert len(A.convert_to_str(r)) == len(A.convert_to_str(new_request())) + 2
    r.id = "New"
    signed = A.convert_to_str(r)
    r.oridata, r.signdata = signed, "SIG"
    assert A.convert_to_str(r) == signed and b"SIG\x01" in A.convert_to_bytes(r)
    assert A.Send210().pricebase == "" and A.convert_to_bytes(new_request(pricebase=0)).split(b"\x01")[30] == b"0"
    with pytest.raises(AttributeError):
        A.convert_to_bytes(object())


def test_numbering():
    io = A()
    assert io.getseq() == "0001"
    io.set_beginseq("  AGmb8 ")
    assert [io.getseq(), io.getseq()] == ["AGmb80001", "AGmb80002"]
    io.set_beginseq("   ")
    assert io.getseq() == "AGmb80003"
    io.set_beginseq("BHnc9")
    assert io.getseq() == "BHnc90001"
    # A begin-sequence given again goes on past the numbers handed out behind it.
    io.set_beginseq("AGmb8")
    assert io.getseq() == "AGmb80004"


def test_request_number_too_long_for_the_header_is_refused():
    io = A()
    io.set_beginseq("AGmb8")
    for _ in range(99998):
        io.getseq()
    seq, _, plain = io.order_send(new_request())
    assert seq == "AGmb899999" and plain[10:20] == b"AGmb899999"
    with pytest.raises(ValueError, match="10"):
        io.order_send(new_request())
    assert len(io._SeqData) == 1  # nothing recorded for the refused one


def test_new_order_record_and_frame():
    io = A()
    io.set_beginseq("AGmb8")
    r = new_request(price=5000.25, stopprice=4990, orderqty=3, note="n1", productkind="9", odrsrc="x")
    seq, frame, plain = io.order_send(r)
    assert seq == "AGmb80001"
    assert plain[0:1] == b"0" and plain[10:20] == b"AGmb80001 " and plain[20:23] == b"210"
    assert plain[33:34] == b"1" and int.from_bytes(plain[48:50], "big") == len(plain) - 51
    assert plain[50:-1] == A.convert_to_bytes(r) and plain[-1:] == b"\n"
    assert frame[:50] == plain[:50] and unrotate(frame) == plain
    rec = io._SeqData[seq]
    assert isinstance(rec, FOrderReply)
    assert (rec.seq, rec.statuscode, rec.orderstatus, rec.rawstatus) == (seq, "STAR", "委託中", "1")
    assert (rec.price, rec.stopprice, rec.orderqty, rec.pricebase) == (5000.25, 4990, 3, 0)
    assert (rec.productkind, rec.note, rec.odrsrc, rec.networkid) == ("1", "n1", "", "")
    assert (rec.nomatchqty, rec.matchqty, rec.delqty) == (0, 0, 0)
    assert len(rec.tradedate) == 8 and len(rec.ordertime) == 8 and len(rec.mdate) == 19
    assert len(io._ordernoData) == 0 and len(io._NewSeqData) == 0


@pytest.mark.parametrize("symbol2, putorcall, putorcall2, kind", [
    ("", "F", "", "1"), ("", "", "", "2"), ("", "C", "F", "2"),
    ("NQ", "F", "C", "3"), ("NQ", "C", "F", "4"), ("NQ", "P", "P", "4")])
def test_product_kind_of_the_record(symbol2, putorcall, putorcall2, kind):
    io = A()
    seq, _, _ = io.order_send(new_request(symbol2=symbol2, putorcall=putorcall, putorcall2=putorcall2))
    assert io._SeqData[seq].productkind == kind


def test_amendments_mark_the_working_order():
    io = A()
    _, rec = working_order(io, "F0001")
    rec.rawstatus = "122"
    seq, _, _ = io.order_send(amend_request("5", "F0001", orderqty=1, note="cut"))
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus, rec.note) == ("0001", "減量中", "122", "cut")
    assert (rec.nomatchqty, rec.orderqty) == (3, 3)
    assert io._NewSeqData[seq] is rec
    seq2, _, _ = io.order_send(amend_request("4", "F0001"))
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus) == ("0002", "取消中", "1")
    seq3, _, _ = io.order_send(amend_request("4", "F0001"))
    assert io._NewSeqData[seq2] is rec and io._NewSeqData[seq3] is rec
    for kind in ("m", "M"):
        io.order_send(amend_request(kind, "F0001", price=5100, ordertype="1", ordercondition="3"))
        assert (rec.statuscode, rec.orderstatus, rec.rawstatus) == ("0006", "改價中", "1")
        assert (rec.price, rec.ordertype, rec.ordercondition) == (5100, "1", "3")


@pytest.mark.parametrize("kind", ["8", "1", ""])
def test_other_kinds_record_nothing_but_use_a_number(kind):
    io = A()
    seq, frame, _ = io.order_send(amend_request(kind, "F0001"))
    assert seq == "0001" and frame
    assert len(io._SeqData) == len(io._NewSeqData) == 0


def test_amendment_of_an_unknown_order():
    io = A()
    _, rec = working_order(io, "F0001")
    before = repr(rec)
    with pytest.raises(KeyError):
        io.order_send(amend_request("4", "F9999"))
    assert repr(rec) == before and len(io._NewSeqData) == 0


def test_failed_send_leaves_no_trace():
    io = A()
    seq, _, _, ticket = io._order_send(new_request())
    io._revert_send(ticket)
    assert seq not in io._SeqData

    _, rec = working_order(io, "F0001")
    before = (rec.statuscode, rec.orderstatus, rec.rawstatus, rec.price, rec.ordertype, rec.ordercondition,
              rec.note)
    seq, _, _, ticket = io._order_send(amend_request("m", "F0001", price=5200, ordertype="1", ordercondition="3",
                                                     note="x"))
    assert rec.price == 5200
    io._revert_send(ticket)
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus, rec.price, rec.ordertype, rec.ordercondition,
            rec.note) == before
    assert seq not in io._NewSeqData


def test_masked_request_frame():
    io = A()
    r = new_request(id="New", oridata="secret text", signdata="SIGNATURE")
    _, _, plain = io.order_send(r)
    masked = _mask_frame(plain)
    assert b"secret" not in masked and b"SIGNATURE" not in masked and b"\x01New\x01" in masked
    assert masked.count(b"****") == 2 and masked[:50] == plain[:50]
    _, _, unsigned = io.order_send(new_request())
    assert _mask_frame(unsigned) == unsigned


def test_reply_records_from_fields():
    fields = [""] * 43
    fields[22], fields[24], fields[13], fields[4] = "21,614.7500000", "2", "0.0000000", " F0001 "
    r = A.Response310(fields)
    assert (r.price, r.orderqty, r.strikeprice, r.orderno) == (21614.75, 2, "0.0000000", " F0001 ")
    for text, qty in [("", 0), (" 3 ", 3), ("2.0", 0), ("1,000", 0)]:
        fields[24] = text
        assert A.Response310(fields).orderqty == qty
    fields[22] = ""
    assert repr(A.Response310(fields).price) == "0"
    with pytest.raises(IndexError):
        A.Response310(fields[:41])
    with pytest.raises(TypeError):
        A.Response310(tuple(fields))
    m = [""] * 33
    m[29], m[23] = "E1", "2"
    f = A.Response311(data=m)
    assert (f.execid, f.matchqty) == ("E1", 2)
