"""Catalogue records and their process-wide registries."""
import subprocess
import sys
from collections import OrderedDict

import pytest

from varnex.product.abroadline import Abroadline, Abroadlines
from varnex.product.abroadseries import Abroadseries
from varnex.product.exchange import EXCHANGE, EXCHANGES
from varnex.product.homeline import Homeline, HomelineInfo, Homelines
from varnex.product.homeseries import Homeseries
from varnex.product.j61 import J61
from varnex.product.j62 import J62, J62S
from varnex.product.tickerrecord import TICKERRECORD, TICKERRECORDS
from varnex.product.tickerseries import TICKERSERIES

HOMELINE = {"kind_id": "TXF", "name": "臺股期貨", "stock_id": "", "subtype": "I",
            "contract_size": 200, "strike_price_decimal_locator": 0}
HOMELINE_INFO = {"product_type": "1", "product_code": "TXF", "contract_type": "I", "contract_size": "200",
                 "order_decimal_places": "0", "name": "臺股期貨", "stock_code": "", "initial_margin": "184000",
                 "currency": "TWD", "maintenance_margin": "141000", "tickvalue": 1.0}
HOMESERIES = {"prod_id": "TXFL5", "month": "202512", "cp": None, "stikeprice": 0.0, "maxprice": 25000.0,
              "minprice": 20000.0, "premium": 0.0, "divdate": "20251217"}
ABROADLINE = {"exchange": "CBT", "symbol": "10Y", "type": "F", "name": "微型 10 年收益率期貨",
              "shortname": "微型十年收益", "country": "USA", "currency": "USD"}
ABROADSERIES = {"exchange": "CME", "symbol": "ADO", "type": "O", "monthyear": "202511",
                "strikeprice": "3150.0000000", "cp": "C", "lasttradedate": "20251107",
                "firsttradedate": "20211206", "deliverydate": "20251110"}
EXCHANGE_ITEM = {"exchange": "CME", "name": "芝加哥商品交易所", "country": "USA", "currency": "USD"}

# record type, a full JSON object, its optional keys, description, data record or plain
RECORDS = [
    (Homeline, HOMELINE, (), "內期商品", True),
    (J62, HOMELINE, (), "內期商品", False),
    (HomelineInfo, HOMELINE_INFO, ("tickvalue",), "內期商品資訊", True),
    (Homeseries, HOMESERIES, (), "內期商品合約檔", True),
    (J61, HOMESERIES, (), "內期商品合約檔", False),
    (Abroadline, ABROADLINE, (), "外期商品", True),
    (TICKERRECORD, ABROADLINE, (), "外期商品", False),
    (Abroadseries, ABROADSERIES, (), "外期商品合約檔", True),
    (TICKERSERIES, ABROADSERIES, (), "外期商品合約檔", False),
    (EXCHANGE, EXCHANGE_ITEM, (), "外期交易所物件 ", False),
]
IDS = [r[0].__name__ for r in RECORDS]


@pytest.mark.parametrize("cls,item,optional,doc,data", RECORDS, ids=IDS)
def test_fields_come_from_their_keys_in_order(cls, item, optional, doc, data):
    rec = cls(dict(item, extra="ignored", more=[1]))
    assert cls.__doc__ == doc
    for key, value in item.items():
        assert getattr(rec, key) == value
    assert not hasattr(rec, "extra")
    # the keyword form and any key order give the same values
    again = cls(data=dict(reversed(list(item.items()))))
    assert [getattr(again, k) for k in item] == [getattr(rec, k) for k in item]


@pytest.mark.parametrize("cls,item,optional,doc,data", RECORDS, ids=IDS)
def test_missing_key_fails_with_the_first_missing_in_field_order(cls, item, optional, doc, data):
    keys = [k for k in item if k not in optional]
    for key in keys:
        with pytest.raises(KeyError) as e:
            cls({k: v for k, v in item.items() if k != key})
        assert e.value.args == (key,)
    with pytest.raises(KeyError) as e:  # several missing: the first in field order
        cls({k: v for k, v in item.items() if k not in (keys[1], keys[-1])})
    assert e.value.args == (keys[1],)
    with pytest.raises(KeyError) as e:
        cls({})
    assert e.value.args == (keys[0],)


@pytest.mark.parametrize("cls", [r[0] for r in RECORDS], ids=IDS)
@pytest.mark.parametrize("bad,name", [(None, "NoneType"), ([], "list"), ("{}", "str"), (1, "int"),
                                      (True, "bool"), (OrderedDict(), "collections.OrderedDict")])
def test_data_must_be_exactly_a_dict(cls, bad, name):
    with pytest.raises(TypeError) as e:
        cls(bad)
    assert str(e.value) == f"Argument 'data' has incorrect type (expected dict, got {name})"


@pytest.mark.parametrize("cls", [r[0] for r in RECORDS], ids=IDS)
@pytest.mark.parametrize("args,kwargs", [((), {}), (({}, {}), {}), ((), {"item": {}}), (({},), {"data": {}})])
def test_argument_count_and_name(cls, args, kwargs):
    with pytest.raises(TypeError):
        cls(*args, **kwargs)


@pytest.mark.parametrize("cls,item,optional,doc,data", RECORDS, ids=IDS)
def test_data_records_compare_by_fields_plain_records_by_identity(cls, item, optional, doc, data):
    a, b = cls(dict(item)), cls(dict(item))
    assert a == a
    if data:
        assert a == b and not (a != b)
        assert repr(a) == repr(b)
        with pytest.raises(TypeError):
            hash(a)
        changed = dict(item)
        changed[next(iter(item))] = "other"
        assert a != cls(changed)
    else:
        assert a != b
        assert repr(a).startswith(f"<{cls.__module__}.{cls.__name__} object at 0x")
        assert hash(a) != hash(b)


def test_twins_never_equal_each_other():
    assert Homeline(HOMELINE) != J62(HOMELINE)
    assert Homeseries(HOMESERIES) != J61(HOMESERIES)
    assert Abroadline(ABROADLINE) != TICKERRECORD(ABROADLINE)
    assert Abroadseries(ABROADSERIES) != TICKERSERIES(ABROADSERIES)


def test_text_forms():
    assert repr(Homeline(HOMELINE)) == (
        "Homeline(kind_id='TXF', name='臺股期貨', stock_id='', subtype='I', contract_size=200, "
        "strike_price_decimal_locator=0)")
    assert repr(Abroadline(ABROADLINE)) == (
        "Abroadline(exchange='CBT', symbol='10Y', type='F', name='微型 10 年收益率期貨', "
        "shortname='微型十年收益', country='USA', currency='USD')")
    assert repr(Abroadseries(ABROADSERIES)) == (
        "Abroadseries(exchange='CME', symbol='ADO', type='O', monthyear='202511', strikeprice='3150.0000000', "
        "cp='C', lasttradedate='20251107', firsttradedate='20211206', deliverydate='20251110')")
    assert repr(Homeseries(HOMESERIES)) == (
        "Homeseries(prod_id='TXFL5', month='202512', cp=None, stikeprice=0.0, maxprice=25000.0, "
        "minprice=20000.0, premium=0.0, divdate='20251217')")
    info = HomelineInfo(HOMELINE_INFO)
    assert "contract_size='200'" in repr(info) and repr(info).endswith("tickvalue=1.0)")


def test_values_are_kept_as_the_json_gave_them():
    assert Homeline(HOMELINE).contract_size == 200 and type(Homeline(HOMELINE).contract_size) is int
    series = Abroadseries(dict(ABROADSERIES, strikeprice=3150, cp=None))
    assert series.strikeprice == 3150 and series.cp is None
    nested = {"a": [1, 2]}
    assert EXCHANGE(dict(EXCHANGE_ITEM, name=nested)).name is nested


def test_tickvalue_is_optional():
    without = {k: v for k, v in HOMELINE_INFO.items() if k != "tickvalue"}
    absent, null = HomelineInfo(without), HomelineInfo(dict(without, tickvalue=None))
    assert absent.tickvalue is None and null.tickvalue is None
    assert absent == null


def test_strike_key_is_spelled_without_r():
    item = {k: v for k, v in HOMESERIES.items() if k != "stikeprice"}
    with pytest.raises(KeyError) as e:
        Homeseries(dict(item, strikeprice=0.0))
    assert e.value.args == ("stikeprice",)


def test_fields_can_be_reassigned():
    rec = Homeline(HOMELINE)
    rec.name = "x"
    assert rec.name == "x"


def test_registries_are_empty_maps_at_load():
    code = """
from varnex.product.homeline import Homelines
from varnex.product.abroadline import Abroadlines
from varnex.product.exchange import EXCHANGES
from varnex.product.tickerrecord import TICKERRECORDS
from varnex.product.j62 import J62S
from varnex.core.common import Common
maps = [Homelines.Homelines, Abroadlines.Abroadlines, EXCHANGES.EXCHANGES, TICKERRECORDS.TICKERRECORDS, J62S.J62S]
assert all(type(m) is dict and not m for m in maps)
assert Homelines.Homelines.get("TXF") is None
assert Common.check_symbol("CBT", "10Y") is False
"""
    subprocess.run([sys.executable, "-c", code], check=True)


def test_holders_are_shared_and_their_maps_replaceable():
    import varnex.core.common as common

    assert common.Homelines is Homelines and common.Abroadlines is Abroadlines
    assert Homelines() == Homelines()  # a data record without fields
    saved = EXCHANGES.EXCHANGES
    try:
        handed_out = EXCHANGES.EXCHANGES = {}
        handed_out["CME"] = EXCHANGE(EXCHANGE_ITEM)
        EXCHANGES.EXCHANGES = {}
        assert "CME" in handed_out and EXCHANGES.EXCHANGES == {}
    finally:
        EXCHANGES.EXCHANGES = saved
