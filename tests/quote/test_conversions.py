"""Number fields of the quote records: the lenient price and count rules of the
domestic and foreign records, the strict rules of the stock records."""
import math

import pytest

from varnex.quote.equityticks import IndexData, TickDataOpenClose
from varnex.quote.hometicks import DTickDataOpen

INT64_MAX = 2**63 - 1

PRICES = [
    ("1,234.5", 1234.5),
    ("12,34", 1234.0),          # a comma is never a decimal mark
    (" -0.5 ", -0.5),
    (".5", 0.5),
    ("5.", 5.0),
    ("1.e1", 10.0),
    ("1e3", 1000.0),
    ("1_000.25", 1000.25),
    ("1_0e1_0", 1e11),
    ("Infinity", math.inf),
    ("-inf", -math.inf),
    ("1e400", math.inf),
    ("1e-400", 0.0),
    ("4.9e-324", 5e-324),
    ("0.1", 0.1),
    ("718\n", 718.0),           # the END byte stays on the last field
    ("\uff11\uff12", 12.0),     # full-width digits
    ("\u3000 5\xa0", 5.0),      # Unicode spaces around the number
    ("\x1c5\x1f", 5.0),         # the separators 0x1C-0x1F are white space too
    # no number: the whole number 0
    ("", 0), (",", 0), ("--1", 0), ("0x1A", 0), ("1.2.3", 0), ("N/A", 0),
    ("1 2", 0), ("1e_5", 0), ("nan(1)", 0), ("1__0", 0), ("_1", 0), ("1_", 0),
    (".", 0), ("e5", 0), ("+", 0), ("\ud800", 0), ("５x", 0),
]


@pytest.mark.parametrize("text,value", PRICES)
def test_price_text(make, text, value):
    rec = make(DTickDataOpen, ["TXF", "T", text, "1"])
    assert type(rec.openprice) is type(value)
    assert rec.openprice == value
    if value == 0 and type(value) is float:
        assert math.copysign(1, rec.openprice) == math.copysign(1, value)


@pytest.mark.parametrize("text", ["NaN", "nan", "-nan"])
def test_price_nan(make, text):
    assert math.isnan(make(DTickDataOpen, ["TXF", "T", text, "1"]).openprice)


def test_minus_zero_price(make):
    assert math.copysign(1, make(DTickDataOpen, ["TXF", "T", "-0", "1"]).openprice) == -1


COUNTS = [
    (" 42 ", 42), ("+7", 7), ("-0", 0), ("007", 7), ("1_000", 1000), ("-12", -12),
    ("12\n", 12), ("\uff11\uff12", 12),
    (str(INT64_MAX), INT64_MAX), (str(-INT64_MAX - 1), -INT64_MAX - 1),
    # no whole number: 0
    ("1,000", 0), ("1.0", 0), ("1e3", 0), ("", 0), ("- 5", 0), ("1__0", 0), ("_1", 0),
    ("x", 0), (str(INT64_MAX + 1), 0),
]


@pytest.mark.parametrize("text,value", COUNTS)
def test_count_text(make, text, value):
    rec = make(DTickDataOpen, ["TXF", "T", "1", text])
    assert type(rec.openquantity) is int and rec.openquantity == value


def test_text_form_tells_parsed_from_unparsed_prices(make):
    assert repr(make(DTickDataOpen, ["TXF", "084500", "100", "3"])) == (
        "DTickDataOpen(commodityid='TXF', opentime='084500', openprice=100.0, openquantity=3)")
    assert repr(make(DTickDataOpen, ["TXF", "084500", "", "x"])) == (
        "DTickDataOpen(commodityid='TXF', opentime='084500', openprice=0, openquantity=0)")


def test_constructor_values_other_than_text():
    # Texts stay whatever they are; counts take ints (unchanged) and floats
    # (cut toward zero, NaN 0); prices take texts only.
    rec = DTickDataOpen([5, None, "1", 7])
    assert rec.commodityid == 5 and rec.opentime is None and rec.openquantity == 7
    for given, want in [(3.7, 3), (-3.7, -3), (math.nan, 0), (True, True)]:
        assert DTickDataOpen(["X", "T", "1", given]).openquantity == want
    for bad_price in [1, 1.5, None, b"1"]:
        with pytest.raises(TypeError):
            DTickDataOpen(["X", "T", bad_price, "1"])
    with pytest.raises(TypeError):
        DTickDataOpen(["X", "T", "1", None])


# Stock records: a number field that holds no number fails the record.
STOCK_REALS = [(" 12 ", 12.0), ("1e3", 1000.0), ("12.0", 12.0), ("-inf", -math.inf), ("1_5.5", 15.5)]
STOCK_BAD_REALS = ["", "  ", "1,000", "1 2", "0x1A", "12..0", "abc"]
STOCK_WHOLES = [(" 12 ", 12), ("+0012", 12), ("1_000", 1000), ("-3", -3)]
STOCK_BAD_WHOLES = ["12.0", "", "1e3", "1,000", "1__0", "99999999999999999999"]


@pytest.mark.parametrize("text,value", STOCK_REALS)
def test_stock_float(make, text, value):
    assert make(IndexData, ["t00", "1330", text]).latest_index == value


@pytest.mark.parametrize("text", STOCK_BAD_REALS)
def test_stock_float_refused(make, text):
    with pytest.raises(ValueError) as err:
        make(IndexData, ["t00", "1330", text])
    assert repr(text) in str(err.value)


@pytest.mark.parametrize("text,value", STOCK_WHOLES)
def test_stock_integer(make, text, value):
    rec = make(TickDataOpenClose, ["2330", "1", "2", "3", "4", text, "133000"])
    assert type(rec.cumulative_volume) is int and rec.cumulative_volume == value


@pytest.mark.parametrize("text", STOCK_BAD_WHOLES)
def test_stock_integer_refused(make, text):
    with pytest.raises(ValueError) as err:
        make(TickDataOpenClose, ["2330", "1", "2", "3", "4", text, "133000"])
    assert repr(text) in str(err.value)


def test_stock_fields_fail_in_declaration_order(make):
    # The bad price at position 1 is met before the missing position 6.
    with pytest.raises(ValueError):
        make(TickDataOpenClose, ["2330", "x", "2"])


def _reference_price(text):
    try:
        return float(text.replace(",", ""))
    except ValueError:
        return 0


def _reference_count(text):
    try:
        return int(text)
    except ValueError:
        return 0


def test_number_rules_agree_with_the_interpreter(make):
    # Random texts over the characters that matter; the interpreter's float()
    # and int() read numbers by the same rules (apart from 0x1C-0x1F, left out).
    import random
    rng = random.Random(20240601)
    alphabet = list("0123456789") * 3 + list(".,_+-eE ") + ["\t", "\n", "\u3000", "\uff11", "\u0661", "x",
                                                          "inf", "nan", "ity", "IN", "F"]
    for _ in range(3000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
        rec = make(DTickDataOpen, ["T", "T", text, text])
        want_price, want_count = _reference_price(text), _reference_count(text)
        assert type(rec.openprice) is type(want_price), text
        assert rec.openprice == want_price or (math.isnan(want_price) and math.isnan(rec.openprice)), text
        assert rec.openquantity == want_count, text
