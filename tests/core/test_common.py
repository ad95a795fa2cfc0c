"""Common: number parsing, product kinds and ids, month letters, symbol check."""
import math
import random

import pytest

from varnex.core.common import Common
from varnex.product.abroadline import Abroadline, Abroadlines
from varnex.product.homeline import Homeline, Homelines

FW1, FW2 = "\uff11", "\uff12"  # full-width digits one and two


# ---- parse_number --------------------------------------------------------------

@pytest.mark.parametrize("text,value", [
    (" 42 ", 42), ("+7", 7), ("-0", 0), ("007", 7), ("1_000", 1000), (FW1 + FW2, 12),
    ("\t\n\x1c 5\u3000\xa0", 5), ("-9223372036854775808", -2**63), ("9223372036854775807", 2**63 - 1),
    ("1,000", 0), ("1.0", 0), ("1e3", 0), ("", 0), ("   ", 0), ("- 5", 0), ("1__0", 0), ("_1", 0), ("1_", 0),
    ("1 2", 0), ("0x10", 0), ("+-1", 0), ("\ud800", 0), ("5\x00", 0),
    ("9223372036854775808", 0), ("-9223372036854775809", 0), ("1" * 5000, 0),
])
def test_parse_number_text(text, value):
    r = Common.parse_number(text)
    assert r == value and type(r) is int


@pytest.mark.parametrize("arg,value", [(5, 5), (3.7, 3), (-3.7, -3), (float("nan"), 0), (True, 1), (2**80, 2**80),
                                       (1e20, 10**20)])
def test_parse_number_numbers(arg, value):
    r = Common.parse_number(arg)
    assert r == value and type(r) is int


@pytest.mark.parametrize("arg,exc", [(float("inf"), OverflowError), (None, TypeError), ([], TypeError),
                                     (b"1", TypeError)])
def test_parse_number_fails_on_other_values(arg, exc):
    with pytest.raises(exc):
        Common.parse_number(arg)


# ---- parse_float ---------------------------------------------------------------

@pytest.mark.parametrize("text,value", [
    ("1,234.5", 1234.5), ("12,34", 1234.0), (" -0.5 ", -0.5), (".5", 0.5), ("5.", 5.0), ("1.e1", 10.0),
    ("1e3", 1000.0), ("1_000.25", 1000.25), ("1_0e1_0", 1e11), ("Infinity", math.inf), ("-inf", -math.inf),
    ("+iNfInItY", math.inf), ("1e400", math.inf), ("-1e400", -math.inf), ("1e-400", 0.0), ("-0", -0.0),
    (FW1 + "." + FW2, 1.2), ("1e99999999999999999999", math.inf), ("-1e-99999999999999999999", -0.0),
    ("0." + "0" * 400 + "1e400", 0.1), ("0.1", 0.1), ("2.4e-324", 0.0), ("2.5e-324", 5e-324),
    ("1.7976931348623157e308", 1.7976931348623157e308), ("1.7976931348623159e308", math.inf),
    ("9007199254740993", 9007199254740992.0),  # an exact tie goes to the even last bit
])
def test_parse_float_numbers(text, value):
    r = Common.parse_float(text)
    assert type(r) is float and repr(r) == repr(value)


def test_parse_float_nan():
    assert math.isnan(Common.parse_float("NaN")) and math.isnan(Common.parse_float("-nan"))


@pytest.mark.parametrize("text", ["", ",", "--1", "0x1A", "1.2.3", "N/A", "1 2", "1e_5", "nan(1)", ".", "e5",
                                  "1e", "1e+", "_1", "1_", "1__0", "1_.5", "1._5", "in f", "infinit", "+", "-",
                                  "1.5f", "\ud800", "1\x00"])
def test_parse_float_failure_is_the_whole_number_zero(text):
    r = Common.parse_float(text)
    assert r == 0 and type(r) is int


@pytest.mark.parametrize("arg", [None, 1, 1.5, b"1"])
def test_parse_float_needs_text(arg):
    with pytest.raises(TypeError, match="Argument 'str' has incorrect type"):
        Common.parse_float(arg)


def _random_texts(seed, n):
    """Texts near the number grammar: digits of several scripts, signs, points,
    exponents, underscores, commas, words and white space of several kinds."""
    rnd = random.Random(seed)
    alphabet = list("0123456789_.,+-eE xinfatyINFTY\t") + [FW1, "\u0663", "\u3000", "\xa0", "\u2007", "\x1f",
                                                          "a", "\ud800"]
    pieces = ["inf", "nan", "infinity", "1_0", "e-", ".5", "123", "0.0"]
    out = []
    for _ in range(n):
        parts = [rnd.choice(pieces) if rnd.random() < 0.2 else rnd.choice(alphabet) for _ in range(rnd.randint(0, 8))]
        out.append("".join(parts))
    return out


def test_parsers_agree_with_the_interpreters_number_rules():
    """parse_number reads the interpreter's integer text, parse_float its real
    text after dropping commas; both give 0 where the interpreter refuses. The
    one difference: the separators 0x1C-0x1F count as white space at both ends
    (as for str.strip), where int() and float() refuse them."""
    for text in _random_texts(1, 20000):
        try:
            want_int = int(text.strip())
            if not -2**63 <= want_int < 2**63:
                want_int = 0
        except (ValueError, UnicodeError):
            want_int = 0
        assert Common.parse_number(text) == want_int, repr(text)
        try:
            want = float(text.replace(",", "").strip())
        except (ValueError, UnicodeError):
            want = 0
        got = Common.parse_float(text)
        assert type(got) is type(want) and repr(got) == repr(want), repr(text)


# ---- get_productkind -----------------------------------------------------------

@pytest.mark.parametrize("pid,kind", [
    ("TXFL5", "1"), ("TXO17000L5", "2"), ("TXFL5/A6", "4"), ("TXO1700L5:5", "4"), ("", "3"), ("ABCD", "3"),
    ("ABCDEF", "3"), ("ABCDEFG", "3"), ("ABCDEFGHI", "3"), ("ABCDEFGHIJKL", "3"), ("ABCDXF", "F"),
    ("ABCDxF", "3"), ("FIXDXF", "3"), ("ABCDX", "1"), ("FIXDX00000", "2"), ("臺股期貨XY", "F"), ("臺股期貨期", "1"),
])
def test_get_productkind(pid, kind):
    assert Common.get_productkind(pid) == kind


@pytest.mark.parametrize("arg", [None, 12345])
def test_get_productkind_needs_text(arg):
    with pytest.raises(TypeError):
        Common.get_productkind(arg)


# ---- month letters -------------------------------------------------------------

@pytest.mark.parametrize("month,call,put", [
    (1, "A", "M"), ("01", "A", "M"), (12, "L", "X"), (" 12", "L", "X"), ("+3", "C", "O"), (3.9, "C", "O"),
    (FW1 + FW2, "L", "X"), (True, "A", "M"),
    (0, "", ""), ("00", "", ""), (-1, "", ""), (13, "", ""), ("", "", ""), ("3.5", "", ""), (None, "", ""),
    ("Mar", "", ""), (float("nan"), "", ""), (float("inf"), "", ""), (2**70, "", ""), ([], "", ""),
])
def test_month_codes(month, call, put):
    assert Common.call_month_code(month) == call
    assert Common.put_month_code(month) == put


def test_month_tables_in_full():
    assert "".join(Common.call_month_code(m) for m in range(1, 13)) == "ABCDEFGHIJKL"
    assert "".join(Common.put_month_code(str(m)) for m in range(1, 13)) == "MNOPQRSTUVWX"


# ---- registries ----------------------------------------------------------------

@pytest.fixture
def registries():
    saved = Homelines.Homelines, Abroadlines.Abroadlines
    yield
    Homelines.Homelines, Abroadlines.Abroadlines = saved


def _homeline(code, decimals):
    return Homeline({"kind_id": code, "name": code, "stock_id": "", "subtype": "I", "contract_size": 50.0,
                     "strike_price_decimal_locator": decimals})


@pytest.fixture
def products(registries):
    Homelines.Homelines = {c: _homeline(c, d) for c, d in (("QAF", 0), ("QAO", 0), ("QBO", 2))}


def test_check_symbol_reads_the_map_in_place_at_each_call(registries):
    item = {"exchange": "CBT", "symbol": "10Y", "type": "F", "name": "n", "shortname": "s", "country": "USA",
            "currency": "USD"}
    Abroadlines.Abroadlines = {}
    assert Common.check_symbol("CBT", "10Y") is False
    Abroadlines.Abroadlines = {"CBT|10Y": Abroadline(item)}
    assert Common.check_symbol("CBT", "10Y") is True
    assert Common.check_symbol(exchage="CBT", symbol="10Y") is True
    for exchange, symbol in [("cbt", "10Y"), ("CBT", "10y"), ("CBT", "10Y "), ("CBT|", "10Y"), ("", "CBT|10Y")]:
        assert Common.check_symbol(exchange, symbol) is False
    with pytest.raises(TypeError, match="'symbol'"):
        Common.check_symbol("CBT", None)
    with pytest.raises(TypeError):
        Common.check_symbol(exchange="CBT", symbol="10Y")


# ---- get_productid -------------------------------------------------------------

E = ""
PRODUCT_IDS = [
    ("QAF", E, "202512", E, E, E, 0, 0, "B", E, "1", "QAFL5"),
    ("QAO", E, "202512", E, "C", E, 17000, 0, "B", E, "2", "QAO17000L5"),
    ("QAO", E, "202512", E, "P", E, 9500, 0, "S", E, "2", "QAO09500X5"),
    ("QBO", E, "202603", E, "C", E, 45.5, 0, "B", E, "2", "QBO04550C6"),
    ("QAF", "QAF", "202512", "202601", E, E, 0, 0, "B", "S", "3", "QAFL5/A6"),
    ("QAO", "QAO", "202512", "202512", "C", "C", 17000, 17100, "B", "B", "4", "QAO17000/17100X5"),
    ("QAO", "QAO", "202512", "202601", "C", "C", 17000, 17000, "B", "B", "4", "QAO17000X5/M6"),
    ("QAO", "QAO", "202512", "202512", "C", "P", 17000, 17000, "B", "B", "4", "QAO17000X5:X5"),
    ("QAO", "QAO", "202512", "202512", "C", "P", 17000, 17100, "B", "B", "4", "QAO17000X5:17100X5"),
    ("QAO", "QAO", "202512", "202512", "C", "C", 17000, 17100, "B", "S", "4", "QAO17000X5-X5"),
    ("QAO", "QAO", "202512", "202601", "C", "P", 17000, 17100, "B", "B", "4", "QAO17000X5-M6"),
    # strike texts: ties to even, rounding, no cut, padding
    ("QAO", E, "202512", E, "C", E, 17000.5, 0, "B", E, "2", "QAO17000L5"),
    ("QAO", E, "202512", E, "C", E, 16999.5, 0, "B", E, "2", "QAO17000L5"),
    ("QBO", E, "202512", E, "C", E, 123.456, 0, "B", E, "2", "QBO12346L5"),
    ("QBO", E, "202512", E, "C", E, 1234.5, 0, "B", E, "2", "QBO123450L5"),
    ("QBO", E, "202512", E, "C", E, 0.125, 0, "B", E, "2", "QBO00012L5"),
    ("QAO", E, "202512", E, "C", E, 0, 0, "B", E, "2", "QAO00000L5"),
    ("QAO", E, "202512", E, "C", E, True, 0, "B", E, "2", "QAO00001L5"),
    ("QAO", E, "202500", E, "C", E, 17000, 0, "B", E, "2", "QAO170005"),
    ("QAO", E, "202513", E, "c", E, 17000, 0, "B", E, "2", "QAO170005"),
    ("QAO", E, "202512", E, "c", E, 17000, 0, "B", E, "2", "QAO17000X5"),  # a small c is a put
    # strikes equal within the decimals: b when months differ, e when equal
    ("QAO", "QAO", "202512", "202601", "C", "C", 17000.2, 17000.4, "B", "B", "4", "QAO17000X5/M6"),
    ("QAO", "QAO", "202512", "202512", "C", "C", 17000.2, 17000.4, "B", "B", "4", "QAO17000X5-X5"),
    # leg 2's product code is never written nor looked up
    ("QAF", "QBF", "202512", "202601", E, E, 0, 0, "B", "S", "3", "QAFL5/A6"),
    ("QAO", "NONE", "202512", "202512", "C", "C", 17000, 17100, "B", "B", "4", "QAO17000/17100X5"),
    # futures read no registry; short periods lose their year digit
    ("ZZZ", E, "12", E, E, E, "x", "y", None, None, "1", "ZZZL"),
]


@pytest.mark.parametrize("args", PRODUCT_IDS, ids=[f"{a[0]}-{a[-1]}" for a in PRODUCT_IDS])
def test_get_productid(products, args):
    *legs, kind, pid = args
    assert Common.get_productid(*legs) == (kind, pid)


def test_get_productid_by_keyword(products):
    assert Common.get_productid(mktcomno1="QAO", mktcomno2="", period1="202512", period2="", cp1="C", cp2="",
                                strike1=17000, strike2=0, bs1="B", bs2="") == ("2", "QAO17000L5")


def test_get_productid_reads_the_registry_in_place(registries):
    Homelines.Homelines = {}
    with pytest.raises(KeyError):
        Common.get_productid("QAO", "", "202512", "", "C", "", 17000, 0, "B", "")
    Homelines.Homelines = {"QAO": _homeline("QAO", 1)}
    assert Common.get_productid("QAO", "", "202512", "", "C", "", 1700, 0, "B", "") == ("2", "QAO17000L5")


@pytest.mark.parametrize("decimals", ["x", None, 2.0, -1, "", 101, True])
def test_get_productid_bad_decimals(registries, decimals):
    Homelines.Homelines = {"QAO": _homeline("QAO", decimals)}
    with pytest.raises(ValueError):
        Common.get_productid("QAO", "", "202512", "", "C", "", 17000, 0, "B", "")


@pytest.mark.parametrize("args", [
    ("QAO", "", "202512", "", "C", "", "17000", 0, "B", ""),        # strike as text
    ("QAO", "QAO", "202512", "202512", "C", "P", 17000, None, "B", "B"),
    ("QAO", "", 202512, "", "C", "", 17000, 0, "B", ""),            # period not text
    ("QAF", "QAF", "202512", 202601, "", "", 0, 0, "B", "S"),
    (None, "", "202512", "", "", "", 0, 0, "B", ""),                 # product code not text
])
def test_get_productid_bad_values(products, args):
    with pytest.raises(TypeError):
        Common.get_productid(*args)


def test_get_productid_argument_count():
    with pytest.raises(TypeError):
        Common.get_productid("QAF", "", "202512", "", "", "", 0, 0, "B")


# ---- frame rotation ------------------------------------------------------------

def test_rotation_worked_example():
    data = bytes.fromhex("3031813c0a")
    assert Common.bit_array_to_shift_left(2, data) == bytes.fromhex("3031401e85")
    assert Common.bit_array_to_shift_right(headlen=2, data=bytes.fromhex("3031401e85")) == data


@pytest.mark.parametrize("headlen,data,left", [
    (50, b"H" * 50 + b"\x0a", b"H" * 50 + b"\x05"),
    (0, b"\x80\x01", b"\xc0\x00"),
    (0, b"\x01", b"\x01"), (7, b"\x01", b"\x01"),        # one byte comes back unchanged
    (50, b"H" * 50 + b"\x00" * 9, b"H" * 50 + b"\x00" * 9),
    (50, b"H" * 50 + b"\xff" * 9, b"H" * 50 + b"\xff" * 9),
    (3, b"abc\x01" + b"\x00" * 5, b"abc" + b"\x00" * 5 + b"\x80"),
    (2, b"ab\x01", b"ab\x80"),
])
def test_rotation_cases(headlen, data, left):
    assert Common.bit_array_to_shift_left(headlen, data) == left
    assert Common.bit_array_to_shift_right(headlen, left) == data


def rotated_by_one(tail, right):
    """The bytes behind the header as one little-endian bit string, turned by one bit."""
    bits, x = len(tail) * 8, int.from_bytes(tail, "little")
    x = (x >> 1 | (x & 1) << (bits - 1)) if right else ((x << 1) & ((1 << bits) - 1) | x >> (bits - 1))
    return x.to_bytes(len(tail), "little")


def test_rotation_round_trips_for_every_length():
    rnd = random.Random(7)
    for n in range(51, 51 + 300):
        frame = bytes(rnd.randrange(256) for _ in range(n))
        left = Common.bit_array_to_shift_left(50, frame)
        assert left[:50] == frame[:50]
        assert left[50:] == rotated_by_one(frame[50:], right=True)
        assert Common.bit_array_to_shift_right(50, frame)[50:] == rotated_by_one(frame[50:], right=False)
        assert Common.bit_array_to_shift_right(50, left) == frame
        assert Common.bit_array_to_shift_left(50, Common.bit_array_to_shift_right(50, frame)) == frame
    assert Common.bit_array_to_shift_left(2, bytearray(b"ab\x01")) == b"ab\x80"


@pytest.mark.parametrize("headlen,data,exc", [
    (50, b"x" * 50, IndexError), (2, b"ab", IndexError), (0, b"", IndexError), (50, b"", IndexError),
    (2**70, b"ab", IndexError), (-1, b"abc", ValueError), ("50", b"abc", TypeError), (1.0, b"abc", TypeError),
    (0, "abc", TypeError), (0, None, TypeError), (0, [1, 2], TypeError),
])
def test_rotation_failures(headlen, data, exc):
    for rotate in (Common.bit_array_to_shift_left, Common.bit_array_to_shift_right):
        with pytest.raises(exc):
            rotate(headlen, data)
