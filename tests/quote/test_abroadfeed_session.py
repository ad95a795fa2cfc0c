"""A logged-in session's foreign quotes end to end: login against the local
test broker's web API (with its "/Bar_fmarket" route) and foreign quote
server, a subscription with live records, a snapshot, chart bars, logout."""
import datetime as dt

import pytest

from tests.quote.feedhelpers import Collect, logged_in
from tests.broker.abroadquote import AbroadQuoteServer, Contract
from tests.broker.barservice import FMARKET_ROUTE, BarService

ES = Contract("CME", "ES", "202606")


@pytest.fixture
def session(tmp_path, monkeypatch):
    bars = BarService(token="session-token", route=FMARKET_ROUTE)
    with AbroadQuoteServer() as quotes, logged_in(tmp_path, monkeypatch, quotes, bars,
                                                  abroadfeed_default_serverip="127.0.0.1",
                                                  abroadfeed_default_serverport=quotes.port) as (api, errors):
        yield api, quotes, bars, errors


def test_a_session_streams_queries_and_charts(session):
    api, quotes, bars, errors = session
    af = api.abroadfeed
    quotes.wait_connection()
    trades = Collect()
    af.on_tick_data_trade = trades
    assert af.subscribe("CME", "ES", "202606", "F", "") == (True, "")
    quotes.wait(lambda: quotes.connections and quotes.connections[-1].registrations() == [ES])
    quotes.tick()
    t = trades.wait(1)[0]
    assert (t.exchage, t.symbol, t.ym, t.cp, t.strike) == ES.key
    r = af.query_tick_data_settle("CME", "ES", "202606", "", "F")
    assert r.ok and r.data.symbol == "ES"
    start = dt.datetime(2025, 6, 10, 9, 0)
    r = af.get_history_bardata("1K", start, start + dt.timedelta(minutes=5), "1", "CME", "ES", "202606", "F", "", 3)
    assert r.ok and len(r.data) == 3 and r.data[0].productId == "CME|ES|202606|F|"
    assert bars.requests[-1].api_key == "session-token"
    assert [e for e in errors if e.startswith("abroadfeed_on_error")] == []
    api.logout()
    assert af._enabled is False and af.subscribe("CME", "ES", "202606", "F", "") == (False, "不允許操作!")
    assert errors[-1] == "abroadfeed_on_error 不允許操作!"
    quotes.wait(lambda: not quotes.connections)
