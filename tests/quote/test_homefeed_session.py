"""A logged-in session's domestic quotes end to end: login against the local
test broker's web API (with its "/Bar" route) and quote server, a
subscription with live records, a snapshot, chart bars, logout."""
import datetime as dt

import pytest

from tests.quote.feedhelpers import Collect, file_lines, logged_in
from tests.broker.barservice import BarService
from tests.broker.homequote import HomeQuoteServer


class Mine:
    """What the caller's on_error received from the domestic quote client."""

    def __init__(self, errors):
        self.errors = errors

    def __eq__(self, other):
        return [e for e in self.errors if e.startswith("homefeed_on_error")] == other


@pytest.fixture
def session(tmp_path, monkeypatch):
    bars = BarService(token="session-token")
    with HomeQuoteServer() as quotes, logged_in(
            tmp_path, monkeypatch, quotes, bars, homefeed_default_serverip="127.0.0.1",
            homefeed_default_serverport=quotes.port,
            hoemfeed_server_list=[{"name": "q1", "ip": "127.0.0.1", "port": quotes.port}]) as (api, errors):
        yield api, quotes, bars, Mine(errors)


def test_a_session_streams_queries_and_charts(session):
    api, quotes, bars, errors = session
    hf = api.homefeed
    quotes.wait_connection()
    trades = Collect()
    hf.on_tick_data_trade = trades
    assert hf.subscribe_trade_bid_offer("TXFG5") == (True, "")
    quotes.wait(lambda: quotes.connections and len(quotes.connections[-1].registrations()) == 4)
    quotes.tick()
    assert trades.wait(1)[0].commodityid == "TXFG5"
    r = hf.query_tick_data_bid_offer("TXFG5")
    assert r.ok and r.data.commodityid == "TXFG5" and r.data.bq1 == 5
    start = dt.datetime(2025, 6, 10, 9, 0)
    r = hf.get_history_bardata("1K", start, start + dt.timedelta(minutes=5), "1", "TXFG5", 3)
    assert r.ok and len(r.data) == 3 and r.data[0].productId == "TXFG5"
    assert bars.requests[-1].api_key == "session-token"
    assert list(hf.get_server_list()) == ["q1"]
    assert errors == []


def test_reports_reach_the_caller_through_the_relay(session):
    api, quotes, bars, errors = session
    hf = api.homefeed
    quotes.wait_connection()
    hf.subscribe_high_low(123)
    assert errors == ["homefeed_on_error subscribe_highlow -Exception object of type 'int' has no len()"]
    api.logout()
    assert hf._enabled is False and hf.subscribe_open("TXFG5") == (False, "不允許操作!")
    quotes.wait(lambda: not quotes.connections)
    lines = file_lines()
    assert lines[0].startswith("connecting to server 127.0.0.1 ") and lines[1] == "recv connected"
    assert lines[-1] == "subscribe_highlow -Exception object of type 'int' has no len()"
