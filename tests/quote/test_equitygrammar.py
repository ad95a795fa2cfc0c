"""The stock quote stream's grammar: what one frame yields, as the decoder reads it."""
import struct

import pytest

from varnex.quote.equityticks import _decode_frame

from tests.quote.feedhelpers import Lines

REPLY, REAL = 0xA7, 0xA8
INDEX = "10\x01IX0001\x01133000\x0117000.5"
TICK27 = "27\x016488\x01133000\x01 \x010\x01100\x01250.5\x011" + "\x0110\x015" * 10


def frame(head, body, encoding="cp950"):
    if isinstance(body, str):
        body = body.encode(encoding)
    return bytes([head]) + b" " * 47 + struct.pack(">H", len(body)) + body + b"\xaa"


def kinds(data):
    return [(reply, code) for reply, code, _ in _decode_frame(data)]


@pytest.mark.parametrize("head,body,want", [
    # every part is read, in order; the OTC codes are their own kinds
    (REAL, INDEX + "|" + TICK27 + "|33\x01IX0043\x011\x012", [(False, "10"), (False, "27"), (False, "33")]),
    (REPLY, INDEX + "|" + INDEX, [(True, "10"), (True, "10")]),
    # empty bodies, empty parts, codes that name nothing: skipped
    (REAL, "", []),
    (REPLY, "", []),
    (REAL, "|" + INDEX + "|", [(False, "10")]),
    (REAL, "3\x01a|24\x01a|\x01a| 6\x01a|06\x01a|6", []),
    (REPLY, "3\x01a|24\x01a|\x01a| 6\x01a|06\x01a", []),
    # more fields than the record takes
    (REAL, INDEX + "\x01extra\x01more", [(False, "10")]),
    # a head that carries no records
    (0xA3, INDEX, []),
])
def test_parts_of_a_frame(head, body, want):
    assert kinds(frame(head, body)) == want


def test_a_frame_of_the_header_alone_yields_nothing():
    assert _decode_frame(bytes([REAL]) + b" " * 49) == []


def test_a_second_byte_0x7c_never_cuts_a_part():
    # 弋 is a4 7c: its second byte is "|" in ASCII.
    name = "弋宏碁"
    assert "弋".encode("cp950") == b"\xa4|"
    body = "1\x012330\x01" + name + "\x01" + "\x01".join(str(i) for i in range(16))
    [(_, code, rec)] = _decode_frame(frame(REPLY, body))
    assert (code, rec.stock_code, rec.product_name, rec.trading_currency_code) == ("1", "2330", name, "15")


@pytest.mark.parametrize("data,error,text", [
    (b"\xa8" * 49, RuntimeError, "unpack requires a buffer of 50 bytes"),
    (frame(REAL, INDEX.encode() + b"\xff1"), RuntimeError,
     "'cp950' codec can't decode byte 0xff in position 24: illegal multibyte sequence"),
    (frame(REPLY, b"12\x01xxx\xa1"), RuntimeError,                                 # a lead byte at the end
     "'cp950' codec can't decode byte 0xa1 in position 6: incomplete multibyte sequence"),
    (frame(REPLY, "6"), IndexError, "quote field 0 is missing"),                  # format code alone
    (frame(REAL, "6\x012330\x011\x012"), IndexError, "quote field 3 is missing"),  # too few fields
    (frame(REAL, "10\x01IX0001\x011\x01abc"), ValueError, "could not convert string to float: 'abc'"),
])
def test_faults_of_a_frame(data, error, text):
    with pytest.raises(error) as err:
        _decode_frame(data)
    if text:
        assert text in str(err.value)


def test_a_fault_near_the_end_of_a_body_is_found_where_the_host_codec_finds_it():
    # The body check takes its last bytes in one load that ends with the body
    # (with or without a character from 0x80 before them).
    for lead in (b"", "宏".encode("cp950")):
        for size in (16, 17, 31, 40):
            for at in range(size - 16, size):
                body = bytearray((lead + INDEX.encode() + b"\x01" + b"7" * size)[:size])
                body[at] = 0xFF
                with pytest.raises(UnicodeDecodeError) as host:
                    bytes(body).decode("cp950")
                with pytest.raises(RuntimeError) as err:
                    _decode_frame(frame(REAL, bytes(body)))
                assert f"in position {host.value.start}:" in str(err.value)


def test_a_bad_part_stops_the_frame_after_the_parts_before_it():
    # The test entry builds every part; the first failure ends the frame.
    with pytest.raises(ValueError):
        _decode_frame(frame(REAL, INDEX + "|10\x01IX0001\x011\x01x|" + INDEX))


def test_a_real_time_part_without_fields_is_skipped():
    assert kinds(frame(REAL, "6|" + INDEX + "|27")) == [(False, "10")]


# ---- the client's real-time path: parts cut as CP950, records as the host codec reads them ----

TICK_FIELDS = ["stock_code", "match_time", "limit_up_down_note", "status_note", "cumulative_volume", "trade_price",
               "trade_volume"] + [f"best_{side}_{what}_{k}" for side in ("bid", "ask") for k in range(1, 6)
                                  for what in ("price", "volume")]


def tick(code, note, n=1):
    """The 27 texts of a tick ("6") and the values a record must show for them."""
    texts = [code, "091500123456", " ", note, str(1000 + n), f"{500 + n}.5", str(n)]
    for level in range(10):
        texts += [f"{499 - level}.{level}", str(10 + level)]
    values = texts[:4] + [int(texts[4]), float(texts[5]), int(texts[6])]
    values += [float(t) if i % 2 == 0 else int(t) for i, t in enumerate(texts[7:])]
    return texts, values


def reference(body):
    """The ticks of a real-time body as the host's own codec reads it."""
    out = []
    for part in body.decode("cp950").split("|"):
        f = part.split("\x01")
        if f[0] == "6" and len(f) > 1:
            out.append(f[1:])
    return out


# Names whose second byte is "|" (四 a5 7c, 弋 a4 7c) at the start and end of a
# field, of a part and of the body; an extension pair (碁 f9 d6); ASCII alone.
NOTES = ["四維航", "弋", "宏碁四", "弋弋", "a四b", " ", ""]


@pytest.mark.parametrize("order", [0, 1, 2])
def test_the_client_cuts_cp950_parts_as_the_host_codec(order):
    from varnex.quote.equityfeed import Equityfeed
    got = []
    feed = Equityfeed()
    feed.on_tick_data = got.append
    notes = NOTES[order:] + NOTES[:order]
    parts, want = [], []
    for n, note in enumerate(notes):
        texts, values = tick(f"{2330 + n}", note, n)
        parts.append("6\x01" + "\x01".join(texts))
        want.append(values)
    # the last part (basic data) ends in a name: the END byte follows a second byte 0x7C
    base = []
    feed.on_base_data = base.append
    body = ("|".join(parts) + "|1\x012330" + "\x01x" * 16 + "\x01四").encode("cp950")
    feed._wirelink_on_message(frame(REAL, body))
    assert len(got) == len(parts) == len(reference(body))
    for rec, values, ref in zip(got, want, reference(body)):
        assert [getattr(rec, f) for f in TICK_FIELDS] == values
        assert [rec.stock_code, rec.match_time, rec.limit_up_down_note, rec.status_note] == ref[:4]
    assert [(b.stock_code, b.trading_currency_code) for b in base] == [("2330", "四")]


def test_fields_read_late_and_records_compared_whole():
    # The book levels are made on first read: a record read field by field,
    # one compared whole and one shown as text agree with each other.
    from varnex.quote.equityfeed import Equityfeed
    got = []
    feed = Equityfeed()
    feed.on_tick_data = got.append
    texts, values = tick("2353", "宏碁", 7)
    data = frame(REAL, ("6\x01" + "\x01".join(texts)).encode("cp950"))
    feed._wirelink_on_message(data)
    feed._wirelink_on_message(data)
    a, b = got
    assert a == b and repr(a) == repr(b)
    assert [getattr(a, f) for f in TICK_FIELDS] == values
    assert repr(b).startswith("TickData(stock_code='2353', match_time='091500123456'")


def read_both_ways(data):
    """The record of a one-tick real-time frame as the grammar reads it and as
    the client's own path reads it (the two must agree), or ValueError."""
    from varnex.quote.equityfeed import Equityfeed
    feed = Equityfeed()
    got, errors = [], []
    feed.on_tick_data = got.append
    feed.on_error = errors.append
    feed.logger = Lines()
    feed._wirelink_on_message(data)
    try:
        [(_, _, rec)] = _decode_frame(data)
    except ValueError:
        assert (got, len(errors)) == ([], 1)
        raise
    assert (len(got), errors) == (1, []) and got[0] == rec
    return rec


# Texts of a book level (a price and a volume made on first read): each reads as
# float() and int() read it, or fails the frame at once as they fail.
NUMBER_TEXTS = ["1", "1.", ".5", "12.50", "0012", "1234567890.12345", "1234567890.123456", "123456789012345678",
                "1234567890123456789", "1e5", " 1", "1,5", ".", "", "1..2", "-1", "+2", "１２", "1_0"]


@pytest.mark.parametrize("text", NUMBER_TEXTS)
def test_book_levels_read_as_the_interpreter_reads_them(text):
    texts, _ = tick("2330", "台積電")
    # the first and the last price and volume of the book
    for position, convert in ((7, float), (8, int), (25, float), (26, int)):
        fields = list(texts)
        fields[position] = text
        data = frame(REAL, ("6\x01" + "\x01".join(fields)).encode("cp950"))
        try:
            want = convert(text)
        except ValueError:
            with pytest.raises(ValueError):
                read_both_ways(data)
            continue
        got = getattr(read_both_ways(data), TICK_FIELDS[position])
        assert (type(got), got) == (type(want), want)


# Books of every width the record checks in one pass (up to 128 and 256 bytes)
# or field by field (longer), each whole and with one fault at each of its
# last places (the far end of the bit maps).
@pytest.mark.parametrize("price,volume", [("311.70", "20"), ("1234567.125", "12345678"),
                                          ("12345678.123456", "123456789012345")])
@pytest.mark.parametrize("fault", [None, (25, "1.2.3"), (26, "1.0"), (25, "."), (26, "1 2")])
def test_books_of_every_width(price, volume, fault):
    texts, _ = tick("2330", "台積電")
    texts[7:] = [price, volume] * 10
    if fault:
        texts[fault[0]] = fault[1]
    data = frame(REAL, ("6\x01" + "\x01".join(texts)).encode("cp950"))
    if fault:
        with pytest.raises(ValueError):
            read_both_ways(data)
        return
    rec = read_both_ways(data)
    assert [getattr(rec, f) for f in TICK_FIELDS[7:]] == [float(price), int(volume)] * 10
