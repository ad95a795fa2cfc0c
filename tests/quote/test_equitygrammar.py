"""The stock quote stream's grammar: what one frame yields, as the decoder reads it."""
import struct

import pytest

from varnex.quote.equityticks import _decode_frame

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


def test_a_bad_part_stops_the_frame_after_the_parts_before_it():
    # The test entry builds every part; the first failure ends the frame.
    with pytest.raises(ValueError):
        _decode_frame(frame(REAL, INDEX + "|10\x01IX0001\x011\x01x|" + INDEX))


def test_a_real_time_part_without_fields_is_skipped():
    assert kinds(frame(REAL, "6|" + INDEX + "|27")) == [(False, "10")]
