"""Request records, their two encodings, request numbering and order sending."""
import datetime
import threading

import pytest

from varnex.trade.homeorderio import Homeorderio, _mask_frame
from varnex.trade.hometicks import DOrderReply

from tests.trade.orderio_helpers import amend_request, fill, new_request, reply, working_order


def rotate_right(frame):
    """Undoes the one-bit rotation behind the 50-byte header (written here from the wire rule)."""
    tail = frame[50:]
    bits = int.from_bytes(tail, "little")
    n = len(tail) * 8
    bits = ((bits << 1) | (bits >> (n - 1))) & ((1 << n) - 1)
    return frame[:50] + bits.to_bytes(len(tail), "little")


# ---- encodings -------------------------------------------------------------------

def test_fresh_request_body_and_signed_text():
    r = Homeorderio.Send200()
    assert Homeorderio.convert_to_bytes(r) == bytes.fromhex(
        "01 01 01 01 01 01 01 01 01 30 01 30 01 01 01 01 73 01 01 41 01 39 39 39 01 01 01 01 01 4E 01 01 01 01 01"
        " 30 01 01")
    assert Homeorderio.convert_to_str(r) == " " * 9 + "0 0" + " " * 4 + "s  A 999" + " " * 5 + "N   0  "
    assert Homeorderio.Send200.__qualname__ == "Homeorderio.Send200"


@pytest.mark.parametrize("price,text", [
    (18000, "18000"), (18000.0, "18000.0"), (17500.5, "17500.5"), (0.0001, "0.0001"), (1e-05, "1e-05"),
    (1e16, "1e+16"), (1e15, "1000000000000000.0"), (-2.5, "-2.5"), (True, "True"), (None, "None"),
    ("18,000", "18,000"),
])
def test_field_text_forms_match_in_body_and_signed_text(price, text):
    r = Homeorderio.Send200()
    r.price = price
    assert Homeorderio.convert_to_bytes(r).split(b"\x01")[9] == text.encode()
    assert Homeorderio.convert_to_str(r).split(" ")[9] == text


def test_float_prices_are_written_as_the_interpreter_writes_them():
    # Prices with a few decimals take a short way to their text; it must agree
    # with repr everywhere, at the edges of that way and beyond them.
    import random
    rnd = random.Random(20261217)
    prices = [4.35, 2.675, 0.1 + 0.2, 1 / 3, 5000.25, -17500.5, 999999999.999999, 1e9, 0.0001, 0.00012,
              9.999999e-05, 123.4567891, 1e-06, 0.5]
    for _ in range(3000):
        prices.append(rnd.randrange(-10**12, 10**12) / 10**rnd.randrange(0, 9))
        prices.append(rnd.uniform(-1e9, 1e9))
        prices.append(rnd.random())
    r = Homeorderio.Send200()
    for price in prices:
        r.price = price
        assert Homeorderio.convert_to_bytes(r).split(b"\x01")[9] == repr(price).encode(), price


def test_body_writes_values_unchanged_in_utf8():
    r = new_request(note="備註 a\x01b")
    body = Homeorderio.convert_to_bytes(r)
    assert body.endswith("備註 a\x01b".encode() + b"\x01\x010\x01demo\x01")
    assert Homeorderio.convert_to_str(r).endswith("備註 a\x01b  0 demo ")


def test_signed_text_leaves_out_signed_fields_and_reads_only_its_own():
    class Bare:  # no oridata/signdata at all
        pass
    bare = Bare()
    full = new_request(id="A123456789", oridata="x", signdata="y")
    for name in ("exectype orderno productkind brokerid investoracno subact productid bs ordertype price orderqty "
                 "ordercondition opencloseflag ae odrsrc odrmedia order_src infor_src device flowgroup tradedate ip "
                 "id note op aeflag loginid").split():
        setattr(bare, name, getattr(full, name))
    assert Homeorderio.convert_to_str(bare) == Homeorderio.convert_to_str(full)
    with pytest.raises(AttributeError, match="oridata"):
        Homeorderio.convert_to_bytes(bare)


def test_request_defaults_follow_the_class_constants():
    r = Homeorderio.Send200()
    assert (r.odrsrc, r.odrmedia, r.order_src, r.infor_src, r.id, r.aeflag, r.price, r.orderqty) == \
        ("s", "", "A", "999", "N", "0", 0, 0)
    assert r != Homeorderio.Send200()  # a plain record: identity only


# ---- numbering -------------------------------------------------------------------

def test_numbering():
    io = Homeorderio()
    assert io.getseq() == "0001"
    io.set_beginseq("  AGmb8 ")
    assert [io.getseq(), io.getseq()] == ["AGmb80001", "AGmb80002"]
    io.set_beginseq("   ")
    io.set_beginseq("")
    assert io.getseq() == "AGmb80003"
    for _ in range(9996):
        io.getseq()
    assert io.getseq() == "AGmb810000"
    # A begin-sequence given again goes on past the numbers handed out behind it.
    io.set_beginseq("AGmb8")
    assert io.getseq() == "AGmb810001"
    io.set_beginseq("Zz001")
    assert io.getseq() == "Zz0010001"
    io.set_beginseq("AGmb8")
    assert (io.getseq(), io._order_current_serial) == ("AGmb810002", 10002)
    with pytest.raises(TypeError, match="Argument 'seq' has incorrect type"):
        io.set_beginseq(None)


def test_a_new_begin_sequence_never_joins_an_old_counter():
    io = Homeorderio()
    stop = threading.Event()
    drawn = []

    def draw():
        while not stop.is_set():
            drawn.append(io.getseq())

    t = threading.Thread(target=draw)
    t.start()
    for i in range(200):
        io.set_beginseq(f"P{i:04d}")
    stop.set()
    t.join()
    by_prefix = {}
    for s in drawn:
        if s.startswith("P"):
            by_prefix.setdefault(s[:5], []).append(int(s[5:]))
    for prefix, numbers in by_prefix.items():
        assert numbers == list(range(1, len(numbers) + 1)), prefix


# ---- order sending -----------------------------------------------------------------

def test_new_order_is_numbered_recorded_and_framed():
    io = Homeorderio()
    io.set_beginseq("AGmb8")
    before = datetime.date.today().strftime("%Y%m%d")
    seq, frame, plain = io.order_send(new_request(tradedate="19990101", note="n1"))
    after = datetime.date.today().strftime("%Y%m%d")
    assert seq == "AGmb80001"
    rec = io._SeqData[seq]
    assert isinstance(rec, DOrderReply) and seq not in io._ordernoData and len(io._ordernoData) == 0
    assert (rec.seq, rec.statuscode, rec.orderstatus, rec.rawstatus) == (seq, "STAR", "委託中", "1")
    assert (rec.price, rec.orderqty, rec.matchqty, rec.nomatchqty, rec.delqty) == (18000, 5, 0, 0, 0)
    assert (rec.investoracno, rec.productid, rec.note, rec.loginid, rec.networkid) == \
        ("9801234", "TXFL6", "n1", "demo", "")
    assert rec.tradedate in (before, after)  # (a midnight may pass in between)
    datetime.datetime.strptime(rec.mdate, "%Y-%m-%d %H:%M:%S")
    datetime.datetime.strptime(rec.ordertime, "%H:%M:%S")
    # the frame: plain header, the seq padded, function 200, rotated body
    body = Homeorderio.convert_to_bytes(new_request(tradedate="19990101", note="n1"))
    assert plain[0] == 0x30 and plain[10:20] == b"AGmb80001 " and plain[20:23] == b"200"
    assert plain[23:34] == b"API0000000" + b"1" and plain[48:50] == len(body).to_bytes(2, "big")
    assert plain[50:-1] == body and plain[-1] == 0x0A
    assert frame[:50] == plain[:50] and rotate_right(frame) == plain


def test_two_new_orders_get_two_records():
    io = Homeorderio()
    s1, _, _ = io.order_send(new_request())
    s2, _, _ = io.order_send(new_request())
    assert (s1, s2) == ("0001", "0002")
    assert io._SeqData[s1] is not io._SeqData[s2] and len(io._ordernoData) == 0


@pytest.mark.parametrize("trail,kind,after", [
    ("12", "4", "12"), ("12", "m", "12"), ("12", "M", "12"), ("1", "4", "1"), ("14e2", "4", "12"),
    ("123", "5", "123"), ("14e", "5", "14e"),
])
def test_amendment_keeps_the_acknowledged_mark(trail, kind, after):
    io = Homeorderio()
    _, rec = working_order(io, rawstatus=trail)
    io.order_send(amend_request(kind, "A0001", price=18100, ordertype="M", ordercondition="I", note="chg"))
    assert rec.rawstatus == after
    assert rec.note == "chg"


@pytest.mark.parametrize("kind,code,text,price", [
    ("4", "0002", "取消中", 18000), ("5", "STAR", "減量中", 18000), ("m", "0006", "改價中", 18100),
    ("M", "0006", "改價中", 18100),
])
def test_amendment_marks_the_order_in_progress(kind, code, text, price):
    io = Homeorderio()
    _, rec = working_order(io)
    seq, _, _ = io.order_send(amend_request(kind, "A0001", price=18100, orderqty=2))
    assert (rec.statuscode, rec.orderstatus, rec.price) == (code, text, price)
    assert io._NewSeqData[seq] is rec is io._ordernoData["A0001"]
    assert (rec.orderqty, rec.nomatchqty) == (5, 5)  # a reduction travels in the request only


def test_three_amendments_lead_to_one_record():
    io = Homeorderio()
    _, rec = working_order(io)
    seqs = [io.order_send(amend_request(k, "A0001"))[0] for k in ("4", "5", "m")]
    assert all(io._NewSeqData[s] is rec for s in seqs)


def test_other_request_kinds_are_numbered_without_a_record():
    io = Homeorderio()
    seq, frame, plain = io.order_send(amend_request("8", "A0001"))
    assert seq == "0001" and plain[10:14] == b"0001"
    assert len(io._SeqData) == len(io._NewSeqData) == 0


def test_amending_an_unknown_order_changes_nothing():
    io = Homeorderio()
    with pytest.raises(KeyError, match="NOPE"):
        io.order_send(amend_request("4", "NOPE"))
    assert len(io._NewSeqData) == 0


def test_failed_send_of_a_new_order_leaves_no_record():
    io = Homeorderio()
    seq, _, _, ticket = io._order_send(new_request())
    io._revert_send(ticket)
    assert seq not in io._SeqData


def test_failed_send_of_an_amendment_restores_the_order():
    io = Homeorderio()
    _, rec = working_order(io, note="orig")
    before = repr(rec)
    seq, _, _, ticket = io._order_send(amend_request("m", "A0001", price=17000, ordertype="M",
                                                     ordercondition="I", note="chg"))
    io._revert_send(ticket)
    assert repr(rec) == before and seq not in io._NewSeqData
    # an error answer for the withdrawn request finds nothing
    assert io.parse_error("0000012", "x", seq) is None


def test_failed_send_keeps_what_a_fill_did_meanwhile():
    io = Homeorderio()
    seq0, rec = working_order(io)
    _, _, _, ticket = io._order_send(amend_request("4", "A0001"))
    io.parse_match(fill(orderno="A0001", execid="X1", matchqty=2, leavesqty=3, cumqty=2), seq0)
    io._revert_send(ticket)
    assert (rec.statuscode, rec.orderstatus, rec.matchqty) == ("0003", "部份成交", 2)
    assert rec.rawstatus == "124"


def test_log_form_of_a_signed_request_masks_identity_and_signature():
    io = Homeorderio()
    signed = new_request(id="A123456789", oridata="0  1 A123456789 ", signdata="MIIBsig==")
    _, _, plain = io.order_send(signed)
    masked = _mask_frame(plain)
    for secret in (b"A123456789", b"MIIBsig=="):
        assert secret in plain and secret not in masked
    assert masked[:50] == plain[:50] and masked[50:].count(b"\x01") == 29
    _, _, unsigned = io.order_send(new_request())
    assert _mask_frame(unsigned) == unsigned
