"""The stock, OTC and index quote client against the local test broker's stock
quote server: set-up (server choice is in test_feed_steps), registrations per
market, real-time records with Chinese names, bad frames, snapshot queries
matched to their request, link events and re-registration after a restart,
close."""
import threading
import time

import pytest

from varnex.quote.equityfeed import Equityfeed, Format
from varnex.quote.equityticks import BaseData, IndexData, OTCBaseData, TickData, TickDataOpenClose

from tests.quote.feedhelpers import NOT_ALLOWED, NOT_CONNECTED, Collect, Harness, collecting, wait_until, watched
from tests.quote.feedhelpers import feed, harness  # noqa: F401 (fixtures)
from tests.quote.feedhelpers import equity_settings as settings
from tests.broker.equityquote import (HEAD_REAL, HEAD_REPLY, EquityQuoteServer, frame, part, sample_fields)
from tests.support import log_lines

NO_HOST = "不允許連線"
REGISTRATIONS = ["sub_stock", "unsub_stock", "sub_otc", "unsub_otc", "sub_index", "unsub_index", "sub_otc_index",
                 "unsub_otc_index"]
QUERIES = ["query_base_data", "query_tick_data", "query_tick_open_close", "query_otc_base_data",
           "query_otc_tick_data", "query_otc_tick_open_close", "query_index_data", "query_otc_index_data"]


def harness_on(server, **overrides):
    return Harness(server, Equityfeed, settings, "equityfeed", **overrides)


@pytest.fixture
def server():
    with EquityQuoteServer() as srv:
        yield srv


@pytest.fixture
def make_harness():
    return harness_on


def raw(head, text, end=b"\xaa"):
    """A frame whose body is `text` (str: CP950; bytes: as given)."""
    body = text if isinstance(text, bytes) else text.encode("cp950")
    return frame(head, body, end=end)


# ---- set-up and refusals -------------------------------------------------------------------

def test_format_codes():
    assert {k: getattr(Format, k) for k in dir(Format) if not k.startswith("_")} == {
        "Data01": "1", "Data03": "3", "Data06": "6", "Data10": "10", "Data12": "12", "OTC_Data01": "22",
        "OTC_Data03": "24", "OTC_Data06": "27", "OTC_Data11": "32", "OTC_Data12": "33"}


def test_a_client_that_may_not_operate_refuses_everything(workdir):
    for started in (False, True):
        ef, errors = watched(Equityfeed())
        if started:
            ef._usersettings = settings(equityfeed_default_serverip="127.0.0.1", equityfeed_default_serverport=9,
                                        auth_equityfeed=False)
            ef.start()
            assert ef._wirelink is not None and ef._wirelink.connected is False
        for name in REGISTRATIONS:
            assert getattr(ef, name)("2330") == (False, NOT_ALLOWED)
        for name in QUERIES:
            r = getattr(ef, name)("2330")
            assert (r.ok, r.error, r.data) == (False, NOT_ALLOWED, None)
        assert ef.get_subscribe() is None
        assert ef.get_current_server() == (False, NOT_ALLOWED)
        assert ef.get_server_list() == (False, NOT_ALLOWED)
        assert ef.set_sever_by_name("any") is None
        assert errors == [NOT_ALLOWED] * (len(REGISTRATIONS) + len(QUERIES) + 3)
        ef.close()
    assert log_lines("equityfeed.txt") == ["set_severbyname any begin"]


def test_start_without_a_host_reports_and_does_not_connect(workdir):
    ef, errors = watched(Equityfeed())
    ef._usersettings = settings(equityfeed_default_serverport=7)
    ef.start()
    assert errors == [NO_HOST]
    assert ef.get_current_server() == (None, 7)
    assert ef.get_server_list() == {}
    assert ef.set_sever_by_name("nowhere") is False
    assert errors == [NO_HOST, "查無主機"]
    ef.close()
    assert log_lines("equityfeed.txt") == [NO_HOST, "set_severbyname nowhere begin"]


def test_start_logs_on_and_a_second_start_replaces_the_link(harness, server):
    feed = harness.start()
    first = feed._wirelink
    logon = server.wait_events("logon")[0]
    assert logon.userid == "u1"
    feed.logger = harness.file_logger
    harness.start()
    assert feed._wirelink is not first
    server.wait(lambda: len(server.connections) == 1)  # the first link has ended
    assert log_lines("equityfeed.txt", feed)[0] == f"connecting to server 127.0.0.1 {server.port}"


# ---- registrations ---------------------------------------------------------------------

def test_registrations_send_each_kind_and_keep_the_list(feed, server, harness):
    mark = server.mark()
    assert feed.sub_stock("2330") == (True, "")
    assert feed.sub_stock("2330") == (True, "")
    assert feed.sub_otc("5483") == (True, "")
    assert feed.sub_index("IX0001") == (True, "")
    assert feed.sub_otc_index("IX0043") == (True, "")
    server.wait_events("reg", 11, since=mark)
    assert server.names(mark) == [("reg", t, c) for t, c in [
        ("Data01", "2330"), ("Data06", "2330"), ("Data12", "2330"), ("Data01", "2330"), ("Data06", "2330"),
        ("Data12", "2330"), ("OTC_Data01", "5483"), ("OTC_Data06", "5483"), ("OTC_Data11", "5483"),
        ("Data10", "IX0001"), ("OTC_Data12", "IX0043")]]
    listed = feed.get_subscribe()
    assert listed == ["2330", "5483", "IX0001", "IX0043"] and listed is feed.subscribes
    assert feed.unsub_index("IX0001") == (True, "")
    assert listed == ["2330", "5483", "IX0043"]
    assert harness.lines.lines[:2] == ["sub_stock item2330 begin", "sub_stock item2330 finished"]
    assert "subscribe itemIX0043 begin" in harness.lines.lines
    assert harness.lines.lines[-2:] == ["unsub_index itemIX0001 begin", "unsub_index itemIX0001 finished"]


def test_unregistering_one_market_keeps_the_other(feed, server):
    feed.sub_stock("2330")
    feed.sub_otc("2330")
    feed.sub_index("IX0103")
    feed.sub_otc_index("IX0103")
    assert feed.unsub_otc("2330") == (True, "")
    assert feed.unsub_index("IX0103") == (True, "")
    assert feed.get_subscribe() == ["2330", "IX0103"]
    conn = server.wait_connection()
    # The frames reach the server in turn: wait for the last of them.
    left = sorted([(0x01, "2330"), (0x06, "2330"), (0x0C, "2330"), (0x21, "IX0103")])
    server.wait(lambda: sorted(conn.registrations()) == left)
    assert feed.unsub_stock("2330") == (True, "") and feed.unsub_otc_index("IX0103") == (True, "")
    assert feed.get_subscribe() == []


@pytest.mark.parametrize("value", [2330, None, b"2330", type("S", (str,), {})("2330")])
def test_registrations_take_exactly_a_str(feed, server, harness, value):
    mark = server.mark()
    for name in REGISTRATIONS:
        with pytest.raises(TypeError, match=r"Argument 'item' has incorrect type \(expected str, got "):
            getattr(feed, name)(value)
    assert harness.errors == [] and harness.lines.lines == [] and server.mark() == mark


@pytest.mark.parametrize("item", ["23\x0130", "ª2330"])  # 0x01, and U+00AA whose UTF-8 holds 0xAA
def test_an_item_that_would_change_the_frame_is_refused_before_sending(feed, server, harness, item):
    mark = server.mark()
    ok, error = feed.sub_stock(item)
    assert not ok and error.startswith("註冊發生失敗 ") and "must not contain the byte" in error
    assert harness.errors == ["sub_stock -Exception " + error[len("註冊發生失敗 "):]]
    r = feed.query_base_data(item)
    assert not r.ok and "must not contain the byte" in r.error
    time.sleep(0.1)
    assert server.mark() == mark and feed.get_subscribe() == []


def test_a_registration_without_a_link_fails_and_keeps_the_list(workdir, server):
    h = harness_on(server)
    h.feed.start()
    h.feed._wirelink.close()
    ok, error = h.feed.sub_stock("2330")
    assert not ok and error.startswith("註冊發生失敗 ")
    assert h.errors[-1].startswith("sub_stock -Exception ")
    assert h.feed.get_subscribe() == []
    h.close()


# ---- real time -----------------------------------------------------------------------------

def test_every_kind_reaches_its_callback_with_chinese_names(feed, server):
    got = collecting(feed, ["on_base_data", "on_tick_data", "on_tick_data_open_close", "on_index_data",
                            "on_otc_base_data", "on_otc_tick_data", "on_otc_tick_data_open_close", "on_otc_index_data"])
    feed.sub_stock("2353")
    feed.sub_otc("5608")
    feed.sub_index("IX0001")
    feed.sub_otc_index("IX0043")
    conn = server.wait_connection()
    server.wait(lambda: len(conn.registrations()) == 8)
    assert server.tick() == 8
    for cb in got.values():
        cb.wait()
    assert got["on_base_data"][0].product_name.rstrip() == "宏碁"
    assert isinstance(got["on_base_data"][0], BaseData)
    assert got["on_otc_base_data"][0].product_name.rstrip() == "四維航"
    assert isinstance(got["on_otc_base_data"][0], OTCBaseData)
    tick = got["on_otc_tick_data"][0]
    assert isinstance(tick, TickData) and tick.stock_code == "5608" and isinstance(tick.best_ask_volume_5, int)
    assert isinstance(got["on_tick_data_open_close"][0], TickDataOpenClose)
    assert isinstance(got["on_otc_tick_data_open_close"][0], TickDataOpenClose)
    assert [type(got[n][0]) for n in ("on_index_data", "on_otc_index_data")] == [IndexData, IndexData]
    assert got["on_otc_index_data"][0].index_code == "IX0043"
    assert got["on_tick_data"][0].stock_code == "2353"


def test_records_let_go_by_the_callback_are_refilled_and_kept_ones_are_not(feed, server):
    kept = []
    seen = Collect()
    feed.on_tick_data = lambda r: (seen(r.trade_volume), kept.append(r) if len(kept) < 1 else None)
    for n in range(3):
        server.push([part(6, sample_fields(0x06, "2330", n))])
    seen.wait(3)
    assert kept[0].trade_volume == seen[0]  # the kept record never changed


def book(n):
    """A tick whose book is all n's own: prices n.25 + level, volumes beyond
    the interpreter's shared small ints."""
    fields = ["2330", f"09150{n}000000", " ", "0", str(1000 + n), f"{n}.50", "1"]
    for level in range(10):
        fields += [f"{n + level}.25", str(1000 * n + 300 + level)]
    return fields


def test_a_value_the_callback_keeps_never_changes_when_its_record_is_refilled(feed, server):
    """A refilled record may take its new numbers into the objects it held:
    only into those nobody else holds."""
    kept, shown, seen = [], [], Collect()

    def on_tick(r):
        values = [getattr(r, f"best_{side}_{what}_{k}") for side in ("bid", "ask") for k in range(1, 6)
                  for what in ("price", "volume")]
        shown.append([repr(v) for v in values])  # what each tick held, as read (its objects let go)
        if len(kept) < 2:
            kept.append(values)  # the values themselves, not the record
        seen(r.trade_volume)
    feed.on_tick_data = on_tick
    for n in range(1, 9):
        server.push([part(6, book(n))])
    seen.wait(8)
    sent = [[float(f) if "." in f else int(f) for f in book(n)[7:]] for n in range(1, 9)]
    assert shown == [[repr(v) for v in values] for values in sent]
    assert kept == sent[:2]  # the kept values are as they were read


# Bad input: one report each, the rest of that frame dropped, the link goes on.
BAD = [
    ("not cp950", HEAD_REAL, b"6\x01" + b"\xff\xfe"),
    ("too few columns", HEAD_REAL, "6\x012330\x01091500"),
    ("bad number", HEAD_REAL, part(6, ["2330", "0915", " ", "0", "x"] + ["1"] * 22)),
    ("answer without fields", HEAD_REPLY, "6"),
]


@pytest.mark.parametrize("name,head,body", BAD, ids=[b[0] for b in BAD])
def test_a_bad_frame_is_reported_once_and_the_link_goes_on(feed, server, harness, name, head, body):
    ticks = Collect()
    feed.on_tick_data = ticks
    good = part(6, sample_fields(0x06, "2330"))
    text = body if isinstance(body, bytes) else body.encode("cp950")
    server.send_all(frame(head, text + b"|" + good.encode("cp950")))
    server.push([good])
    ticks.wait(1)
    time.sleep(0.05)
    assert len(ticks) == 1
    assert len(harness.errors) == 1 and harness.errors[0].startswith("wirelink_on_message -Exception ")
    assert harness.lines.lines == [harness.errors[0]]


def test_parts_that_carry_nothing_are_skipped(feed, server, harness):
    ticks, base = Collect(), Collect()
    feed.on_tick_data = ticks
    feed.on_base_data = base
    # A part without fields, codes that name no kind, a kind nobody listens to
    # (even a short one), an empty body, a frame of the header alone, then a
    # name whose second byte is "|" (四 is a5 7c).
    server.send_all(raw(HEAD_REAL, "6|3\x01x|24\x01x||06\x01x| 6\x01x|27\x01x"))
    server.send_all(raw(HEAD_REAL, ""))
    feed._wirelink_on_message(frame(HEAD_REAL, b"", end=b""))  # the header alone
    server.push([part(1, sample_fields(0x01, "5608"))])
    base.wait(1)
    assert base[0].product_name.rstrip() == "四維航" and ticks == []
    assert harness.errors == []


def test_a_failing_callback_is_reported_and_the_rest_of_its_frame_dropped(feed, server, harness):
    seen = []

    def on_tick(r):
        seen.append(r.stock_code)
        if r.stock_code == "2303":
            raise ValueError("boom")
    feed.on_tick_data = on_tick
    server.push([part(6, sample_fields(0x06, c)) for c in ("2330", "2303", "1101")])
    wait_until(lambda: harness.errors)
    assert seen == ["2330", "2303"] and harness.errors == ["wirelink_on_message -Exception boom"]
    server.push([part(6, sample_fields(0x06, "1101"))])
    wait_until(lambda: seen[-1] == "1101")


# ---- snapshot queries -----------------------------------------------------------------------

@pytest.mark.parametrize("name,transcode,code,record", [
    ("query_base_data", 0x01, "2353", BaseData), ("query_tick_data", 0x06, "2330", TickData),
    ("query_tick_open_close", 0x0C, "2330", TickDataOpenClose), ("query_otc_base_data", 0x16, "5608", OTCBaseData),
    ("query_otc_tick_data", 0x1B, "5483", TickData), ("query_otc_tick_open_close", 0x20, "5483", TickDataOpenClose),
    ("query_index_data", 0x0A, "IX0001", IndexData), ("query_otc_index_data", 0x21, "IX0043", IndexData)])
def test_each_query_returns_its_answer(feed, server, harness, name, transcode, code, record):
    # The answer carries the time it was made: the server answers the very
    # fields the expected record is made of.
    server.snapshots[(transcode, code)] = fields = sample_fields(transcode, code)
    mark = server.mark()
    r = getattr(feed, name)(code)
    assert r.ok and r.error == "" and type(r.data) is record
    assert r.data == record(fields)
    assert server.names(mark) == [("query", server.events[mark].type_name, code)]
    label = "query_index_data" if name == "query_otc_index_data" else name
    assert harness.lines.lines == [f"{label} item{code} begin", f"{label} item{code}  response{r.data!r}"]
    assert type(r).__name__ == record.__name__ + "Response"


def test_a_query_takes_only_its_own_code_and_market(feed, server):
    # The server first answers about another code and the other market, then
    # the asked one; a stray answer already queued is dropped.
    feed.tick_data_queue.put(TickData(sample_fields(0x06, "2330")))
    server.snapshots[(0x06, "2330")] = [sample_fields(0x06, "2303"), sample_fields(0x06, "2330", 7)]
    server.answer_delay = 0.05
    threading.Timer(0.02, lambda: server.push_reply([part(27, sample_fields(0x1B, "2330"))])).start()
    r = feed.query_tick_data("2330")
    assert r.ok and r.data.stock_code == "2330" and r.data.cumulative_volume == 10007
    assert feed.tick_data_queue.qsize() == 0


def test_a_query_keeps_the_newest_answers_through_a_flood(feed, server):
    # One reply holds answers about a hundred other codes before the asked
    # one: the queue keeps the newest, so the asked answer is not lost.
    strays = [sample_fields(0x06, f"9{n:03d}") for n in range(100)]
    server.snapshots[(0x06, "2330")] = [*strays, sample_fields(0x06, "2330", 7)]
    r = feed.query_tick_data("2330")
    assert r.ok and r.data.stock_code == "2330" and r.data.cumulative_volume == 10007
    q = feed.tick_data_queue
    assert q.qsize() == 0
    # what a caller puts obeys the same bound
    for n in range(q.capacity + 5):
        q.put(n)
    assert q.qsize() == q.capacity and q.get_nowait() == 5


def test_a_late_answer_is_no_answer_to_the_next_query(feed, server, harness):
    feed.timeoutinterval = 0.2
    server.answer_delay = 0.4
    r = feed.query_tick_data("2330")
    assert (r.ok, r.error, r.data) == (False, "timeout", None)
    assert harness.errors == ["query_tick_data -timeout"]
    time.sleep(0.4)  # the late answer arrives now
    server.answer_delay = 0
    feed.timeoutinterval = 30
    r = feed.query_otc_tick_data("5483")
    assert r.ok and r.data.stock_code == "5483"
    assert feed.tick_data_queue.qsize() == 0


def test_answers_nobody_asked_for_are_not_kept(feed, server):
    seen = Collect()
    feed.on_base_data = seen
    for _ in range(200):
        server.push_reply([part(1, sample_fields(0x01, "2330"))])
    server.push([part(1, sample_fields(0x01, "2330"))])
    seen.wait(1)
    assert feed.base_data_queue.qsize() == 0


def test_query_refusals(workdir, server):
    h = harness_on(server)
    h.feed.start()
    server.wait_connection()
    server.kill()
    wait_until(lambda: not h.feed._wirelink.connected)
    h.file_logger = h.feed.logger
    h.feed.logger = h.lines
    r = h.feed.query_index_data("IX0001")
    assert (r.ok, r.error, r.data) == (False, NOT_CONNECTED, None)
    assert h.lines.lines == ["query_index_data itemIX0001 begin"]
    assert NOT_CONNECTED in h.errors
    h.close()


def test_queries_from_two_threads_each_get_their_own(feed, server):
    server.answer_delay = 0.05
    out = {}

    def ask(code):
        out[code] = feed.query_base_data(code)
    threads = [threading.Thread(target=ask, args=(c,)) for c in ("2330", "2353", "2303")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert {c: (r.ok, r.data.stock_code) for c, r in out.items()} == {c: (True, c) for c in out}


def test_close_ends_a_waiting_query_and_clears_the_queues(feed, server, harness):
    server.answer_mode = "silent"
    out = []
    t = threading.Thread(target=lambda: out.append(feed.query_tick_data("2330")))
    t.start()
    time.sleep(0.2)
    feed.sub_stock("2330")
    listed = feed.get_subscribe()
    feed.index_data_queue.put(1)
    harness.close()
    t.join(30)
    assert not t.is_alive() and out[0].ok is False
    assert feed.index_data_queue.qsize() == 0
    assert listed == ["2330"] and feed.get_subscribe() is None and feed.subscribes == []
    assert feed._usersettings is None and feed._enabled is False


# ---- link events -------------------------------------------------------------------------------

def test_a_restart_sends_every_registration_again(feed, server, harness):
    connected, gone = Collect(), Collect()
    feed.on_connected = connected
    feed.on_disonnected = gone
    feed.sub_stock("2330")
    feed.sub_otc("2330")
    feed.sub_index("IX0001")
    feed.unsub_otc("9999")
    server.kill()
    gone.wait(1)
    mark = server.mark()
    server.restart()
    connected.wait(1, timeout=15)
    server.wait_events("reg", 7, since=mark)
    assert server.names(mark) == [("logon", "", "")] + [("reg", t, c) for t, c in [
        ("Data01", "2330"), ("Data06", "2330"), ("Data12", "2330"), ("OTC_Data01", "2330"), ("OTC_Data06", "2330"),
        ("OTC_Data11", "2330"), ("Data10", "IX0001")]]
    assert feed.last_disconnect_status is False
    # The first link error since construction is reported at once.
    assert any(e.startswith("wirelink_on_message -Exception ") for e in harness.errors)


def test_a_failing_on_connected_is_reported(feed, harness):
    def bad():
        raise RuntimeError("no")
    feed.on_connected = bad
    feed._wirelink_on_connected("recv connected")
    assert len(harness.errors) == 1 and str(harness.errors[0]) == "no"
