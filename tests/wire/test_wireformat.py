"""Frame builders of the three header dialects, byte for byte."""
import datetime
import re
import struct

import pytest

from varnex.core import wireformat, wirelink
from varnex.core.wireformat import EquityfeedSpec, QuoteSpec, Raw, Server, ServiceSpec

B = b" "  # the blank that pads every text field


def stamp(frame):
    """The 9-digit time stamp of a frame, checked for its form."""
    t = frame[1:10]
    assert re.fullmatch(rb"\d{9}", t), t
    hh, mm, ss, ms = int(t[0:2]), int(t[2:4]), int(t[4:6]), int(t[6:9])
    assert hh < 24 and mm < 60 and ss < 60 and ms < 1000
    return t


def as_ms(t):
    return ((int(t[0:2]) * 60 + int(t[2:4])) * 60 + int(t[4:6])) * 1000 + int(t[6:9])


# ---- Raw ----------------------------------------------------------------------------


def test_raw_constants_and_their_order():
    names = [n for n in vars(Raw) if n.isupper()]
    assert names == ["HEADER_LENGTH", "END_LENGTH", "HEAD_CONNECTING", "HEAD_CONNECTED", "HEAD_ALIVE",
                     "HEAD_MSG", "HEAD_VIPMSG", "END"]
    assert (Raw.HEADER_LENGTH, Raw.END_LENGTH) == (50, 1)
    assert (Raw.HEAD_CONNECTING, Raw.HEAD_CONNECTED, Raw.HEAD_ALIVE, Raw.HEAD_MSG) == (b"\x01", b"\x02", b"\x13", b"\x11")
    assert Raw.HEAD_VIPMSG == b"0" and Raw.HEAD_VIPMSG != b"\x00"
    assert Raw.END == b"\n"


@pytest.mark.parametrize("hi_lo, n", [(b"\x01\x2c", 300), (b"\x00\x00", 0), (b"\xff\xff", 65535), (b"\x2c\x01", 11265)])
def test_get_body_len_reads_bytes_48_and_49_most_significant_first(hi_lo, n):
    assert Raw.get_body_len(b"\x30" + b"x" * 47 + hi_lo) == n
    # whatever follows the header (the next frame of a receive buffer) is ignored
    assert Raw.get_body_len(b"\x30" + b"x" * 47 + hi_lo + b"\x13" * 80) == n
    assert Raw.get_body_len(bytearray(b"x" * 48 + hi_lo)) == n


def test_get_body_len_needs_a_whole_header():
    with pytest.raises(IndexError):
        Raw.get_body_len(b"x" * 49)


def test_message_time_is_local_time_cut_to_milliseconds():
    def now_ms():
        t = datetime.datetime.now()
        return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.microsecond // 1000

    before = now_ms()
    frames = [ServiceSpec.alive(), QuoteSpec.alive("API"), EquityfeedSpec.alive("API")]
    after = now_ms()
    for f in frames:
        assert before <= as_ms(stamp(f)) <= after or after < before  # (a midnight in between)


# ---- ServiceSpec --------------------------------------------------------------------


def test_service_constants():
    assert (ServiceSpec.HOMEDEAL_ORDER, ServiceSpec.HOMEDEAL_RERLY, ServiceSpec.HOMEDEAL_MATCH) == ("200", "300", "301")
    assert (ServiceSpec.ABROADDEAL_ORDER, ServiceSpec.ABROADDEAL_RERLY, ServiceSpec.ABROADDEAL_MATCH) == ("210", "310", "311")
    assert ServiceSpec.HEADER_FORMAT == "c9s10s3s3s7sc14sh" and ServiceSpec.SYSTEMCODE == "API"
    assert struct.calcsize("=" + ServiceSpec.HEADER_FORMAT) == 50


def test_service_alive_frame():
    f = ServiceSpec.alive()
    t = stamp(f)
    assert f == b"\x13" + t + t + B + B * 3 + b"API" + b"0000000" + b"0" + B * 14 + b"\x00\x00" + b"\n"
    assert len(f) == 51
    h = ServiceSpec.Header(*struct.unpack("=" + ServiceSpec.HEADER_FORMAT, f[:50]))
    assert (h.encode, h.function, h.systemcode, h.head) == (b"0", b"   ", b"API", b"\x13")


def test_service_connecting_rotates_everything_behind_the_header():
    f = ServiceSpec.connecting(b"")
    t = stamp(f)
    header = b"\x01" + t + b"0" + B * 9 + B * 3 + b"API" + b"0000000" + b"1" + B * 14
    assert f == header + b"\x00\x00" + b"\x05"  # the END byte 0x0A goes out rotated

    f = ServiceSpec.connecting(b"A1234567")
    assert len(f) == 59
    assert f == b"\x01" + stamp(f) + f[10:48] + b"\x00\x08" + b"\xa0\x18\x99\x19\x9a\x1a\x9b\x1b\x85"
    assert f[10:48] == header[10:]


def test_service_msg_pair():
    rotated, plain = ServiceSpec.msg("SU1", b"123", b"abc")
    t = stamp(plain)
    header = b"0" + t + b"123" + B * 7 + b"SU1" + b"API" + b"0000000" + b"1" + B * 14 + b"\x00\x03"
    assert plain == header + b"abc\n"
    assert rotated == header + b"0\xb11\x85"


@pytest.mark.parametrize("function, stored", [("2", b"2  "), ("2000", b"200"), ("SU1", b"SU1"), ("台", "台".encode())])
def test_service_msg_function_field(function, stored):
    _, plain = ServiceSpec.msg(function, b"1", b"")
    assert plain[20:23] == stored


@pytest.mark.parametrize("seq, stored", [(b"123456789", b"123456789 "), (b"123456789012", b"1234567890"), (b"", B * 10)])
def test_service_msg_seq_field(seq, stored):
    rotated, plain = ServiceSpec.msg("200", seq, b"body")
    assert plain[10:20] == stored and len(plain) == 55
    assert rotated[:50] == plain[:50] and len(rotated) == len(plain)


def test_service_msg_empty_and_largest_bodies():
    rotated, plain = ServiceSpec.msg("200", b"1", b"")
    assert len(rotated) == len(plain) == 51 and plain[-1:] == b"\n"
    rotated, plain = ServiceSpec.msg("200", b"1", b"\x00" * 65535)
    assert len(plain) == 65586 and plain[48:50] == b"\xff\xff"
    with pytest.raises(OverflowError):
        ServiceSpec.msg("200", b"1", b"\x00" * 65536)
    with pytest.raises(OverflowError):
        ServiceSpec.connecting(b"u" * 65536)


def test_service_header_record():
    values = (b"\x13", b"1" * 9, b"2" * 10, b"   ", b"API", b"0000000", b"0", B * 14, 0)
    h = ServiceSpec.Header(*values)
    names = ["head", "messagetime", "seq", "function", "systemcode", "returnCode", "encode", "data", "length"]
    assert h == ServiceSpec.Header(**dict(zip(names, values)))
    assert h == ServiceSpec.Header(*values) and h != ServiceSpec.Header(*values[:-1], 1)
    assert repr(h).startswith("ServiceSpec.Header(head=b'\\x13', messagetime=b'111111111', seq=")
    with pytest.raises(TypeError):
        hash(h)
    with pytest.raises(TypeError):
        ServiceSpec.Header(*values[:-1])


# ---- QuoteSpec ----------------------------------------------------------------------


def test_quote_constants():
    assert QuoteSpec.HEADER_FORMAT == "c9s9s9s20s2s" and QuoteSpec.DATA_FORMAT == "2s1s20s"
    assert QuoteSpec.SPLIT_CODE == "\x01"
    heads = [QuoteSpec.REG_ITEM, QuoteSpec.UNREG_ITEM, QuoteSpec.HEAD_REAL, QuoteSpec.HEAD_QUERY,
             QuoteSpec.FREG_ITEM, QuoteSpec.FUNREG_ITEM, QuoteSpec.FHEAD_REAL, QuoteSpec.FHEAD_QUERY]
    assert heads == [b" ", b"!", b"#", b"$", b"P", b"Q", b"R", b"S"]
    assert QuoteSpec.Data("20", "1", "TXF") == QuoteSpec.Data(type="20", productkind="1", productid="TXF")


def test_quote_connecting_and_alive():
    f = QuoteSpec.connecting("A123456789")
    assert f == b"\x01" + stamp(f) + B * 18 + b"A123456789" + B * 10 + b"\x00\x00\n"
    f = QuoteSpec.alive("API")
    assert f == b"\x13" + stamp(f) + B * 18 + b"API" + B * 17 + b"\x00\x00\n"
    h = QuoteSpec.Header(*struct.unpack(QuoteSpec.HEADER_FORMAT, f[:50]))
    assert h.head == b"\x13" and h.userid == b"API" + B * 17 and h.length == b"\x00\x00"


@pytest.mark.parametrize("userid, field", [
    ("U" * 25, b"U" * 20),
    ("測試" * 5, ("測試" * 5).encode()[:20]),        # 10 characters of 3 bytes: cut inside a character
    ("éé" * 5, ("éé" * 5).encode()),                # 10 characters of 2 bytes fill the field exactly
    ("ab", b"ab" + B * 18),
])
def test_quote_userid_field_is_padded_by_characters_and_cut_by_bytes(userid, field):
    f = QuoteSpec.connecting(userid)
    assert len(f) == 51 and f[28:48] == field


def test_quote_data_item_frame():
    f = QuoteSpec.data("A123456789", QuoteSpec.REG_ITEM, "20", "1", "TXFG5")
    assert f == (b" " + stamp(f) + B * 18 + b"A123456789" + B * 10 + b"\x00\x17"
                 + b"201TXFG5" + B * 15 + b"\n")
    assert len(f) == 74
    # body fields are padded, never cut
    f = QuoteSpec.data("u", QuoteSpec.HEAD_QUERY, "2021", "1", "P" * 22)
    assert f[48:50] == b"\x00\x1b" and f[50:-1] == b"20211" + b"P" * 22 and f[:1] == b"$"


def test_quote_xdata_item_frame():
    f = QuoteSpec.xdata("u", QuoteSpec.UNREG_ITEM, "X020", "1", "TXFX5")
    body = b"\x01X020\x011\x01TXFX5"
    assert f == b"!" + stamp(f) + B * 18 + b"u" + B * 19 + struct.pack(">H", len(body)) + body + b"\n"


def test_quote_abroadticks_joins_six_texts():
    f = QuoteSpec.abroadticks("u", QuoteSpec.FREG_ITEM, "PT", "CME", "ES", "202412", "", "")
    body = b"PT\x01CME\x01ES\x01202412\x01\x01"
    assert f == b"P" + stamp(f) + B * 18 + b"u" + B * 19 + struct.pack(">H", len(body)) + body + b"\n"
    big = QuoteSpec.abroadticks("u", QuoteSpec.FHEAD_QUERY, "", "", "", "", "", "s" * 65530)
    assert big[48:50] == b"\xff\xff" and len(big) == 65586
    with pytest.raises(OverflowError):
        QuoteSpec.abroadticks("u", QuoteSpec.FHEAD_QUERY, "", "", "", "", "", "s" * 65531)


def test_quote_msg_uses_the_service_layout():
    f = QuoteSpec.msg("API", "AB", b"xyz")
    t = stamp(f)
    assert f == b"\x11" + t + t + B + b"AB " + b"API" + b"0000000" + b"0" + B * 14 + b"\x00\x03xyz\n"
    assert len(f) == 54
    assert QuoteSpec.msg("API", "ABCDE", b"")[20:23] == b"ABC"


@pytest.mark.parametrize("bad", ["TX\x01F", "TXF\n"])
def test_quote_body_text_with_separator_or_end_byte_is_refused(bad):
    with pytest.raises(ValueError, match="productid"):
        QuoteSpec.data("u", QuoteSpec.REG_ITEM, "20", "1", bad)
    with pytest.raises(ValueError, match="productid"):
        QuoteSpec.xdata("u", QuoteSpec.REG_ITEM, "X020", "1", bad)
    with pytest.raises(ValueError, match="symbol"):
        QuoteSpec.abroadticks("u", QuoteSpec.FREG_ITEM, "PT", "CME", bad, "202412", "", "")
    with pytest.raises(ValueError, match="userid"):
        ServiceSpec.connecting(bad.encode())


def test_quote_argument_errors():
    with pytest.raises(ValueError):
        QuoteSpec.data("u", b"  ", "20", "1", "TXF")  # a head is one byte
    with pytest.raises(TypeError):
        QuoteSpec.data(b"u", QuoteSpec.REG_ITEM, "20", "1", "TXF")
    with pytest.raises(TypeError):
        QuoteSpec.msg("API", "AB", "text body")


# ---- EquityfeedSpec -----------------------------------------------------------------


def test_equity_constants():
    e = EquityfeedSpec
    assert e.HEADER_FORMAT == "c9s9s9s18s1s1s2s" and e.DATA_FORMAT == "2s1s20s" and e.SPLIT_CODE == "\x01"
    heads = [e.HEAD_CONNECTING, e.HEAD_CONNECTED, e.HEAD_ALIVE, e.REG_ITEM, e.UNREG_ITEM, e.HEAD_QUERY,
             e.HEAD_REPLY, e.HEAD_REAL, e.END]
    assert heads == [bytes([b]) for b in (0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xAA)]
    codes = {n: getattr(e.TransCode, n) for n in vars(e.TransCode) if not n.startswith("_")}
    assert codes == {"Data01": b"\x01", "Data03": b"\x03", "Data06": b"\x06", "Data10": b"\x0a",
                     "Data12": b"\x0c", "OTC_Data01": b"\x16", "OTC_Data03": b"\x18", "OTC_Data06": b"\x1b",
                     "OTC_Data11": b"\x20", "OTC_Data12": b"\x21"}
    assert "產生connecting電文" in e.connecting.__doc__ and "登入id" in e.connecting.__doc__
    assert "產生alive電文" in e.alive.__doc__


def test_equity_frames():
    e = EquityfeedSpec
    f = e.alive("API")
    assert f == b"\xa3" + stamp(f) + B * 18 + b"API" + B * 15 + B * 2 + b"\x00\x00\xaa"
    f = e.connecting("U" * 20)
    assert f == b"\xa1" + stamp(f) + B * 18 + b"U" * 18 + B * 2 + b"\x00\x00\xaa"
    f = e.data("API", e.REG_ITEM, e.TransCode.Data06, "2330")
    assert f == b"\xa4" + stamp(f) + B * 18 + b"API" + B * 17 + b"\x00\x17" + b"\x06  2330" + B * 16 + b"\xaa"
    f = e.data("API", e.HEAD_QUERY, e.TransCode.OTC_Data11, "5" * 25)
    assert f[48:50] == b"\x00\x1c" and f[50:53] == b"   " and f[53:-1] == b"5" * 25
    h = e.Header(*struct.unpack(e.HEADER_FORMAT, f[:50]))
    assert h.head == e.HEAD_QUERY and h.length == b"\x00\x1c" and h.transcode == b" "
    assert repr(h).startswith("EquityfeedSpec.Header(head=b'\\xa6', ")


def test_equity_userid_cut_inside_a_character():
    f = EquityfeedSpec.connecting("證券帳號使用者代碼")  # 9 characters, 27 bytes
    assert f[28:46] == "證券帳號使用者代碼".encode()[:18]


def test_equity_body_text_with_separator_or_end_byte_is_refused():
    with pytest.raises(ValueError, match="product_id"):
        EquityfeedSpec.data("API", EquityfeedSpec.REG_ITEM, EquityfeedSpec.TransCode.Data01, "23\x0130")
    with pytest.raises(ValueError, match="product_id"):
        EquityfeedSpec.data("API", EquityfeedSpec.REG_ITEM, EquityfeedSpec.TransCode.Data01, "23\xaa")


# ---- Server -------------------------------------------------------------------------


def test_server_record():
    s = Server({"name": "主機1 ", "ip": "10.0.0.1", "port": 8000, "extra": 1})
    assert (s.name, s.ip, s.port) == ("主機1 ", "10.0.0.1", 8000)
    assert not hasattr(s, "extra")
    servers = {}
    for d in ({"name": "a", "ip": "1", "port": 1}, {"name": "a", "ip": "2", "port": 2}):
        servers[Server(d).name] = Server(d)
    assert servers["a"].ip == "2"


@pytest.mark.parametrize("data, key", [({"name": "a", "ip": "h"}, "port"), ({}, "name"), ({"name": "a"}, "ip")])
def test_server_missing_key(data, key):
    with pytest.raises(KeyError) as e:
        Server(data)
    assert e.value.args == (key,)


def test_server_refuses_what_is_no_object():
    with pytest.raises(TypeError, match=r"Argument 'data' has incorrect type \(expected dict, got list\)"):
        Server([])


def test_wirelink_reaches_every_wireformat_name():
    for name in ("Raw", "ServiceSpec", "QuoteSpec", "EquityfeedSpec", "Server"):
        assert getattr(wirelink, name) is getattr(wireformat, name)
