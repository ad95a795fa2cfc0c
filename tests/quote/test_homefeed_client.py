"""The domestic quote client against the local test broker's quote server:
start and close, registrations, real-time records, link events and
re-registration (server choice, which the three quote clients share, is in
test_feed_steps)."""
import time

import pytest

from varnex.quote.homefeed import Homefeed
from varnex.quote.hometicks import (DIndexData, DTickDataBeforeBidOffer, DTickDataBeforeTrade, DTickDataBidOffer,
                                    DTickDataHighLow, DTickDataOpen, DTickDataSettle, DTickDataTrade)

from tests.quote.feedhelpers import (NOT_ALLOWED, PRODUCT_LIMIT, Collect, Harness, Lines, file_lines,  # noqa: F401
                                     settings, wait_until, collecting, watched, server, harness, feed)  # (fixtures)
from tests.broker.homequote import HomeQuoteServer, frame

REGISTRATIONS = ["subscribe_trade_bid_offer", "unsubscribe_trade_bid_offer", "subscribe_high_low",
                 "unsubscribe_high_low", "subscribe_open", "unsubscribe_open", "subscribe_settle",
                 "unsubscribe_settle"]
QUERIES = ["query_tick_data_trade", "query_tick_data_high_low", "query_tick_data_before_trade",
           "query_tick_data_open", "query_index_data", "query_tick_data_bid_offer",
           "query_tick_data_before_bid_offer", "query_tick_data_settle"]
GETTERS = ["get_subscribe_trade_bid_offer", "get_subscribe_highlow", "get_subscribe_index_data",
           "get_subscribe_open"]


def calls(hf):
    """Every public operation with plausible arguments, and its refusal."""
    out = [(getattr(hf, n), ("TXFG5",), (False, NOT_ALLOWED)) for n in REGISTRATIONS]
    out += [(hf.subscribe_index_data, ("1", "TXFG5"), (False, NOT_ALLOWED)),
            (hf.unsubscribe_index_data, ("1", "TXFG5"), (False, NOT_ALLOWED)),
            (hf.get_current_server, (), (False, NOT_ALLOWED)),
            (hf.get_server_list, (), (False, NOT_ALLOWED)),
            (hf.set_sever_by_name, ("any",), (False, NOT_ALLOWED))]
    return out


def test_a_client_that_may_not_operate_refuses_everything(workdir):
    for started in (False, True):
        hf, errors = watched(Homefeed())
        if started:  # the settings deny domestic quotes
            hf._usersettings = settings(homefeed_default_serverip="127.0.0.1", homefeed_default_serverport=9,
                                        auth_homefeed=1)  # only exactly True permits
            hf.start()
            assert hf._wirelink is not None and hf._wirelink.connected is False
        for op, args, refusal in calls(hf):
            assert op(*args) == refusal
        for name in QUERIES:
            r = getattr(hf, name)("TXFG5")
            assert (r.ok, r.error, r.data) == (False, NOT_ALLOWED, None)
        for name in GETTERS:
            a, b = getattr(hf, name)(), getattr(hf, name)()
            assert a == [] and a is not b
        assert errors == [NOT_ALLOWED] * (len(calls(hf)) + len(QUERIES))
        hf.close()
        hf.close()
    assert file_lines() == []


def test_start_without_a_server_address(workdir):
    hf, errors = watched(Homefeed())
    hf._usersettings = settings(homefeed_default_serverport=7000)
    hf.start()
    assert errors == ["不允許連線"]
    assert hf.get_current_server() == (None, 7000)
    assert hf.technicalanalysisclient is None
    r = hf.query_tick_data_trade("TXFG5")
    assert (r.ok, r.error) == (False, "尚未連線")
    ok, text = hf.subscribe_trade_bid_offer("TXFG5")  # no connection test: the send fails
    assert not ok and text.startswith("註冊發生失敗 ") and hf.i020_subscribes == []
    hf.close()
    lines = file_lines()
    assert lines[:2] == ["不允許連線", "query_tickdatatrade productidTXFG5 begin"]
    assert lines[2] == "subscribe_tradebidoffer productidTXFG5 begin"
    assert lines[3].startswith("subscribe_tradebidoffer -Exception ")


def test_start_connects_and_logs_on(harness, server):
    hf = harness.feed
    hf.start()
    conn = server.wait_connection()
    assert conn.userid == "u1"
    assert hf.get_current_server() == ("127.0.0.1", server.port)
    assert hf.technicalanalysisclient.path == "/Bar"
    assert hf._enabled is True
    hf.close()
    lines = file_lines()
    assert lines[:2] == [f"connecting to server 127.0.0.1 {server.port}", "recv connected"]


def test_trade_and_book_registration(feed, harness, server):
    mark = server.mark()
    assert feed.subscribe_trade_bid_offer("TXFG5") == (True, "")
    events = server.wait_events("reg", 4, since=mark)
    assert [e.body for e in events] == [code + b"1TXFG5" + b" " * 15 for code in (b"20", b"80", b"22", b"82")]
    for reg in ("i020", "i080", "i022", "i082"):
        assert getattr(feed, reg + "_subscribes") == ["TXFG5"]
    held = feed.get_subscribe_trade_bid_offer()
    assert held is feed.i020_subscribes
    assert harness.lines.lines[-2:] == ["get_subscribe_tradebidoffer", "get_subscribe_tradebidoffer 1"]
    assert feed.subscribe_trade_bid_offer("TXFG5") == (True, "")  # sent again, kept once
    assert feed.subscribe_trade_bid_offer("MXFG5") == (True, "")
    assert held == ["TXFG5", "MXFG5"] and feed.i082_subscribes == ["TXFG5", "MXFG5"]
    assert feed.unsubscribe_trade_bid_offer("TXFG5") == (True, "")
    assert feed.unsubscribe_trade_bid_offer("NOTREG") == (True, "")
    server.wait_events("unreg", 8, since=mark)
    assert held == ["MXFG5"] and feed.i080_subscribes == ["MXFG5"]
    assert harness.lines.lines[:2] == ["subscribe_tradebidoffer productidTXFG5 begin",
                                       "subscribe_tradebidoffer productidTXFG5 finished"]
    assert "unsubscribe_tradebidoffer productidNOTREG finished" in harness.lines.lines
    assert harness.errors == []


# operation, arguments, (code, product kind, product id, X form) of each frame, registry
SINGLE = [
    ("subscribe_high_low", ("TXFG5",), [("21", "1", "TXFG5", False)], "i021"),
    ("subscribe_high_low", ("MXFGX1",), [("X021", "F", "MXFGX1", True)], "i021"),
    ("subscribe_high_low", ("MXFGx1",), [("X021", "3", "MXFGx1", True)], "i021"),
    ("subscribe_open", ("MXFGX1",), [("23", "F", "MXFGX1", False)], "i023"),
    ("subscribe_settle", ("TXO17000L5",), [("72", "2", "TXO17000L5", False)], "i072"),
    ("subscribe_index_data", ("9", "IDX"), [("60", "9", "IDX", False)], "i060"),
    ("subscribe_index_data", ("Z", "IDXAX1"), [("X060", "Z", "IDXAX1", True)], "i060"),
    ("subscribe_trade_bid_offer", ("MXFGX1",), [("X020", "F", "MXFGX1", True), ("X080", "F", "MXFGX1", True)],
     "i020"),
]


@pytest.mark.parametrize("op, args, frames, registry", SINGLE, ids=[f"{s[0]}-{s[1][-1]}" for s in SINGLE])
def test_registration_frames(feed, server, op, args, frames, registry):
    mark = server.mark()
    assert getattr(feed, op)(*args) == (True, "")
    got = server.wait_events("reg", len(frames), since=mark)
    assert [(e.code, e.productkind, e.productid, e.xform) for e in got] == frames
    assert all(e.lead == "" for e in got if e.xform)
    assert getattr(feed, registry + "_subscribes") == [args[-1]]
    unop = "un" + op
    assert getattr(feed, unop)(*args) == (True, "")
    got = server.wait_events("unreg", len(frames), since=mark)
    assert [(e.code, e.productid) for e in got] == [(f[0], f[2]) for f in frames]
    assert getattr(feed, registry + "_subscribes") == []


def test_registration_texts(feed, harness):
    feed.subscribe_index_data("K", "IDX")
    feed.unsubscribe_index_data("K", "IDX")
    feed.subscribe_high_low(12345)  # no text: its product kind cannot be found
    feed.unsubscribe_index_data("K", 7)
    assert harness.lines.lines[:4] == ["subscribe_indexdata kindK indexIDX begin",
                                       "subscribe_indexdata kindK indexIDX fineshed",
                                       "unsubscribe_indexdata kindK indexIDX begin",
                                       "unsubscribe_indexdata kindK indexIDX fineshed"]
    assert harness.errors == ["subscribe_highlow -Exception object of type 'int' has no len()",
                              "unsubscribe__indexdata -Exception object of type 'int' has no len()"]
    assert feed.subscribe_open("A\x01B")[1].startswith("註冊發生失敗 ")  # a separator inside a field
    assert feed.unsubscribe_settle(None)[1] == "反註冊發生失敗 object of type 'NoneType' has no len()"
    assert feed.unsubscribe_trade_bid_offer(1.5)[1].startswith("反註冊發生錯誤 ")


def test_the_registration_limit(workdir, server):
    h = Harness(server, hoemfeed_max_reg_counts=2)
    hf = h.start()
    try:
        assert hf.subscribe_trade_bid_offer("A1") == hf.subscribe_trade_bid_offer("A2") == (True, "")
        server.wait_events("reg", 8)
        mark = server.mark()
        assert hf.subscribe_trade_bid_offer("A3") == (False, PRODUCT_LIMIT)
        assert hf.subscribe_trade_bid_offer("A1") == (False, PRODUCT_LIMIT)  # full counts before membership
        assert hf.subscribe_high_low("A3") == (True, "")  # each kind has its own limit
        assert h.errors == [PRODUCT_LIMIT] * 2
        assert "subscribe_tradebidoffer productidA3 finished" not in h.lines.lines
        hf._usersettings.hoemfeed_max_reg_counts = 0
        assert hf.subscribe_settle("A1") == (False, PRODUCT_LIMIT)
        assert hf.unsubscribe_trade_bid_offer("A1") == (True, "")
        server.wait_events("unreg", 4, since=mark)
        assert [e.name for e in server.events[mark:]] == ["reg"] + ["unreg"] * 4
    finally:
        h.close()


def test_every_kind_of_record_streams_to_its_callback(feed, server, harness):
    callbacks = collecting(feed, (
        "on_tick_data_trade", "on_tick_data_high_low", "on_tick_data_before_trade", "on_tick_data_open",
        "on_index_data", "on_tick_data_bid_offer", "on_tick_data_before_bid_offer", "on_tick_data_settle"))
    feed.subscribe_trade_bid_offer("TXFG5")
    feed.subscribe_high_low("TXFG5")
    feed.subscribe_open("TXFG5")
    feed.subscribe_settle("TXFG5")
    feed.subscribe_index_data("1", "TXFG5")
    server.wait(lambda: len(server.connections[-1].registrations()) == 8)
    for _ in range(3):
        server.tick()
    for c in callbacks.values():
        c.wait(3)
    types = {"on_tick_data_trade": DTickDataTrade, "on_tick_data_high_low": DTickDataHighLow,
             "on_tick_data_before_trade": DTickDataBeforeTrade, "on_tick_data_open": DTickDataOpen,
             "on_index_data": DIndexData, "on_tick_data_bid_offer": DTickDataBidOffer,
             "on_tick_data_before_bid_offer": DTickDataBeforeBidOffer, "on_tick_data_settle": DTickDataSettle}
    for name, c in callbacks.items():
        assert all(type(r) is types[name] for r in c)
    t = callbacks["on_tick_data_trade"][0]
    assert t.commodityid == "TXFG5" and t.matchquantity == 2 and len(t.matchpricedata) == 2
    s = callbacks["on_tick_data_settle"][0]
    assert (s.settlement_price, s.open_interest) == (22003.0, 88000)
    assert harness.errors == []


def test_every_registry_is_sent_again_after_each_connect(feed, server, harness):
    connected = Collect()
    feed.on_connected = connected
    feed.subscribe_settle("S1")
    feed.subscribe_trade_bid_offer("T1")
    feed.subscribe_trade_bid_offer("MXFGX1")
    feed.subscribe_high_low("MXFGX1")
    feed.subscribe_open("MXFGX1")
    feed.subscribe_index_data("9", "IDXAX1")
    server.wait_events("reg", 10)
    with HomeQuoteServer() as other:
        feed._usersettings.homefeed_server_list = {"b": type("S", (), {"ip": "127.0.0.1", "port": other.port})()}
        feed.set_sever_by_name("b")
        other.wait_events("reg", 12)
        connected.wait(1)
        got = [(e.name, e.code, e.productkind, e.productid) for e in other.events]
        assert got == [
            ("logon", "", "", ""),
            ("reg", "20", "3", "T1"), ("reg", "X020", "F", "MXFGX1"),
            ("reg", "X021", "F", "MXFGX1"),
            ("reg", "22", "3", "T1"), ("reg", "22", "F", "MXFGX1"),
            ("reg", "23", "F", "MXFGX1"),
            ("reg", "X060", "F", "IDXAX1"),  # the kind comes from the id now
            ("reg", "80", "3", "T1"), ("reg", "X080", "F", "MXFGX1"),
            ("reg", "82", "3", "T1"), ("reg", "82", "F", "MXFGX1"),
            ("reg", "72", "3", "S1"),
        ]
        assert other.events[0].userid == "u1"
        feed.close()
    assert harness.errors == []


def test_a_registry_entry_that_is_no_text_ends_the_reregistration(feed, server, harness):
    connected = Collect()
    feed.on_connected = connected
    feed.subscribe_trade_bid_offer("T1")
    feed.get_subscribe_trade_bid_offer().insert(0, 42)
    feed._wirelink_on_connected("recv connected")
    assert harness.errors == ["wirelink_on_connected -Exception object of type 'int' has no len()"]
    assert harness.lines.lines[-1] == harness.errors[0] and connected == []


def test_the_link_comes_back_after_the_server_drops_it(feed, server, harness):
    feed._usersettings.intervalSeconds = -1  # every outage is reported
    connected, gone = Collect(), Collect()
    feed.on_connected, feed.on_disonnected = connected, gone
    trades = Collect()
    feed.on_tick_data_trade = trades
    feed.subscribe_trade_bid_offer("TXFG5")
    server.wait_events("reg", 4)
    mark = server.mark()
    server.drop()
    gone.wait(1)
    assert harness.errors.wait(2)[:2] == ["wirelink_on_connected -Exception peer closed the connection",
                                          "disconnected"]
    assert feed.last_disconnect_status is True and feed.last_disconnect_seconds > 0
    server.wait_events("reg", 4, since=mark, timeout=10)  # the link reconnects after its 5-second wait
    connected.wait(1)
    assert feed.last_disconnect_status is False
    server.tick()
    trades.wait(1)
    assert trades[0].commodityid == "TXFG5"


def test_a_failing_callback_of_a_link_event(workdir):
    hf, errors = watched(Homefeed())
    hf.logger = Lines()
    hf._usersettings = settings()

    def broken():
        raise RuntimeError("caller broke")
    hf.on_disonnected = broken
    hf._wirelink_on_disconnected("disonnected")
    hf._wirelink_on_disconnected("disonnected")
    assert errors == ["caller broke", "caller broke"]
    hf._callback(broken)
    hf._callback(None, 1, 2)
    assert errors[2:] == ["caller broke"]


def test_close_empties_the_client(feed, server):
    feed.subscribe_trade_bid_offer("TXFG5")
    feed.subscribe_open("TXFG5")
    held = feed.get_subscribe_trade_bid_offer()
    feed.i020_queue.put(None)
    feed._wirelink_on_message(frame(0x24, b"21TXFG5@1@2@3@4@5@6@7"))
    link = feed._wirelink
    feed.close()
    assert held == ["TXFG5"] and feed.get_subscribe_trade_bid_offer() == []
    for prefix in ("i020", "i021", "i022", "i023", "i060", "i080", "i082", "i072"):
        assert getattr(feed, prefix + "_subscribes") == [] and getattr(feed, prefix + "_temp") is None
        assert getattr(feed, prefix + "_queue").empty()
    assert feed._usersettings is None and feed._enabled is False
    assert feed._wirelink is link
    server.wait(lambda: not server.connections)
    feed.close()


def test_a_second_start_replaces_the_link(feed, harness, server):
    trades = Collect()
    feed.on_tick_data_trade = trades
    first = feed._wirelink
    feed.start()
    assert feed._wirelink is not first
    wait_until(lambda: feed._wirelink.connected and len(server.connections) == 1)
    feed.subscribe_trade_bid_offer("TXFG5")
    server.wait(lambda: len(server.connections[-1].registrations()) == 4)
    server.tick()
    trades.wait(1)
    time.sleep(0.05)
    assert len(trades) == 1
