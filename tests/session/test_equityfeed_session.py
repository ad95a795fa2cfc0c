"""A logged-in session's stock, OTC and index quotes against the local test
broker's stock quote server: records with Chinese names, a snapshot, and a
server restart after which both markets of one code are registered again."""
import queue

from tests.broker.equityquote import EquityQuoteServer

from .helpers import USER, login


def test_a_session_streams_stock_quotes_and_survives_a_restart(workdir, api, webapi, cert, errors):
    with EquityQuoteServer() as stocks:
        webapi.users[USER].reply.update(equityfeed_default_serverip="127.0.0.1",
                                        equityfeed_default_serverport=stocks.port)
        assert login(api, webapi, cert).ok
        ef = api.equityfeed
        stocks.wait_connection()
        got: queue.Queue = queue.Queue()
        ef.on_base_data = lambda r: got.put(("base", r))
        ef.on_otc_tick_data = lambda r: got.put(("otc", r))
        ef.on_index_data = lambda r: got.put(("index", r))
        connected: queue.Queue = queue.Queue()
        ef.on_connected = lambda: connected.put(True)
        assert ef.sub_stock("2353") == (True, "")
        assert ef.sub_otc("2353") == (True, "")
        assert ef.sub_index("IX0001") == (True, "")
        conn = stocks.wait_connection()
        stocks.wait(lambda: len(conn.registrations()) == 7)
        stocks.tick()
        seen = dict(got.get(timeout=30) for _ in range(3))
        assert seen["base"].product_name.strip() == "宏碁"
        assert seen["otc"].stock_code == "2353" and seen["index"].index_code == "IX0001"
        r = ef.query_base_data("2353")
        assert r.ok and r.data.product_name.strip() == "宏碁"

        stocks.kill()
        mark = stocks.mark()
        stocks.restart()
        assert connected.get(timeout=15)
        stocks.wait_events("reg", 7, since=mark)
        assert sorted(stocks.names(mark)[1:]) == sorted(
            [("reg", t, "2353") for t in ("Data01", "Data06", "Data12", "OTC_Data01", "OTC_Data06", "OTC_Data11")]
            + [("reg", "Data10", "IX0001")])
        api.logout()
        assert ef._enabled is False and ef.get_subscribe() is None
