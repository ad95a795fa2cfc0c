"""The chart-bar record of both quote record modules."""
import pytest

from varnex.quote import abroadticks, hometicks

MODULES = [hometicks, abroadticks]
FRESH = "BarData(productId='', productkind='', date='', time='', open=0.0, high=0.0, low=0.0, close=0.0, volume=0)"


@pytest.mark.parametrize("mod", MODULES, ids=lambda m: m.__name__)
def test_bar_data(mod):
    bar = mod.BarData()
    assert repr(bar) == FRESH
    assert type(bar.volume) is int and type(bar.open) is float
    assert bar == mod.BarData()
    bar.close = 17000.5
    assert bar != mod.BarData()
    with pytest.raises(TypeError):
        hash(bar)
    for args, kwargs in [((1,), {}), ((), {"open": 1.0})]:
        with pytest.raises(TypeError):
            mod.BarData(*args, **kwargs)
    assert mod.BarData.__doc__ == "K線資料物件"


@pytest.mark.parametrize("mod", MODULES, ids=lambda m: m.__name__)
def test_bar_data_response(mod):
    assert mod.BarDataResponse(ok=True, error="", data=[]).data == []
    assert mod.BarDataResponse(False, "x", None).data is None
    bars = [mod.BarData(), mod.BarData()]
    bars[1].volume = 5
    assert repr(mod.BarDataResponse(True, "", bars)) == (
        f"BarDataResponse(ok=True, error='', data=[{FRESH}, {FRESH.replace('volume=0', 'volume=5')}])")
    assert mod.BarDataResponse.__doc__ == "K線資料回覆物件"
    with pytest.raises(TypeError):
        mod.BarDataResponse(True, "")


def test_both_modules_offer_the_same_bar():
    assert repr(hometicks.BarData()) == repr(abroadticks.BarData())
    assert hometicks.BarData.__module__ == "varnex.quote.hometicks"
    assert abroadticks.BarData.__module__ == "varnex.quote.abroadticks"
