"""A logged-in session's foreign quotes end to end: login against the local
test broker's web API (with its "/Bar_fmarket" route) and foreign quote
server, a subscription with live records, a snapshot, chart bars, logout."""
import datetime as dt

import pytest

from feedhelpers import Collect
from tests.broker import TestPKI, WebApi
from tests.broker.abroadquote import AbroadQuoteServer, Contract
from tests.broker.barservice import FMARKET_ROUTE, BarService

USER, PASSWORD, SIGNID, CERT_PASSWORD = "u1", "pw-1", "A123456789", "cert-pw-1"
SIGN_SUFFIX = "SuffixForLogin1"
ES = Contract("CME", "ES", "202606")


@pytest.fixture
def session(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("VARNEX_LOGIN_SIGN_SUFFIX", SIGN_SUFFIX)
    from varnex.core import crypto
    from varnex.varnex import Varnex
    pki = TestPKI(str(tmp_path / "pki"))
    cert = pki.issue(SIGNID, CERT_PASSWORD)
    bars = BarService(token="session-token", route=FMARKET_ROUTE)
    with AbroadQuoteServer() as quotes, WebApi(aes_key=crypto._DEFAULT_AES_KEY, sign_suffix=SIGN_SUFFIX,
                                               pki=pki) as web:
        bars.mount(web)
        web.add_user(USER, PASSWORD, signid=SIGNID, abroadfeed_default_serverip="127.0.0.1",
                     abroadfeed_default_serverport=quotes.port, technical_analysis_token="session-token")
        api = Varnex()
        errors = Collect()
        api.on_error = errors
        r = api.login(web.url, USER, PASSWORD, cert, CERT_PASSWORD)
        assert r.ok, r.error
        yield api, quotes, bars, errors
        api.logout()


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
