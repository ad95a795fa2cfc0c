"""Catalogue loading and its getters; contract and product-information queries."""
import pytest

from .helpers import USER, login, log_lines


@pytest.fixture
def live(api, webapi, cert, errors):
    """A logged-in entry object; `errors` then holds only what follows."""
    assert login(api, webapi, cert).ok
    errors.clear()
    webapi.clear_requests()
    return api


def session_log(api):
    api.logout()
    return log_lines()


# ---------------------------------------------------------------- catalogues

def test_getters_are_closed_before_login_and_after_logout(vx, api, webapi, cert):
    getters = [api.get_domestic_products, api.get_foreign_products, api.get_exchanges, api.get_accounts]
    assert [g() for g in getters] == [None] * 4
    assert login(api, webapi, cert).ok
    assert all(g() is not None for g in getters)
    api.logout()
    assert [g() for g in getters] == [None] * 4


def test_a_failed_catalogue_request_is_skipped_silently(vx, api, webapi, cert, errors):
    from varnex.product.homeline import Homelines
    assert login(api, webapi, cert).ok
    before = Homelines.Homelines
    api.logout()
    webapi.set_reply("/J62", 500, "down")
    webapi.clear_requests()
    errors.clear()
    assert login(api, webapi, cert).ok
    assert Homelines.Homelines is before
    assert webapi.requests_to("/tickerrecord") and webapi.requests_to("/exchange")
    assert not any(e.startswith("_ini_products") for e in errors)
    assert not any(line.startswith("_ini_products") for line in session_log(api))


def test_catalogue_contents_and_failures(vx, api, webapi, cert, errors):
    from varnex.product.exchange import EXCHANGES
    from varnex.product.homeline import Homelines
    webapi.homelines.append(dict(webapi.homelines[0], name="second TXF"))
    del webapi.exchanges[2]["currency"]
    assert login(api, webapi, cert).ok
    assert Homelines.Homelines["TXF"].name == "second TXF"
    assert list(EXCHANGES.EXCHANGES) == ["CME", "SGX"]
    failures = [e for e in errors if e.startswith("_ini_products")]
    assert len(failures) == 1 and failures[0].startswith("_ini_products exchange -Exception ")
    assert failures[0] in session_log(api)


def test_a_catalogue_reply_that_is_not_json_keeps_the_previous_registry(vx, api, webapi, cert, errors):
    from varnex.product.abroadline import Abroadlines
    assert login(api, webapi, cert).ok
    before = Abroadlines.Abroadlines
    api.logout()
    errors.clear()
    webapi.set_reply("/tickerrecord", 200, "<html>", content_type="text/html")
    assert login(api, webapi, cert).ok
    assert Abroadlines.Abroadlines is before
    assert len([e for e in errors if e.startswith("_ini_products tickerrecord -Exception ")]) == 1


def test_registries_are_new_maps_at_each_login(api, webapi, cert):
    assert login(api, webapi, cert).ok
    first = api.get_domestic_products()
    api.logout()
    webapi.homelines = webapi.homelines[:1]
    assert login(api, webapi, cert).ok
    assert api.get_domestic_products() is not first
    assert len(first) == 5 and len(api.get_domestic_products()) == 1


def test_no_accounts(api, webapi, cert, errors):
    webapi.users[USER].reply["accounts"] = []
    assert login(api, webapi, cert).ok
    assert "_ini_products tickerrecord -Exception " in errors
    assert webapi.requests_to("/tickerrecord") == [] and webapi.requests_to("/exchange")
    assert api.get_accounts() == []
    r = api.get_foreign_contracts("CME", "ES", "F")
    assert (r.ok, r.error, r.data) == (False, "", None)
    assert errors[-1] == "get_foreign_contracts -Exception "
    lines = session_log(api)
    assert "_ini_products tickerrecord -Exception " in lines and "get_foreign_contracts -Exception " in lines


def test_the_first_account_names_the_broker_and_values_are_encoded(api, webapi, cert):
    webapi.users[USER].reply["accounts"] = [
        {"company": 9001, "actno": "A&B=1", "signid": "", "alloworder": True, "groupno": ""},
        {"company": "other", "actno": "2", "signid": "", "alloworder": True, "groupno": ""}]
    assert login(api, webapi, cert).ok
    req = webapi.requests_to("/tickerrecord")[-1]
    assert req.raw_query == "brokerid=9001&actno=A%26B%3D1"
    assert req.query == {"brokerid": ["9001"], "actno": ["A&B=1"]}
    assert api.get_foreign_contracts("CME", "E S", "F&x=1").ok
    req = webapi.requests_to("/tickerseries")[-1]
    assert req.query == {"brokerid": ["9001"], "actno": ["A&B=1"], "exchange": ["CME"], "symbol": ["E S"],
                         "type": ["F&x=1"]}


def test_foreign_getters_need_a_foreign_permission(api, webapi, cert):
    webapi.users[USER].reply.update(auth_abroaddeal=False, auth_abroadfeed=False)
    assert login(api, webapi, cert).ok
    assert api.get_foreign_products() is None and api.get_exchanges() is None
    assert api.get_domestic_products()  # loaded all the same
    r = api.get_foreign_contracts("CME", "ES", "F")
    assert (r.ok, r.error, r.data) == (False, "尚未登入或未有外期權限", None)
    assert webapi.requests_to("/tickerseries") == []


# ---------------------------------------------------------------- contracts

def test_contract_queries_before_login(vx, api, webapi):
    assert api.get_domestic_contracts("TXF", "F") == vx.HomeseriesResponse(ok=False, error="尚未登入", data=None)
    assert api.get_foreign_contracts("CME", "ES", "F") == vx.AbroadseriesResponse(
        ok=False, error="尚未登入或未有外期權限", data=None)
    assert webapi.requests == [] and log_lines() == []


@pytest.mark.parametrize("symbol, type_, error", [
    ("TX", "F", "請輸入正確商品代碼"),
    ("TX", "x", "請輸入正確商品代碼"),
    ("TXF", "f", "請輸入正確類別"),
    ("TXF", "FO", "請輸入正確類別"),
    ("TXF", None, "請輸入正確類別"),
])
def test_domestic_contract_argument_checks(vx, live, webapi, errors, symbol, type_, error):
    r = live.get_domestic_contracts(symbol, type_)
    assert r == vx.HomeseriesResponse(ok=False, error=error, data=None)
    assert errors == [] and webapi.requests == []
    assert session_log(live)[-2] == "get_domestic_contracts -symbol " + symbol


def test_domestic_contracts_replies(vx, live, webapi, errors):
    webapi.homeseries[("F", "ZZZ")] = []
    r = live.get_domestic_contracts(symbol="ZZZ", type="F")
    assert (r.ok, r.error, r.data) == (True, "", [])
    webapi.set_reply("/J61M", 500, "server says no")
    r = live.get_domestic_contracts("TXO", "O")
    assert (r.ok, r.error, r.data) == (False, "server says no", None)
    assert errors == []
    webapi.set_reply("/J61M", 200, "not json", content_type="text/plain")
    r = live.get_domestic_contracts("TXO", "O")
    assert r.ok is False and r.data is None and r.error
    assert errors == ["get_domestic_contracts -Exception " + r.error]
    webapi.set_reply("/J61M", 200, [{"prod_id": "TXO"}])
    r = live.get_domestic_contracts("TXO", "O")
    assert (r.ok, r.error) == (False, "'month'")
    r = live.get_domestic_contracts(12345, "F")
    assert r.ok is False and len(errors) == 3
    lines = session_log(live)
    assert "get_domestic_contracts -HomeseriesResponse 0" in lines
    assert "get_domestic_contracts -Exception server says no" in lines
    assert "get_domestic_contracts -Exception 'month'" in lines


def test_domestic_symbol_is_encoded(live, webapi):
    live.get_domestic_contracts("TX&kind_id=MXF", "F")
    assert webapi.requests_to("/J61MF")[-1].query == {"kind_id": ["TX&kind_id=MXF"]}


def test_foreign_contracts_failures(vx, live, webapi, errors):
    webapi.set_reply("/tickerseries", 503, "busy")
    assert live.get_foreign_contracts("CME", "ES", "Z") == vx.AbroadseriesResponse(ok=False, error="busy", data=None)
    assert errors == []
    webapi.set_reply("/tickerseries", 200, {"not": "a list"})
    r = live.get_foreign_contracts("CME", "ES", "F")
    assert r.ok is False and errors == ["get_foreign_contracts -Exception " + r.error]
    webapi.clear_reply()
    r = live.get_foreign_contracts("CME", "ES", "F")
    assert r.ok and len(r.data) == 2
    lines = session_log(live)
    assert "get_foreign_contracts -exchange CME symbol ES type Z" in lines
    assert "get_foreign_contracts -TickerseriesResponse 2" in lines


def test_a_failing_caller_callback_passes_out_of_a_query(live, webapi):
    def boom(text):
        raise RuntimeError("caller")
    live.on_error = boom
    webapi.set_reply("/J61MF", 200, "bad", content_type="text/plain")
    with pytest.raises(RuntimeError):
        live.get_domestic_contracts("TXF", "F")


# ---------------------------------------------------------------- product information

def test_product_info_refusals(vx, api, webapi, cert, errors):
    empty = vx.HomelineInfoResponse(ok=False, error="尚未登入", data=None)
    assert api.get_domestic_product_info("") == empty
    assert login(api, webapi, cert).ok
    webapi.clear_requests()
    for product in ["", "   ", None]:
        r = api.get_domestic_product_info(product)
        assert r == vx.HomelineInfoResponse(ok=False, error="請輸入商品代碼", data=None)
    assert webapi.requests_to("/Q01") == []
    r = api.get_domestic_product_info(7)
    assert r.ok is False and r.error and errors[-1] == "get_domestic_product_info -Exception " + r.error
    with pytest.raises(TypeError):
        api.get_domestic_product_info()


def test_product_info_replies(vx, live, webapi, errors):
    r = live.get_domestic_product_info("  TXO \t")
    assert r.ok and r.data[0].product_code == "TXO" and r.data[0].tickvalue is None
    assert webapi.requests_to("/Q01")[-1].json() == {"product": "TXO"}
    three = [dict(webapi.product_info["TXF"][0], product_code=c) for c in "ABC"]
    webapi.set_reply("/Q01", 200, three)
    r = live.get_domestic_product_info("TXF")
    assert [i.product_code for i in r.data] == ["A", "B", "C"]
    webapi.set_reply("/Q01", 200, [])
    assert live.get_domestic_product_info("TXF") == vx.HomelineInfoResponse(ok=True, error="", data=[])
    webapi.set_reply("/Q01", 500, "short")
    assert live.get_domestic_product_info("TXF") == vx.HomelineInfoResponse(ok=False, error="short", data=None)
    assert errors == []
    bad = dict(webapi.product_info["TXF"][0])
    del bad["currency"]
    webapi.set_reply("/Q01", 200, [bad])
    r = live.get_domestic_product_info("TXF")
    assert (r.ok, r.error, r.data) == (False, "'currency'", None)
    assert errors == ["get_domestic_product_info -Exception 'currency'"]
    lines = session_log(live)
    assert "get_domestic_product_info -product TXO" in lines
    assert "get_domestic_product_info -response 3" in lines and "get_domestic_product_info -response 0" in lines
    i = lines.index("get_domestic_product_info -Exception short")
    assert lines[i - 1] == "get_domestic_product_info -product TXF"


def test_product_info_timeout(live, webapi):
    live.webcaller.timeout = 0.3
    webapi.set_reply("/Q01", 200, [], delay=1.0)
    r = live.get_domestic_product_info("TXF")
    assert (r.ok, r.error, r.data) == (False, "Timeout", None)
