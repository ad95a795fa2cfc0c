"""The foreign quote client against the local test broker's foreign quote
server: start (server choice is in test_feed_steps), subscriptions, live
records, re-registration after a restart, the seven snapshot queries, close,
and chart bars."""
import datetime as dt
import threading
import time

import pytest

from varnex.core.webcaller import Webcaller
from varnex.product.abroadline import Abroadlines
from varnex.quote.abroadfeed import Abroadfeed, Format
from varnex.quote.abroadticks import (BarData, BarDataResponse, FContract, FTickDataBid, FTickDataBidResponse,
                                      FTickDataHighLow, FTickDataHighLowResponse, FTickDataImplied,
                                      FTickDataImpliedResponse, FTickDataOffer, FTickDataOfferResponse,
                                      FTickDataOpenclose, FTickDataOpencloseResponse, FTickDataSettle,
                                      FTickDataSettleResponse, FTickDataTrade, FTickDataTradeResponse)

from tests.quote.feedhelpers import Harness as BaseHarness
from tests.quote.feedhelpers import (NOT_ALLOWED, NOT_CONNECTED, PRODUCT_LIMIT, Collect, Lines, collecting, wait_until,
                                     watched)
from tests.quote.feedhelpers import feed, harness  # noqa: F401 (fixtures)
from tests.quote.feedhelpers import abroad_settings as settings
from tests.broker.abroadquote import AbroadQuoteServer, Contract, answer_frame, end_package, item, package
from tests.broker.barservice import FMARKET_ROUTE, BarReply, BarServer, BarService

ES = Contract("CME", "ES", "202603")
NQ_CALL = Contract("CME", "NQ", "202606", "C", "18000")
CN = Contract("SGX", "CN", "202604")

# query, code, label, result record, record, callback
QUERIES = [
    ("query_tick_data_trade", "P1", "query_tickdatatrade", FTickDataTradeResponse, FTickDataTrade,
     "on_tick_data_trade"),
    ("query_tick_data_bid", "P2", "query_tickdatabid", FTickDataBidResponse, FTickDataBid, "on_tick_data_bid"),
    ("query_tick_data_offer", "P3", "query_tickdataoffer", FTickDataOfferResponse, FTickDataOffer,
     "on_tick_data_offer"),
    ("query_tick_data_implied", "P4", "query_tickdataimplied", FTickDataImpliedResponse, FTickDataImplied,
     "on_tick_data_implied"),
    ("query_tick_data_high_low", "P5", "query_tickdatahighlow", FTickDataHighLowResponse, FTickDataHighLow,
     "on_tick_data_high_low"),
    ("query_tick_data_open_close", "P6", "query_tickdataopenclose", FTickDataOpencloseResponse, FTickDataOpenclose,
     "on_tick_data_open_close"),
    ("query_tick_data_settle", "P7", "query_tickdatasettle", FTickDataSettleResponse, FTickDataSettle,
     "on_tick_data_settle"),
]
IDS = [q[0] for q in QUERIES]


def args(c):
    """A contract as subscribe takes it: exchange, symbol, ym, cp, strike."""
    return (c.exchange, c.symbol, c.ym, c.cp, c.strike)


def qargs(c):
    """A contract as the queries take it: exchange, symbol, ym, strike, cp."""
    return (c.exchange, c.symbol, c.ym, c.strike, c.cp)


def key(c):
    return FContract(c.exchange, c.symbol, c.ym, c.strike, c.cp, 0, 0)


def logged(c):
    return f" exchange{c.exchange} symbol{c.symbol} ym{c.ym} cp{c.cp} strike{c.strike}"


@pytest.fixture(autouse=True)
def catalogue():
    saved = Abroadlines.Abroadlines
    Abroadlines.Abroadlines = {"CME|ES": None, "CME|NQ": None, "SGX|CN": None}
    yield
    Abroadlines.Abroadlines = saved


@pytest.fixture
def server():
    with AbroadQuoteServer() as srv:
        yield srv


def Harness(server, **overrides):
    """An Abroadfeed started on the foreign quote server (see feedhelpers.Harness)."""
    return BaseHarness(server, Abroadfeed, settings, "abroadfeed", **overrides)


@pytest.fixture
def make_harness():
    return Harness


# ---- module and start -----------------------------------------------------------------------

def test_format_and_a_new_client():
    assert [getattr(Format, c) for c in ("TICKDATATRADE", "TICKDATABID", "TICKDATAOFFER", "TICKDATAIMPLIED",
                                         "TICKDATAHIGHLOW", "TICKDATAOPENCLOSE", "TICKDATASETTLE")] == \
        ["P1", "P2", "P3", "P4", "P5", "P6", "P7"]
    assert Format.I020_HEAD == {"21", "51"} and Format.I060_HEAD == {"15"} and Format.I082_HEAD == {"28", "58"}
    f = Abroadfeed()
    assert f.subscribes == [] and f.timeoutinterval == 30 and f.technicalanalysisclient is None
    for _, _, _, _, _, cb in QUERIES:
        assert getattr(f, cb) is None
    assert f.get_subscribe() is None
    assert f.get_current_server() == (False, NOT_ALLOWED)
    f.close()


def test_start_without_permission_or_server(workdir):
    f, errors = watched(Abroadfeed())
    f._usersettings = settings(auth_abroadfeed=False)
    f.start()
    assert f._enabled is False and f.technicalanalysisclient is None and f._wirelink is not None
    assert f.get_server_list() == (False, NOT_ALLOWED) and errors == [NOT_ALLOWED]
    f.close()
    # permitted without a server: the chart bars still work (their client exists)
    f._usersettings = settings()
    f.start()
    assert f._enabled is True and errors[-1] == "不允許連線"
    assert f.technicalanalysisclient.path == FMARKET_ROUTE
    assert f.get_current_server() == (None, 0)
    f.close()


# ---- subscriptions ---------------------------------------------------------------------------

def test_subscribe_and_unsubscribe(feed, server, harness):
    mark = server.mark()
    assert feed.subscribe(*args(ES)) == (True, "")
    assert feed.subscribe(*args(ES)) == (True, "")  # sent again, kept once
    assert feed.subscribe(*args(NQ_CALL)) == (True, "")
    server.wait_events("reg", 3, since=mark)
    assert [n for n in server.names(mark)] == [("reg", "PT", ES.key)] * 2 + [("reg", "PT", NQ_CALL.key)]
    regs = feed.get_subscribe()
    assert regs == [key(ES), key(NQ_CALL)] and feed.get_subscribe() is regs
    assert feed.unsubscribe(*args(CN)) == (True, "")  # never subscribed: sent, nothing changes
    assert feed.unsubscribe(*args(ES)) == (True, "")
    server.wait_events("unreg", 2, since=mark)
    assert regs == [key(NQ_CALL)]
    assert harness.lines.lines[:2] == [f"subscribe{logged(ES)}begin", f"subscribe{logged(ES)} finished"]
    assert harness.lines.lines[-2:] == [f"unsubscribe_{logged(ES)}begin", f"unsubscribe_{logged(ES)} finished"]
    assert "get_subscribe 2" in harness.lines.lines and harness.errors == []


@pytest.mark.parametrize("position", range(5))
@pytest.mark.parametrize("bad", [None, 5, type("Sub", (str,), {})("x")], ids=["None", "int", "str-subclass"])
def test_arguments_must_be_texts(feed, server, harness, position, bad):
    names = ["exchange", "symbol", "ym", "cp", "strike"]
    for op in (feed.subscribe, feed.unsubscribe):
        a = list(args(ES))
        a[position] = bad
        mark = server.mark()
        with pytest.raises(TypeError, match=f"Argument '{names[position]}' has incorrect type"):
            op(*a)
        assert server.names(mark) == [] and harness.lines.lines == [] and harness.errors == []


def test_refusals_of_subscribe(feed, server, harness):
    mark = server.mark()
    assert feed.subscribe("CME", "XX", "202603", "F", "") == (False, "商品不存在")
    assert harness.errors == [] and harness.lines.lines == [f"subscribe exchangeCME symbolXX ym202603 cpF strikebegin"]
    # a separator or END byte in a field would change the frame: refused before sending
    for bad in ("2026\x0103", "2026\n03"):
        ok, text = feed.subscribe("CME", "ES", bad, "F", "")
        assert not ok and text.startswith("註冊商品發生失敗 ")
    assert harness.errors[-1].startswith("subscribe_tradebidoffer -Exception ")
    ok, text = feed.unsubscribe("CME", "ES", "F\x01", "F", "")
    assert not ok and text.startswith("反註冊發生失敗 ")
    feed._usersettings.abraodfeed_max_reg_counts = 1
    assert feed.subscribe(*args(ES)) == (True, "")
    assert feed.subscribe(*args(ES)) == (False, PRODUCT_LIMIT) and harness.errors[-1] == PRODUCT_LIMIT
    time.sleep(0.1)
    assert server.names(mark) == [("reg", "PT", ES.key)] and feed.subscribes == [key(ES)]
    feed._enabled = False
    harness.lines.lines.clear()
    assert feed.subscribe(*args(CN)) == (False, NOT_ALLOWED) and harness.lines.lines == []


def test_live_records_and_reregistration_after_a_restart(feed, server, harness):
    got = collecting(feed, [cb for *_, cb in QUERIES])
    assert feed.subscribe(*args(ES)) == (True, "")
    assert feed.subscribe(*args(NQ_CALL)) == (True, "")
    server.wait(lambda: len(server.connections[-1].registrations()) == 2)
    server.tick()
    for (_, code, _, _, record, cb) in QUERIES:
        recs = got[cb].wait(2)
        assert [type(r) for r in recs] == [record, record]
        assert [(r.exchage, r.symbol, r.ym, r.cp, r.strike) for r in recs] == [ES.key, NQ_CALL.key]
    assert got["on_tick_data_trade"][0].lastprice > 0
    connected, lost = Collect(), Collect()
    feed.on_connected, feed.on_disonnected = connected, lost
    server.kill()
    lost.wait(1)
    server.restart()
    connected.wait(1, timeout=15)
    server.wait(lambda: server.connections and len(server.connections[-1].registrations()) == 2, timeout=5)
    assert server.connections[-1].registrations() == [ES, NQ_CALL]
    # the first failure of the object is reported at once, "disconnected" not yet
    assert [e for e in harness.errors if e == "disconnected"] == []
    assert any(e.startswith("wirelink_on_message -Exception ") for e in harness.errors)


def test_a_failing_callback_is_reported_and_the_stream_goes_on(feed, server, harness):
    calls = Collect()

    def broken(rec):
        calls(rec)
        if len(calls) == 1:
            raise ValueError("boom")

    feed.on_tick_data_trade = broken
    feed.subscribe(*args(ES))
    server.wait(lambda: server.connections[-1].registrations())
    server.tick(kinds=("P1",))
    calls.wait(1)
    server.tick(kinds=("P1",))
    calls.wait(2)
    assert harness.errors.wait(1)[0] == "wirelink_on_message -Exception boom"


# ---- snapshot queries ------------------------------------------------------------------------

@pytest.mark.parametrize("name, code, label, response, record, cb", QUERIES, ids=IDS)
def test_each_query_returns_its_own_contract(feed, server, harness, name, code, label, response, record, cb):
    mark = server.mark()
    r = getattr(feed, name)(*qargs(NQ_CALL))
    assert type(r) is response and (r.ok, r.error) == (True, "") and type(r.data) is record
    assert (r.data.exchage, r.data.symbol, r.data.ym, r.data.cp, r.data.strike) == NQ_CALL.key
    assert server.names(mark) == [("query", "PT", NQ_CALL.key)]
    assert harness.lines.lines == [f"{label}{logged(NQ_CALL)}begin", f"{label}{logged(NQ_CALL)} response{r.data!r}"]


def test_a_query_never_returns_another_contracts_record(feed, server, harness):
    # an answer for another contract arrives first, then its own
    server.snapshots[ES.key] = {"P1": ["1", "100.5", "2", "090000"]}
    stray = answer_frame([package(CN, [item("P1", ["9", "9", "9", "9"])]), end_package()])
    server.answer_delay = 0.2
    threading.Timer(0.05, lambda: server.send_all(stray)).start()
    r = feed.query_tick_data_trade(*qargs(ES))
    assert r.ok and (r.data.symbol, r.data.lastprice) == ("ES", 100.5)


def test_a_late_answer_is_not_returned_to_the_next_query(feed, server, harness):
    server.answer_delay = 0.6
    server.snapshots[ES.key] = {"P1": ["1", "1.0", "1", "t1"]}
    feed.timeoutinterval = 0.3
    r = feed.query_tick_data_trade(*qargs(ES))
    assert (r.ok, r.error, r.data) == (False, "timeout", None)
    assert harness.errors == ["query_tickdatatrade -timeout"] and harness.lines.lines[-1] == \
        "query_tickdatatrade -timeout"
    time.sleep(0.5)  # the late answer arrives and waits in the queue
    server.answer_delay = 0
    server.snapshots[ES.key] = {"P1": ["2", "2.0", "2", "t2"]}
    feed.timeoutinterval = 30
    r = feed.query_tick_data_trade(*qargs(ES))
    assert r.ok and r.data.lastprice == 2.0


def test_refusals_of_the_queries(feed, server, harness):
    mark = server.mark()
    r = feed.query_tick_data_bid("CME", "XX", "202603", "", "F")
    assert (r.ok, r.error, r.data) == (False, "無此商品權限", None) and harness.errors == []
    r = feed.query_tick_data_bid("CME", "ES", 202603, "", "F")  # a number cannot go into the frame
    assert not r.ok and harness.errors[-1] == "query_tickdatabid -Exception " + r.error
    r = feed.query_tick_data_bid("CME", "ES", "2026\x0103", "", "F")
    assert not r.ok and harness.errors[-1].startswith("query_tickdatabid -Exception ")
    time.sleep(0.1)
    assert server.names(mark) == []
    server.kill()
    wait_until(lambda: not feed._wirelink.connected)
    r = feed.query_tick_data_settle(*qargs(ES))
    assert (r.ok, r.error) == (False, NOT_CONNECTED)
    feed._enabled = False
    harness.lines.lines.clear()
    r = feed.query_tick_data_settle(*qargs(ES))
    assert (r.ok, r.error) == (False, NOT_ALLOWED) and harness.lines.lines == []


def test_close_clears_what_the_client_holds(feed, server, harness):
    feed.subscribe(*args(ES))
    regs = feed.get_subscribe()
    feed._wirelink_on_message(answer_frame([package(ES, [item("P1", ["1", "1", "1", "t"])])]))
    feed._wirelink_on_message(answer_frame([package(ES, [item("P2", ["1"] * 20)]), end_package()]))
    assert feed.tickdatabid_queue.qsize() == 1 and feed.tickdatatrade_queue.qsize() == 1
    feed._wirelink_on_message(answer_frame([package(ES, [item("P5", ["1", "2"])])]))
    assert feed.tickdatahighlow_temp is not None
    feed.close()
    assert feed._enabled is False and feed._usersettings is None and feed.subscribes == [] and regs == [key(ES)]
    assert feed.tickdatahighlow_temp is None and feed.tickdatabid_queue.qsize() == 0
    assert feed.get_subscribe() is None
    server.wait(lambda: not server.connections)


def test_unsolicited_answers_do_not_pile_up(feed, server):
    # Answers nobody asked for, in one write: each queue keeps the newest, in
    # order, and a query still gets its own answer afterwards.
    flood = b"".join(answer_frame([package(ES, [item("P1", [n, n, 1, "t"]), item("P5", [n, n])]), end_package()])
                     for n in range(200))
    server.send_all(flood)
    seen = Collect()
    feed.on_tick_data_trade = seen
    server.push([package(CN, [item("P1", ["1", "1", "1", "t"])])])
    seen.wait()  # every answer before it is decoded
    for q, field in ((feed.tickdatatrade_queue, "lastprice"), (feed.tickdatahighlow_queue, "High")):
        assert q.qsize() == q.capacity
        assert [getattr(q.get_nowait(), field) for _ in range(q.capacity)] == list(range(136, 200))
    server.send_all(flood)
    r = feed.query_tick_data_trade(*qargs(NQ_CALL))
    assert r.ok and r.data.symbol == "NQ" and feed.tickdatatrade_queue.qsize() <= feed.tickdatatrade_queue.capacity


# ---- chart bars ------------------------------------------------------------------------------

UTC = dt.timezone.utc
START = dt.datetime(2025, 6, 10, 9, 0, tzinfo=UTC)


@pytest.fixture
def bars():
    with BarServer(BarService(token="tok-1", route=FMARKET_ROUTE)) as srv:
        f = Abroadfeed()
        f.on_error = Collect()
        f.logger = Lines()
        f._usersettings = settings(technical_analysis_ip=srv.url)
        f._enabled = True
        f.technicalanalysisclient = Webcaller(srv.url, FMARKET_ROUTE)
        yield f, srv.service


def test_bars_of_a_foreign_contract(bars):
    f, svc = bars
    end = START + dt.timedelta(minutes=30)
    r = f.get_history_bardata("1K", START, end, "1", "CME", "ES", "202603", "F", "", 5)
    assert type(r) is BarDataResponse and (r.ok, r.error) == (True, "") and len(r.data) == 5
    assert type(r.data[0]) is BarData and r.data[0].productId == "CME|ES|202603|F|"
    req = svc.requests[-1]
    assert req.query["productid"] == ["CME|ES|202603|F|"] and req.query["count"] == ["5"]
    assert req.api_key == "tok-1" and "productid=CME%7CES%7C202603%7CF%7C" in req.raw_query
    assert f.logger.lines[0] == (f"get_history_bardata -begin interval:1K, startdate:{START}, enddate:{end}, "
                                 "productkind:1, exchange:CME, symbol:ES, ym:202603, cp:F, strike: count:5")
    # an option with a strike, and a value that needs encoding
    r = f.get_history_bardata("D", START, START + dt.timedelta(days=3), "2", "CME", "NQ", "202606", "C", "18000&x", 2)
    assert r.ok and svc.requests[-1].query["productid"] == ["CME|NQ|202606|C|18000&x"]
    # a count of 0 still keeps the first bar (the count is tested after each bar is taken)
    r = f.get_history_bardata("1K", START, end, "1", "CME", "ES", "202603", "F", "", 0)
    assert r.ok and len(r.data) == 1 and svc.requests[-1].query["count"] == ["0"]


def test_bar_refusals(bars):
    f, svc = bars
    end = START + dt.timedelta(minutes=30)
    n = len(svc.requests)
    r = f.get_history_bardata("1K", START, end, "1", "CME", "E|S", "202603", "F", "", 5)
    assert not r.ok and "|" in r.error and f.on_error[-1].startswith("get_history_bardata -Exception ")
    for count, text in [("101", "查詢不可超過100筆"), ("-1", "查詢筆數請輸入數字")]:
        r = f.get_history_bardata("1K", START, end, "1", "CME", "ES", "202603", "F", "", count)
        assert (r.ok, r.error, r.data) == (False, text, None)
    r = f.get_history_bardata("1K", START, START + dt.timedelta(minutes=101), "1", "CME", "ES", "202603", "F", "", 5)
    assert r.error == "查詢分K時指定的日期範圍超過100分鐘"
    assert len(svc.requests) == n
    svc.reply = BarReply(body={"success": False, "message": "查無商品資料"})
    r = f.get_history_bardata("1K", START, end, "1", "CME", "ES", "202603", "F", "", 5)
    assert (r.ok, r.error) == (False, "查無商品資料") and f.on_error[-1] == "get_history_bardata -Error 查無商品資料"
    for data in ({}, "", {"a": 1}):  # a "data" that is no array is a failure, never "success, no bars"
        svc.reply = BarReply(body={"success": True, "data": data})
        r = f.get_history_bardata("1K", START, end, "1", "CME", "ES", "202603", "F", "", 5)
        assert (r.ok, r.error, r.data) == (False, 'the answer\'s "data" is not an array', None)
        assert f.on_error[-1] == "get_history_bardata -Exception " + r.error
    f._enabled = False
    r = f.get_history_bardata("1K", START, end, "1", "CME", "ES", "202603", "F", "", 5)
    assert (r.ok, r.error) == (False, NOT_ALLOWED)
