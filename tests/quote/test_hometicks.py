"""Domestic quote records: field layouts, detail trades, failures, equality,
text form, result records."""
import pytest

from varnex.quote import hometicks as h

TRADE = [("commodityid", 0, "t"), ("infotime", 1, "t"), ("matchprice", 2, "p"), ("matchquantity", 3, "c"),
         ("matchtotalqty", 4, "c"), ("matchbuycnt", 5, "c"), ("matchsellcnt", 6, "c"), ("matchtime", 7, "t")]
BOOK = [("commodityid", 0, "t")] + [(f"bp{k}", 2 * k - 1, "p") for k in range(1, 6)] + \
    [(f"bq{k}", 2 * k, "c") for k in range(1, 6)] + [(f"sp{k}", 2 * k + 9, "p") for k in range(1, 6)] + \
    [(f"sq{k}", 2 * k + 10, "c") for k in range(1, 6)]
SETTLE_NAMES = ["commodityid", "period_high_price", "period_low_price", "daily_high_price", "daily_low_price",
                "open_price", "last_bid_price", "last_ask_price", "close_price", "total_bid_orders",
                "total_bid_volume", "total_ask_orders", "total_ask_volume", "total_trades", "total_trade_volume",
                "merged_bid_orders", "merged_bid_volume", "merged_ask_orders", "merged_ask_volume", "merged_volume",
                "settlement_price", "open_interest", "block_trade_volume"]
SETTLE_KINDS = "t" + "p" * 8 + "c" * 11 + "p" + "cc"

LAYOUTS = {
    h.DTickDataTrade: TRADE,  # and the two detail lists, below
    h.DTickDataBeforeTrade: TRADE,
    h.DTickDataHighLow: [("commodityid", 0, "t"), ("showtime", 1, "t"), ("dayhighprice", 2, "p"),
                         ("daylowprice", 3, "p")],
    h.DIndexData: [("index_kind", 0, "t"), ("index_time", 1, "t"), ("index_value", 2, "p")],
    h.DTickDataBidOffer: BOOK,
    h.DTickDataBeforeBidOffer: BOOK,
    h.DTickDataOpen: [("commodityid", 0, "t"), ("opentime", 1, "t"), ("openprice", 2, "p"),
                      ("openquantity", 3, "c")],
    h.DTickDataSettle: [(n, i, SETTLE_KINDS[i]) for i, n in enumerate(SETTLE_NAMES)],
}


def texts_for(n):
    """Field i holds the number text 100 + i: every position can be told apart."""
    return [str(100 + i) for i in range(n)]


def expected(layout, texts):
    conv = {"t": str, "p": float, "c": int}
    return [(name, conv[kind](texts[pos])) for name, pos, kind in layout]


@pytest.mark.parametrize("cls", list(LAYOUTS), ids=lambda c: c.__name__)
def test_fields_come_from_their_positions(make, cls):
    layout = LAYOUTS[cls]
    need = max(pos for _, pos, _ in layout) + 1
    fields = expected(layout, texts_for(need))
    if cls is h.DTickDataTrade:
        fields += [("matchpricedata", []), ("matchqtydata", [])]
    want = f"{cls.__name__}({', '.join(f'{n}={v!r}' for n, v in fields)})"
    for extra in (0, 4):  # texts behind the last read position are ignored
        rec = make(cls, texts_for(need + extra) if cls is not h.DTickDataTrade else texts_for(need) + ["x"] * extra)
        assert repr(rec) == want
    with pytest.raises(IndexError):
        make(cls, texts_for(need - 1))


DETAILS = [
    # texts after the eight single fields, detail prices, detail quantities
    ([], [], []),
    (["x"], [], []),
    (["x", "1", "200"], [], []),            # 11 texts: positions 8-10 ignored
    (["x", "1", "200", "3"], [200.0], [3]),
    (["x", "0", "200", "3"], [], []),
    (["x", "-3", "200", "3"], [], []),
    (["x", "", "200", "3"], [], []),
    (["x", "x", "200", "3"], [], []),
    (["x", "2", "200", "3", "201"], [200.0, 201.0], [3]),   # ends right after a price
    (["x", "2", "200", "3", "201", "4"], [200.0, 201.0], [3, 4]),
    (["x", "1", "200", "3", "201", "4"], [200.0], [3]),     # count below what the message holds
    (["x", " 1 ", "1,200", "1,000"], [1200.0], [0]),
    (["x", "99999999999999999999", "200", "3"], [], []),   # beyond 64 bits: no count
]


@pytest.mark.parametrize("tail,prices,quantities", DETAILS)
def test_trade_detail_lists(make, tail, prices, quantities):
    rec = make(h.DTickDataTrade, texts_for(8) + tail)
    assert (rec.matchpricedata, rec.matchqtydata) == (prices, quantities)
    assert rec.matchtime == "107"


@pytest.mark.parametrize("tail", [["x", "5", "200", "3"], ["x", "2", "200", "3"]])
def test_trade_asking_for_more_details_than_sent_fails(make, tail):
    with pytest.raises(IndexError):
        make(h.DTickDataTrade, texts_for(8) + tail)


# Counts near the largest 64-bit number: any arithmetic on them wraps.
HUGE_COUNTS = [str(n) for n in range(9223372036854775804, 9223372036854775808)] + \
    [" 9223372036854775807", "+9223372036854775806", "9223372036854775807 "]


@pytest.mark.parametrize("count", HUGE_COUNTS)
@pytest.mark.parametrize("tail", [["x", "200", "3"], ["x", "200", "3", "201", "4"]], ids=["12 fields", "14 fields"])
def test_a_huge_detail_count_fails_on_the_first_missing_price(make, count, tail):
    texts = texts_for(8) + [tail[0], count] + tail[1:]
    with pytest.raises(IndexError) as err:
        make(h.DTickDataTrade, texts)
    assert str(err.value).startswith(f"quote field {len(texts)} is missing")


def test_a_failing_constructor_keeps_the_record_lists():
    rec = h.DTickDataTrade(texts_for(8) + ["x", "1", "200", "3"])
    prices = rec.matchpricedata
    with pytest.raises(TypeError):
        rec.__init__(texts_for(8) + ["x", "2", 5, "3", "201"])
    assert rec.matchpricedata is prices and prices == [200.0]


def test_worked_example_high_low(make):
    rec = make(h.DTickDataHighLow, ["ABCF5", "T1", "725", "718\n"])
    assert repr(rec) == "DTickDataHighLow(commodityid='ABCF5', showtime='T1', dayhighprice=725.0, daylowprice=718.0)"


def test_last_text_field_keeps_the_end_byte(make):
    assert make(h.DTickDataOpen, ["ABCF5", "T0", "720", "12\n"]).openquantity == 12
    assert make(h.DTickDataBeforeTrade, texts_for(7) + ["084500\n"]).matchtime == "084500\n"


class MyList(list):
    pass


@pytest.mark.parametrize("bad", [("a",) * 23, "abc", None, MyList(["a"] * 23), {"a": 1}])
def test_only_a_list_is_taken(bad):
    for cls in LAYOUTS:
        with pytest.raises(TypeError) as err:
            cls(bad)
        assert str(err.value) == (
            f"Argument 'data' has incorrect type (expected list, got {type(bad).__name__})")


def test_constructor_arguments():
    texts = texts_for(23)
    assert h.DTickDataSettle(data=texts) == h.DTickDataSettle(texts)
    for args, kwargs in [((), {}), ((texts, texts), {}), ((), {"date": texts}), ((texts,), {"data": texts})]:
        with pytest.raises(TypeError):
            h.DTickDataSettle(*args, **kwargs)


def test_equality_hash_and_writable_fields(make):
    a, b = make(h.DTickDataBidOffer, texts_for(21)), make(h.DTickDataBidOffer, texts_for(21))
    assert a == b and not a != b
    assert a != make(h.DTickDataBeforeBidOffer, texts_for(21))
    assert a != "DTickDataBidOffer" and a != None  # noqa: E711
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        {a}
    b.bq1 = 102.0  # a count equals a price of the same value
    assert a == b
    b.sp5 = 1
    assert a != b
    # a record never equals one of another class with the same values
    assert make(h.DTickDataTrade, texts_for(8)) != make(h.DTickDataBeforeTrade, texts_for(8))


RESPONSES = [
    (h.DTickDataSettleResponse, "收盤行情資料訊息含結算價及未平倉合約數回覆物件"),
    (h.DTickDataTradeResponse, "成交價量查詢回覆物件"),
    (h.DTickDataBeforeTradeResponse, "試撮成交價量查詢回覆物件"),
    (h.DTickDataHighLowResponse, "最高最低價查詢回覆物件"),
    (h.DTickDataOpenResponse, "開盤價查詢回覆物件"),
    (h.DIndexDataResponse, "現貨價格查詢回覆物件"),
    (h.DTickDataBidOfferResponse, "最佳買賣價查詢回覆物件"),
    (h.DTickDataBeforeBidOfferResponse, "試撮最佳買賣價查詢回覆物件"),
]


@pytest.mark.parametrize("cls,doc", RESPONSES, ids=lambda c: getattr(c, "__name__", ""))
def test_result_records(cls, doc):
    data = h.DIndexData(["IX0001", "090000", "17000.5"])
    ok = cls(ok=True, error="", data=data)
    assert repr(ok) == (f"{cls.__name__}(ok=True, error='', data=DIndexData(index_kind='IX0001', "
                        "index_time='090000', index_value=17000.5))")
    assert ok == cls(True, "", h.DIndexData(["IX0001", "090000", "17000.5"]))
    assert repr(cls(False, "逾時", None)) == f"{cls.__name__}(ok=False, error='逾時', data=None)"
    assert cls.__doc__ == doc
    for args in [(True, ""), (), (True, "", None, 1)]:
        with pytest.raises(TypeError):
            cls(*args)


def test_docs():
    assert h.__doc__ == "內期行情物件"
    docs = {h.DTickDataTrade: "成交價揭示", h.DTickDataHighLow: "最高最低價揭示",
            h.DTickDataBeforeTrade: "盤前揭示成交價揭示", h.DIndexData: "現貨價",
            h.DTickDataBidOffer: "委託簿揭示", h.DTickDataBeforeBidOffer: "盤前委託簿揭示",
            h.DTickDataOpen: "開盤價揭示", h.DTickDataSettle: "收盤行情資料訊息含結算價及未平倉合約數"}
    for cls, doc in docs.items():
        assert cls.__doc__ == doc


def test_message_path_refuses_other_classes():
    with pytest.raises(TypeError):
        h._from_messages(h.DTickDataTradeResponse, [b"a"])
    with pytest.raises(TypeError):
        h._from_messages(h.DTickDataOpen, [b"a@b@1@2", "a@b@1@2"])
