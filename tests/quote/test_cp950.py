"""CP950 decoding in C++ against the host's own cp950 codec, over every byte pair."""
import pytest

from varnex.quote.equityticks import _decode_cp950
from varnex.trade.homeorderio import _split_body

PAIRS = [bytes((a, b)) for a in range(256) for b in range(256)]


def host(data):
    try:
        return data.decode("cp950")
    except UnicodeDecodeError as e:
        return (str(e), e.start, e.end)


def ours(data):
    try:
        return _decode_cp950(data)
    except UnicodeDecodeError as e:
        return (str(e), e.start, e.end)


def test_every_byte_pair_decodes_as_the_host_codec():
    # Strict: every mapped pair gives the host's character, every other pair
    # the host's error (same byte, position and reason).
    wrong = [p for p in PAIRS if ours(p) != host(p)]
    assert wrong == []
    mapped = [p for p in PAIRS if p[0] >= 0x81 and isinstance(host(p), str)]
    assert len(mapped) > 13000
    # All mapped characters in one text, between ASCII runs long and short.
    body = b"".join(p + b"ab|\x01" * (i % 3) + b"0123456789" * (i % 2) for i, p in enumerate(mapped))
    assert _decode_cp950(body) == body.decode("cp950")


def test_single_bytes_and_truncated_texts():
    for b in range(256):
        assert ours(bytes([b])) == host(bytes([b]))
    text = "宏碁 2330 台積電 €".encode("cp950")
    for n in range(len(text) + 1):
        assert ours(text[:n]) == host(text[:n])
    assert _decode_cp950(b"") == ""


@pytest.mark.parametrize("data", [
    b"\xa7\xbb\xf9\xd6",           # 宏碁, the extension pair f9 d6
    b"abc\x80def",                  # lone 0x80 between ASCII
    b"12345678\xff",                # 0xff after an ASCII run of eight
    b"\xa4|\xa7",                   # 弋 (a4 7c), then a lead byte at the end
    b"\x81\x40\xa4\x40",            # unmapped lead 0x81
])
def test_the_replacing_decoder_of_order_bodies_matches_the_host(data):
    fields, bad = _split_body(data)
    assert fields == [data.decode("cp950", "replace")]
    assert bad == fields[0].count("\ufffd")


def test_replacing_decoder_over_every_pair():
    # Order reply bodies go through the replacing mode; pairs holding the
    # field separator 0x01 are cut there, so they are left out.
    pairs = [p for p in PAIRS if 1 not in p]
    body = b"".join(pairs)
    fields, bad = _split_body(body)
    want = body.decode("cp950", "replace")
    assert fields == [want] and bad == want.count("\ufffd")


def test_the_stream_decoder_reads_every_pair_as_the_host_codec():
    # The stock stream decodes a body strictly before cutting it: every
    # mapped character arrives in a record's text, every other pair fails the
    # frame with the host's own message.
    import struct

    from varnex.quote.equityticks import _decode_frame

    def frame(body):
        return b"\xa7" + b" " * 47 + struct.pack(">H", len(body)) + body + b"\xaa"

    mapped = [p for p in PAIRS if p[0] >= 0x81 and isinstance(host(p), str)]
    name = b"".join(mapped)
    [(_, _, rec)] = _decode_frame(frame(b"\x01".join([b"1", b"2330", name] + [b"x"] * 16)))
    assert rec.product_name == name.decode("cp950")
    for p in PAIRS:
        if max(p) < 0x80:
            continue  # ASCII pairs can make parts of their own ("1\x01")
        want = host(p)
        if isinstance(want, str):
            assert _decode_frame(frame(p)) == []
        else:
            with pytest.raises(RuntimeError) as err:
                _decode_frame(frame(p))
            assert str(err.value) == want[0]
