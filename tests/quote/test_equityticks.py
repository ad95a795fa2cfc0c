"""Stock, OTC and index records and their result records."""
import pytest

from varnex.quote import equityticks as e

BASE = ["stock_code", "product_name", "industry", "security_type", "stock_abnormal_code", "reference_price",
        "upper_limit_price", "lower_limit_price", "non_10_denomination", "abnormal_recommendation_note",
        "special_abnormal_security_note", "day_trading_note", "exempt_short_selling_note",
        "exempt_borrowing_short_selling_note", "matching_cycle_seconds", "foreign_stock_identifier",
        "trading_unit", "trading_currency_code"]
OTC = BASE[:5] + ["stock_type"] + BASE[5:15] + BASE[16:]
TEXTS18 = ["2330", "台積電    ", "24", " 0", "0", "580.0000", "638.0000", "522.0000", " ", "0", "0", "A", "Y",
           "Y", "5", "N", "1000", "TWD"]


@pytest.mark.parametrize("cls,names", [(e.BaseData, BASE), (e.OTCBaseData, OTC)])
def test_base_data_keeps_every_text(make, cls, names):
    want = f"{cls.__name__}({', '.join(f'{n}={t!r}' for n, t in zip(names, TEXTS18))})"
    assert repr(make(cls, TEXTS18)) == want
    assert repr(make(cls, TEXTS18 + ["x", "y"])) == want
    with pytest.raises(IndexError):
        make(cls, TEXTS18[:17])


def test_stock_bodies_in_cp950_decode_on_the_message_path():
    """The stock quote server sends Big5 text as CP950; 宏碁 is a7 bb f9 d6."""
    texts = [t.encode() for t in TEXTS18]
    texts[1] = b"\xa7\xbb\xf9\xd6  "
    texts[5] = "５８０".encode("cp950")  # a number in full-width digits still reads
    part = b"\x01".join(texts)
    rec = e._from_messages(e.BaseData, [part], cp950=True)[0]
    assert rec == e.BaseData(["2330", "宏碁  ", *TEXTS18[2:5], "５８０", *TEXTS18[6:]])
    tick = [b"2330", b"133000", b"\xa5\xbf", b"0", b"12345"] + [str(10 + i).encode() for i in range(22)]
    tick[5] = "１２".encode("cp950")
    rec = e._from_messages(e.TickData, [b"\x01".join(tick)], cp950=True)[0]
    assert (rec.limit_up_down_note, rec.trade_price) == ("正", 12.0)
    with pytest.raises(UnicodeDecodeError):  # the same bytes are no UTF-8
        e._from_messages(e.BaseData, [part])


def test_otc_base_data_places():
    rec = e.OTCBaseData(TEXTS18)
    assert (rec.stock_type, rec.matching_cycle_seconds, rec.trading_unit, rec.trading_currency_code) == (
        TEXTS18[5], TEXTS18[15], "1000", "TWD")
    assert not hasattr(rec, "foreign_stock_identifier")


def test_tick_data(make):
    texts = ["2330", "133000", " ", "0", "12345"] + [str(10 + i) for i in range(22)]
    rec = make(e.TickData, texts)
    assert (rec.stock_code, rec.match_time, rec.limit_up_down_note, rec.status_note) == ("2330", "133000", " ", "0")
    assert rec.cumulative_volume == 12345 and rec.trade_price == 10.0 and rec.trade_volume == 11
    assert (rec.best_bid_price_1, rec.best_bid_volume_1, rec.best_bid_price_5, rec.best_bid_volume_5) == (12.0, 13, 20.0, 21)
    assert (rec.best_ask_price_1, rec.best_ask_volume_1, rec.best_ask_price_5, rec.best_ask_volume_5) == (22.0, 23, 30.0, 31)
    assert type(rec.best_ask_price_5) is float and type(rec.best_ask_volume_5) is int
    with pytest.raises(IndexError):
        make(e.TickData, texts[:26])
    # The deeper levels and the total are made when first read, but a number
    # that does not read still fails the record when it is built.
    for place, text, message in [(26, "x", "invalid literal for int() with base 10: 'x'"),
                                 (25, "1,5", "could not convert string to float: '1,5'"),
                                 (4, "", "invalid literal for int() with base 10: ''")]:
        with pytest.raises(ValueError) as failure:
            make(e.TickData, texts[:place] + [text] + texts[place + 1:])
        assert str(failure.value) == message


def test_open_close_and_index(make):
    rec = make(e.TickDataOpenClose, ["2330", "580", "590.5", "575", "588", "30000", "0900"])
    assert repr(rec) == ("TickDataOpenClose(stock_code='2330', open_price=580.0, high_price=590.5, low_price=575.0, "
                         "last_trade_price=588.0, cumulative_volume=30000, time='0900')")
    assert repr(make(e.IndexData, ["t00", "133000", "17000.5"])) == (
        "IndexData(index_code='t00', index_time='133000', latest_index=17000.5)")
    with pytest.raises(ValueError):  # no thousands separator in a stock number
        make(e.IndexData, ["t00", "133000", "17,000.5"])


def test_records_keep_their_own_values():
    first = e.IndexData(["t00", "1", "1"])
    second = e.IndexData(["o00", "2", "2"])
    assert (first.index_code, first.latest_index, second.index_code) == ("t00", 1.0, "o00")
    assert first == e.IndexData(["t00", "1", "1.0"]) and first != second
    with pytest.raises(TypeError):
        hash(first)


class MyList(list):
    pass


@pytest.mark.parametrize("bad", [tuple(TEXTS18), MyList(TEXTS18), None])
def test_only_a_list_is_taken(bad):
    for cls in (e.BaseData, e.OTCBaseData, e.TickData, e.TickDataOpenClose, e.IndexData):
        with pytest.raises(TypeError) as err:
            cls(bad)
        assert str(err.value) == f"Argument 'data' has incorrect type (expected list, got {type(bad).__name__})"
        with pytest.raises(TypeError):
            cls()


RESPONSES = [
    (e.BaseDataResponse, "查詢個股基本資料回覆物件"),
    (e.OTCBaseDataResponse, "查詢上櫃股票個股基本資料回覆物件"),
    (e.TickDataResponse, "查詢個股競價交易即時行情資訊回覆物件"),
    (e.TickDataOpenCloseResponse, "查詢個股競價交易開(收)盤價資料回覆物件"),
    (e.IndexDataResponse, "查詢指數回覆物件"),
]


@pytest.mark.parametrize("cls,doc", RESPONSES, ids=lambda c: getattr(c, "__name__", ""))
def test_result_records(cls, doc):
    index = e.IndexData(["t00", "1", "1"])
    rec = cls(ok=True, error="", data=index)
    assert rec.data is index and rec == cls(True, "", e.IndexData(["t00", "1", "1"]))
    assert repr(cls(ok=False, error="逾時", data=None)) == f"{cls.__name__}(ok=False, error='逾時', data=None)"
    assert cls.__doc__ == doc
    with pytest.raises(TypeError):
        cls(ok=True, error="")


def test_docs():
    assert e.BaseData.__doc__ == "個股基本資料回覆"
    assert e.TickDataOpenClose.__doc__ == "個股競價交易開(收)盤價資料"
    assert e.IndexData.__doc__ == "指數資料"
