"""The eight snapshot queries against the local test broker's quote server."""
import threading
import time

import pytest

from varnex.quote.homefeed import Homefeed
from varnex.quote.hometicks import (DIndexData, DIndexDataResponse, DTickDataBeforeBidOffer,
                                    DTickDataBeforeBidOfferResponse, DTickDataBeforeTrade,
                                    DTickDataBeforeTradeResponse, DTickDataBidOffer, DTickDataBidOfferResponse,
                                    DTickDataHighLow, DTickDataHighLowResponse, DTickDataOpen, DTickDataOpenResponse,
                                    DTickDataSettle, DTickDataSettleResponse, DTickDataTrade, DTickDataTradeResponse)

from tests.quote.feedhelpers import NOT_ALLOWED, Collect, Lines, settings, server, harness, feed  # noqa: F401
from tests.support import WAIT
from tests.broker.homequote import frame, sample_fields

# query, code, X code, label, result record, data record
QUERIES = [
    ("query_tick_data_trade", "20", "X020", "query_tickdatatrade", DTickDataTradeResponse, DTickDataTrade),
    ("query_tick_data_high_low", "21", "X021", "query_tickdatahighlow", DTickDataHighLowResponse, DTickDataHighLow),
    ("query_tick_data_before_trade", "22", "", "query_tickdatabeforetrade", DTickDataBeforeTradeResponse,
     DTickDataBeforeTrade),
    ("query_tick_data_open", "23", "", "query_tickdataopen", DTickDataOpenResponse, DTickDataOpen),
    ("query_index_data", "60", "X060", "query_indexdata", DIndexDataResponse, DIndexData),
    ("query_tick_data_bid_offer", "80", "X080", "query_tickdatabidoffer", DTickDataBidOfferResponse,
     DTickDataBidOffer),
    ("query_tick_data_before_bid_offer", "82", "", "query_tickdatabeforebidoffer", DTickDataBeforeBidOfferResponse,
     DTickDataBeforeBidOffer),
    ("query_tick_data_settle", "72", "", "query_tick_data_settle", DTickDataSettleResponse, DTickDataSettle),
]
IDS = [q[0] for q in QUERIES]


def ending(fields):
    return fields[:-1] + [fields[-1] + "\n"]


@pytest.mark.parametrize("name, code, xcode, label, response, record", QUERIES, ids=IDS)
def test_each_query_returns_its_answer(feed, server, harness, name, code, xcode, label, response, record):
    server.snapshots[(code, "TXFG5")] = fields = sample_fields(code, "TXFG5")
    mark = server.mark()
    r = getattr(feed, name)("TXFG5")
    assert type(r) is response and (r.ok, r.error) == (True, "")
    assert r.data == record(ending(fields))
    q = server.events[mark]
    assert (q.name, q.code, q.productkind, q.productid, q.xform) == ("query", code, "1", "TXFG5", False)
    word = " end response" if name == "query_tick_data_trade" else " response"
    assert harness.lines.lines == [f"{label} productidTXFG5 begin", f"{label} productidTXFG5{word}{r.data!r}"]
    # an X product: the X code where the kind has one, the plain code otherwise
    mark = server.mark()
    r = getattr(feed, name)("MXFGx1")
    assert r.ok and r.data.__class__ is record
    q = server.events[mark]
    assert (q.code, q.productkind, q.xform) == (xcode or code, "3", bool(xcode))
    assert harness.errors == []


@pytest.mark.parametrize("name, code, xcode, label, response, record", QUERIES, ids=IDS)
def test_an_answer_without_a_record(feed, server, harness, name, code, xcode, label, response, record):
    server.snapshots[(code, "TXFG5")] = None
    r = getattr(feed, name)(productid="TXFG5")
    assert (r.ok, r.error, r.data) == (False, "查無資料", None)  # the bid-offer query too
    assert harness.lines.lines[-1].endswith("None") and harness.errors == []


def test_a_query_waits_its_time_and_no_longer(feed, server, harness):
    server.answer_mode = "silent"
    feed.timeoutinterval = 0.2
    t0 = time.monotonic()
    r = feed.query_tick_data_high_low("TXFG5")
    assert 0.2 <= time.monotonic() - t0 < 10  # its own time, not the 30 s of the default
    assert (r.ok, r.error, r.data) == (False, "timeout", None)
    assert harness.errors == ["query_tickdatahighlow -timeout"]
    assert harness.lines.lines[-1] == "query_tickdatahighlow -timeout"
    assert feed.query_tick_data_settle("TXFG5").error == "timeout"
    assert harness.errors[-1] == "query_tick_data_settle -timeout"


def test_a_late_answer_is_no_answer_to_the_next_query(feed, server):
    feed.timeoutinterval = 0.2
    server.answer_delay = 0.4
    assert feed.query_tick_data_trade("AAAAA").error == "timeout"
    time.sleep(0.4)  # AAAAA's answer is queued now (or comes while BBBBB waits: passed over too)
    server.answer_delay = 0
    feed.timeoutinterval = WAIT
    r = feed.query_tick_data_trade("BBBBB")
    assert r.ok and r.data.commodityid == "BBBBB"
    # an answer that arrives while a query of another product waits is passed over
    server.answer_delay = 0.1
    feed._wirelink_on_message(frame(0x24, b"21" + "@".join(sample_fields("20", "ZZZZZ")).encode()))
    feed._wirelink_on_message(frame(0x24, b"21"))
    r = feed.query_tick_data_trade("CCCCC")
    assert r.ok and r.data.commodityid == "CCCCC"


def test_queries_of_one_kind_from_two_threads_each_get_their_own(feed, server):
    server.answer_delay = 0.1
    results = {}

    def ask(pid):
        results[pid] = feed.query_tick_data_open(pid)
    threads = [threading.Thread(target=ask, args=(p,)) for p in ("AAAAA", "BBBBB")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(WAIT)
    assert {p: (r.ok, r.data.commodityid) for p, r in results.items()} == {"AAAAA": (True, "AAAAA"),
                                                                          "BBBBB": (True, "BBBBB")}


def test_close_ends_a_waiting_query(feed, server):
    server.answer_mode = "silent"
    got = []
    t = threading.Thread(target=lambda: got.append(feed.query_tick_data_trade("TXFG5")))
    t.start()
    time.sleep(0.1)
    feed.close()
    t.join(WAIT)
    assert not t.is_alive() and (got[0].ok, got[0].error) == (False, NOT_ALLOWED)


def test_a_client_switched_off_ends_a_waiting_query_without_a_wake(feed, server):
    # A close that lands while the query is between two slices of its wait
    # wakes nobody; switching the client off without a wake is that case.
    server.answer_mode = "silent"
    feed.timeoutinterval = 10
    got = []
    t = threading.Thread(target=lambda: got.append(feed.query_tick_data_trade("TXFG5")))
    t.start()
    time.sleep(0.15)
    feed._enabled = False
    t.join(WAIT)
    assert not t.is_alive() and (got[0].ok, got[0].error) == (False, NOT_ALLOWED)


def test_query_refusals_and_failures(workdir, server):
    hf = Homefeed()
    errors = Collect()
    hf.on_error = errors
    hf.logger = lines = Lines()
    r = hf.query_index_data("TXFG5")
    assert (r.ok, r.error, r.data) == (False, NOT_ALLOWED, None) and lines.lines == []
    # permitted, but no connection: one log line
    hf._usersettings = settings(homefeed_default_serverip="127.0.0.1", homefeed_default_serverport=1)
    hf._enabled = True
    hf._wirelink = type("Down", (), {"connected": False})()
    r = hf.query_tick_data_trade("TXFG5")
    assert (r.ok, r.error) == (False, "尚未連線")
    assert lines.lines == ["query_tickdatatrade productidTXFG5 begin"]
    # a product id that is no text fails on the generic path
    hf._wirelink = type("Up", (), {"connected": True})()
    r = hf.query_tick_data_open(12345)
    assert (r.ok, r.error) == (False, "object of type 'int' has no len()")
    assert errors[-1] == "query_tickdataopen -Exception object of type 'int' has no len()"
    # a failing on_error on a refusal: reported again on the generic path
    hf._wirelink = type("Down", (), {"connected": False})()
    calls = []

    def broken(text):
        calls.append(text)
        if len(calls) == 1:
            raise RuntimeError("relay broke")
    hf.on_error = broken
    r = hf.query_tick_data_trade("TXFG5")
    assert calls == ["尚未連線", "query_tickdatatrade -Exception relay broke"] and r.error == "relay broke"


def test_answers_nobody_asked_for_keep_only_the_newest(feed, server):
    # The server floods trade answers in one write; the queue keeps the
    # newest, in order, and a query still gets its own answer afterwards.
    flood = b"".join(frame(0x24, ("21" + "@".join(sample_fields("20", f"P{n:03d}"))).encode()) + frame(0x24, b"21")
                     for n in range(200))
    server.send_all(flood)
    seen = Collect()
    feed.on_tick_data_trade = seen
    server.push(["21" + "@".join(sample_fields("20", "MARK"))])
    seen.wait()  # every answer before it is decoded
    q = feed.i020_queue
    assert q.qsize() == q.capacity
    assert [q.get_nowait().commodityid for _ in range(q.capacity)] == [f"P{n:03d}" for n in range(136, 200)]
    server.send_all(flood)
    r = feed.query_tick_data_trade("TXFG5")
    assert r.ok and r.data.commodityid == "TXFG5" and q.qsize() <= q.capacity
