"""Foreign quote records: the contract key, the seven tick records, result
records."""
from types import SimpleNamespace

import pytest

from varnex.quote import abroadticks as a

CONTRACT = ["CME", "ES", "202412", "", "F", "100", "0.25"]  # strike before cp
HEAD = "exchage='CME', symbol='ES', ym='202412', cp='F', strike='', display_denominator=100.0, display_multiply=0.25"


def levels(side):
    return [(f"{side}DOM{k}{part}", 2 * k - (part == "Price"), "p" if part == "Price" else "c")
            for k in range(1, 11) for part in ("Price", "Volume")]


LAYOUTS = {
    a.FTickDataTrade: [("total", 1, "c"), ("lastprice", 2, "p"), ("lastvolume", 3, "c"), ("time", 4, "t")],
    a.FTickDataBid: levels("Bid"),
    a.FTickDataOffer: levels("Offer"),
    a.FTickDataImplied: [("ImpliedBidPrice", 1, "p"), ("ImpliedBidVolume", 2, "c"), ("ImpliedOfferPrice", 3, "p"),
                         ("ImpliedOfferVolume", 4, "c")],
    a.FTickDataHighLow: [("High", 1, "p"), ("Low", 2, "p")],
    a.FTickDataOpenclose: [("Opening", 1, "p"), ("Closing", 2, "p")],
    a.FTickDataSettle: [("CurrStl", 1, "p"), ("NewStl", 2, "p")],
}


def item(kind, n):
    return [kind] + [str(100 + i) for i in range(1, n)]


@pytest.mark.parametrize("cls", list(LAYOUTS), ids=lambda c: c.__name__)
def test_fields(make_tick, cls):
    layout = LAYOUTS[cls]
    need = max(pos for _, pos, _ in layout) + 1
    conv = {"t": str, "p": float, "c": int}
    texts = item("P9", need)  # the kind at position 0 is never read
    own = ", ".join(f"{n}={conv[k](texts[pos])!r}" for n, pos, k in layout)
    want = f"{cls.__name__}({HEAD}, {own})"
    assert repr(make_tick(cls, CONTRACT, texts)) == want
    assert repr(make_tick(cls, CONTRACT, texts + ["9", "9", "9", "9"])) == want
    with pytest.raises(IndexError):
        make_tick(cls, CONTRACT, texts[:-1])


def test_trade_numbers_and_time(make_tick):
    rec = make_tick(a.FTickDataTrade, ["CME", "ES", "202412", "5000", "C", "", "x"],
                    ["", "1,234", " 5,001.25 ", "7", "083000123\n"])
    assert (rec.total, rec.lastprice, rec.lastvolume, rec.time) == (0, 5001.25, 7, "083000123\n")
    assert (rec.strike, rec.cp) == ("5000", "C")
    assert repr(rec.display_denominator) == "0" and rec.display_multiply == 0


def test_contract_key():
    key = a.FContract("CME", "ES", "202412", "", "F", 0, 0)
    assert repr(key) == ("FContract(exchage='CME', symbol='ES', ym='202412', strike='', cp='F', "
                         "display_denominator=0, display_multiply=0)")
    assert key == a.FContract(exchage="CME", symbol="ES", ym="202412", strike="", cp="F",
                              display_denominator=0, display_multiply=0)
    assert key != a.FContract("CME", "es", "202412", "", "F", 0, 0)
    assert key in [a.FContract("CME", "ES", "202412", "", "F", 0, 0)]
    with pytest.raises(TypeError):
        hash(key)
    with pytest.raises(TypeError):
        a.FContract("CME", "ES", "202412", "", "F", 0)
    tick = a.FTickDataHighLow(a.FContract(*CONTRACT), ["P5", "1", "2"])
    assert tick != a.FContract(*CONTRACT)


def test_contract_is_any_object_with_the_attributes():
    attrs = dict(zip(["exchage", "symbol", "ym", "strike", "cp", "display_denominator", "display_multiply"],
                     CONTRACT))
    rec = a.FTickDataSettle(contract=SimpleNamespace(**attrs), data=["P7", "1", "2"])
    assert rec == a.FTickDataSettle(a.FContract(*CONTRACT), ["P7", "1", "2"])
    del attrs["cp"]
    with pytest.raises(AttributeError, match="cp"):
        a.FTickDataSettle(SimpleNamespace(**attrs), ["P7", "1", "2"])
    # the display fields go through the price rule, which takes texts only
    with pytest.raises(TypeError):
        a.FTickDataSettle(a.FContract("CME", "ES", "202412", "", "F", 0, 0), ["P7", "1", "2"])


@pytest.mark.parametrize("bad", [("P1", "1", "2", "3", "4"), "P1", None])
def test_data_must_be_a_list(bad):
    # checked before the contract is looked at
    with pytest.raises(TypeError, match=r"^Argument 'data' has incorrect type \(expected list, got "):
        a.FTickDataTrade(object(), bad)
    with pytest.raises(TypeError):
        a.FTickDataTrade(a.FContract(*CONTRACT))


RESPONSES = [
    (a.FTickDataTradeResponse, "成交價量查詢回覆物件"),
    (a.FTickDataBidResponse, "最佳買價量查詢回覆物件"),
    (a.FTickDataOfferResponse, "最佳賣價量查詢回覆物件"),
    (a.FTickDataImpliedResponse, "隱含價量查詢回覆物件"),
    (a.FTickDataHighLowResponse, "最高最低價查詢回覆物件"),
    (a.FTickDataOpencloseResponse, "開收盤價查詢回覆物件"),
    (a.FTickDataSettleResponse, "結算價查詢回覆物件"),
]


@pytest.mark.parametrize("cls,doc", RESPONSES, ids=lambda c: getattr(c, "__name__", ""))
def test_result_records(cls, doc):
    tick = a.FTickDataHighLow(a.FContract(*CONTRACT), ["P5", "1", "2"])
    assert repr(cls(ok=True, error="", data=tick)) == (
        f"{cls.__name__}(ok=True, error='', data=FTickDataHighLow({HEAD}, High=1.0, Low=2.0))")
    assert repr(cls(False, "x", None)) == f"{cls.__name__}(ok=False, error='x', data=None)"
    assert cls.__doc__ == doc
    with pytest.raises(TypeError):
        cls(True, "")


def test_docs():
    assert a.__doc__ == "外期行情物件"
    assert a.FTickDataTrade.__doc__ == "即時成交價量"
    assert a.FTickDataBid.__doc__ == "即時最佳買進報價"
    assert a.FTickDataSettle.__doc__ == "即時結算價"
