"""Streaming speed of the quote clients, against a careful pure-Python client.

What it measures, by default (each figure the median of --runs runs, with
the smallest and the largest beside it; never the best alone):

  library   records/s of the library's client (domestic: Homefeed) on frames
            from a seeded generator (feedframes.py: a few hundred products,
            prices that walk, varied sizes and detail counts, 50 000 distinct
            items), streamed by a server process over loopback; the callback
            reads the price and the size as a strategy would and keeps the
            last record
  python    records/s of a careful pure-Python client of the same bytes, with
            the same callback: blocking reads of 64 KiB, frames cut by index
            (the buffer re-sliced once per read, not per frame), each body
            decoded once, str.split, a __slots__ record per trade with the
            library's number conversions
  ratio     library / python: the median of the ratios of runs taken side
            by side (each library run followed by a pure-Python one), with
            the smallest and the largest
  every     library, python and their ratio again with a callback that reads
            EVERY field of the record by name into a tuple (as one that logs
            or stores the whole tick does), takes the price and the size from
            it and keeps the last record; the pure-Python client's records
            are the same __slots__ records, converted as it builds them. The
            output names the fields each callback reads
  no-op     library and python again into a callback that does nothing
            (socket, cut, decode, splits, record, callback: the figure "into a
            no-op callback"), and their ratio
  eight     all of these again with eight items per frame (--one: not this
            nor any row below)
  busy      the two-field rows again while the main thread runs a Python
            loop (the Python client in a thread of its own), and the ratio
            of the two
  decoder   frames/s of the library's decoder alone: the seeded frames handed
            to _wirelink_on_message in a loop, without a socket
  latency   p50 / p99 from a frame's sending to its callback, at 10 000
            frames/s (the sender stamps each frame as it writes it), with
            the machine's load average; then again with the client's
            threads at real-time priority (SCHED_FIFO, where permitted), so
            that no other work keeps a woken receive thread waiting for a
            CPU: the gap between the two is the machine's load, not the
            client's
  rss       resident memory over 20 million records (not with --quick)

Where the machine has three CPUs or more, the throughput runs (not the busy
ones, not the latency) pin the client's process to one CPU and the frame
server to another (`--pin CLIENT,SERVER` chooses them; `--no-pin` leaves
both to the scheduler): a real quote server is on another machine, and here
it would otherwise share CPUs with the client, so that where the scheduler
happens to put the two moves the figure more than anything measured. Both
clients, the library's and the pure-Python one, run pinned alike.

`--classic` prints instead the figures this benchmark printed before
(identical frames, a counting callback, a 1 KiB-read plain loop and a tuned
loop, best of the runs), to compare with results taken that way.

The streams are a table (STREAMS): a frame generator in feedframes.py, the
library client's set-up, the callback's fields and the baseline's body
decoder and record. "home" is the domestic stream (Homefeed), "abroad" the
foreign one (Abroadfeed: single trade items of about 90 contracts, the
contract in front of each), "stock" the stock one (Equityfeed: listed-stock
ticks of 240 codes, the busier ones more often, whose CP950 bodies carry
Chinese names; one tick in ten comes after its stock's basic data, a part of
18 texts that both clients turn into a record for their on_base_data
callback; its baseline decodes with bytes.decode("cp950")). Every stream
other than the domestic one also runs the domestic stream's library client
in the same run, each of its runs right after one of the stream's own, and
prints the median of the ratios of those pairs (foreign target: at least
0.9, stock: at least 0.8), beside its ratio to its own pure-Python client
(target: at least 10). `--stream all` measures every
stream in one run.

Measure the build that `pip install .` makes (Release):

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/homefeed.py [--frames N] [--runs N] [--quick] [--one] [--classic]
                                                        [--pin CLIENT,SERVER | --no-pin]
"""
import argparse
import functools
import os
import resource
import socket
import sys
import tempfile
import threading
import time
import types

from varnex.quote.abroadfeed import Abroadfeed
from varnex.quote.equityfeed import Equityfeed
from varnex.quote.homefeed import Homefeed

import feedframes
from benchkit import careful_receive, show, spread
from pyconv import parse_number, read_price

SEED = 20261217


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20


# ---- callbacks ------------------------------------------------------------------

def counting():
    """The earlier callback (--classic): counts records."""
    count = 0

    def on_trade(rec):
        nonlocal count
        count += 1
    return on_trade, lambda: (count,), {}


STRATEGY = """
def on_trade(rec):
    global count, volume, turnover, last
    qty = rec.{size}
    volume += qty
    turnover += rec.{price} * qty
    count += 1
    last = rec
"""


EVERY = """
def on_trade(rec):
    global count, volume, turnover, last, row
    row = ({every},)
    qty = row[{size}]
    volume += qty
    turnover += row[{price}] * qty
    count += 1
    last = rec
"""

SIDE_EVERY = """
def on_side(rec):
    global side
    side = ({every},)
"""


def ignore(rec):
    pass


def keep_side():
    """The callback of a stream's other records (the stock stream's basic
    data): keeps the last one."""
    state: dict = {}

    def on_side(rec):
        state["side"] = rec
    return on_side


def every_side(fields):
    """The same, reading every field of the record first (as a tuple)."""
    state: dict = {}
    exec(SIDE_EVERY.format(every=", ".join(f"rec.{f}" for f in fields)), state)
    return state["on_side"]


def noop(records=0):
    """A callback that does nothing (the figure "into a no-op callback"); its
    result is (records,), the number of records the stream carries, which
    the runs check against the strategy callback's count. Callbacks are
    (on_trade, result, the callbacks of the stream's other records by slot);
    a slot left out gets one that does nothing."""
    return ignore, lambda: (records,), {}


def strategy(price="matchprice", size="matchquantity", side=()):
    """A callback that reads what a strategy reads (price and size, by the
    record's own field names, as plain attribute reads) and keeps the last
    record; its result is (records, volume, turnover, last). The stream's
    other records (`side` slots) are kept."""
    state = {"count": 0, "volume": 0, "turnover": 0.0, "last": None}
    exec(STRATEGY.format(price=price, size=size), state)
    return (state["on_trade"], lambda: (state["count"], state["volume"], state["turnover"], state["last"]),
            {slot: keep_side() for slot in side})


def every_field(fields, price, size, side=None):
    """A callback that reads EVERY field of the record (`fields`, by name, in
    their order, into a tuple), as one that logs or stores the whole tick
    does, then takes the price and size from that tuple and keeps the last
    record; its result is that of strategy(). The stream's other records
    (`side`: slot -> their fields) are read whole too."""
    state = {"count": 0, "volume": 0, "turnover": 0.0, "last": None}
    code = EVERY.format(every=", ".join(f"rec.{f}" for f in fields), price=fields.index(price),
                        size=fields.index(size))
    exec(code, state)
    return (state["on_trade"], lambda: (state["count"], state["volume"], state["turnover"], state["last"]),
            {slot: every_side(f) for slot, f in (side or {}).items()})


# ---- the pure-Python client -----------------------------------------------------

class Trade:
    """The pure-Python client's trade record."""
    __slots__ = ("commodityid", "infotime", "matchprice", "matchquantity", "matchtotalqty", "matchbuycnt",
                 "matchsellcnt", "matchtime", "matchpricedata", "matchqtydata")

    def __init__(self, f):
        self.commodityid = f[0]
        self.infotime = f[1]
        self.matchprice = read_price(f[2])
        self.matchquantity = parse_number(f[3])
        self.matchtotalqty = parse_number(f[4])
        self.matchbuycnt = parse_number(f[5])
        self.matchsellcnt = parse_number(f[6])
        self.matchtime = f[7]
        if len(f) >= 12:
            n = parse_number(f[9])
            self.matchpricedata = [read_price(p) for p in f[10:10 + 2 * n:2]]
            self.matchqtydata = [parse_number(q) for q in f[11:11 + 2 * n:2]]
        else:
            self.matchpricedata = []
            self.matchqtydata = []


HOME_TRADE_KINDS = frozenset(("21", "51", "X020"))


def home_decoder(callback):
    """The handler of one domestic quote frame: its trade items to `callback`."""
    def on_frame(frame):
        for item in frame[50:-1].decode().split("|")[1:]:
            kind = item[:4] if item[:1] == "X" else item[:2]
            if kind in HOME_TRADE_KINDS:
                callback(Trade(item[len(kind):].split("@")))
    return on_frame


class StockTick:
    """The pure-Python client's stock tick record."""
    __slots__ = ("stock_code", "match_time", "limit_up_down_note", "status_note", "cumulative_volume",
                 "trade_price", "trade_volume", "best_bid_price_1", "best_bid_volume_1", "best_bid_price_2",
                 "best_bid_volume_2", "best_bid_price_3", "best_bid_volume_3", "best_bid_price_4",
                 "best_bid_volume_4", "best_bid_price_5", "best_bid_volume_5", "best_ask_price_1",
                 "best_ask_volume_1", "best_ask_price_2", "best_ask_volume_2", "best_ask_price_3",
                 "best_ask_volume_3", "best_ask_price_4", "best_ask_volume_4", "best_ask_price_5",
                 "best_ask_volume_5")

    def __init__(self, f):
        self.stock_code, self.match_time, self.limit_up_down_note, self.status_note = f[0], f[1], f[2], f[3]
        self.cumulative_volume = int(f[4])
        self.trade_price = float(f[5])
        self.trade_volume = int(f[6])
        (self.best_bid_price_1, self.best_bid_price_2, self.best_bid_price_3, self.best_bid_price_4,
         self.best_bid_price_5) = map(float, f[7:17:2])
        (self.best_bid_volume_1, self.best_bid_volume_2, self.best_bid_volume_3, self.best_bid_volume_4,
         self.best_bid_volume_5) = map(int, f[8:17:2])
        (self.best_ask_price_1, self.best_ask_price_2, self.best_ask_price_3, self.best_ask_price_4,
         self.best_ask_price_5) = map(float, f[17:27:2])
        (self.best_ask_volume_1, self.best_ask_volume_2, self.best_ask_volume_3, self.best_ask_volume_4,
         self.best_ask_volume_5) = map(int, f[18:27:2])


class StockBase:
    """The pure-Python client's basic data of a listed stock: every field text."""
    __slots__ = ("stock_code", "product_name", "industry", "security_type", "stock_abnormal_code",
                 "reference_price", "upper_limit_price", "lower_limit_price", "non_10_denomination",
                 "abnormal_recommendation_note", "special_abnormal_security_note", "day_trading_note",
                 "exempt_short_selling_note", "exempt_borrowing_short_selling_note", "matching_cycle_seconds",
                 "foreign_stock_identifier", "trading_unit", "trading_currency_code")

    def __init__(self, f):
        (self.stock_code, self.product_name, self.industry, self.security_type, self.stock_abnormal_code,
         self.reference_price, self.upper_limit_price, self.lower_limit_price, self.non_10_denomination,
         self.abnormal_recommendation_note, self.special_abnormal_security_note, self.day_trading_note,
         self.exempt_short_selling_note, self.exempt_borrowing_short_selling_note, self.matching_cycle_seconds,
         self.foreign_stock_identifier, self.trading_unit, self.trading_currency_code) = f[:18]


def stock_decoder(callback, on_base_data=ignore):
    """The handler of one stock quote frame: its listed-stock ticks to
    `callback`, basic data to `on_base_data`."""
    def on_frame(frame):
        for part in frame[50:-1].decode("cp950").split("|"):
            f = part.split("\x01")
            if len(f) > 1:
                if f[0] == "6":
                    callback(StockTick(f[1:]))
                elif f[0] == "1":
                    if len(f) < 19:
                        raise ValueError("short basic data")
                    on_base_data(StockBase(f[1:]))
    return on_frame


class FTrade:
    """The pure-Python client's foreign trade record: the contract, then the
    trade's values."""
    __slots__ = ("exchage", "symbol", "ym", "cp", "strike", "display_denominator", "display_multiply", "total",
                 "lastprice", "lastvolume", "time")

    def __init__(self, c, f):
        self.exchage = c[0]
        self.symbol = c[1]
        self.ym = c[2]
        self.cp = c[4]
        self.strike = c[3]
        self.display_denominator = read_price(c[5])
        self.display_multiply = read_price(c[6])
        self.total = parse_number(f[1])
        self.lastprice = read_price(f[2])
        self.lastvolume = parse_number(f[3])
        self.time = f[4]


def abroad_decoder(callback):
    """The handler of one foreign real-time frame: its trade items to `callback`
    (the END byte stays in the last field, as the library keeps it)."""
    def on_frame(frame):
        for package in frame[50:].decode().split("|")[1:]:
            if package[:2] != "PT" or package[2:] == "\n":
                continue
            items = package[2:].split("@")
            contract = items[0].split("\x01")
            if len(contract) < 7:
                raise ValueError("short contract")
            for it in items:
                data = it.split("\x01")
                if data[0] == "P1":
                    callback(FTrade(contract, data))
    return on_frame


# ---- the library's clients ------------------------------------------------------

def settings(port, market):
    """The settings a login would give the client."""
    return types.SimpleNamespace(
        userid="bench", intervalSeconds=60, technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="",
        **{f"auth_{market}": True, f"{market}_default_serverip": "127.0.0.1", f"{market}_default_serverport": port,
           f"{market}_server_list": {}, "hoemfeed_max_reg_counts": 50, "abraodfeed_max_reg_counts": 50})


class Stream:
    def __init__(self, title, frames, cls, market, decoder, head, record, price, size, stamp, paced,
                 logon=b"\x01" + b" " * 47 + b"\x00\x00\n", slot="on_tick_data_trade", side=None):
        self.title = title
        self.frames = frames        # feedframes.STREAMS key of its seeded frames
        self.cls = cls              # the library's client class
        self.market = market        # its settings' prefix
        self.decoder = decoder      # baseline: callback -> handler of one frame
        self.logon = logon          # what the baseline sends first
        self.head = head            # head byte of quote frames
        self.record = record        # the baseline's record (its fields are compared)
        self.price, self.size = price, size  # the fields the strategy reads
        self.stamp = stamp          # the field that carries a paced frame's send time
        self.paced = paced          # feedframes stream of the latency run
        self.slot = slot            # the client's callback slot of these records
        self.side = side or {}      # the stream's other records: slot -> the baseline's record
        self.fields = record.__slots__  # every field of a record, in order (names as the library's)

    def callback(self):
        """The two-field callback (price and size)."""
        return strategy(self.price, self.size, self.side)

    def every(self):
        """The every-field callback."""
        return every_field(self.fields, self.price, self.size,
                           {slot: rec.__slots__ for slot, rec in self.side.items()})

    def sides(self, side):
        """The callbacks of the stream's other records, `side`'s or ones that do nothing."""
        return {slot: side.get(slot, ignore) for slot in self.side}

    def attach(self, client, on_trade, side):
        """Sets the library client's callbacks."""
        setattr(client, self.slot, on_trade)
        for slot, fn in self.sides(side).items():
            setattr(client, slot, fn)

    def baseline(self, on_trade, side):
        """The baseline's handler of one frame, with these callbacks."""
        return self.decoder(on_trade, **self.sides(side))

    def reads(self):
        """What the callbacks read, for the output."""
        out = [f"two-field callback reads {self.price}, {self.size} and keeps the record",
               f"every-field callback reads all {len(self.fields)} fields ({', '.join(self.fields)}) into a "
               "tuple and keeps the record"]
        for slot, rec in self.side.items():
            out.append(f"{slot} ({len(rec.__slots__)} fields): two-field and every-field keep the record, "
                       "every-field reads every field first; no-op does nothing")
        return out

    def new(self, port=0):
        c = self.cls()
        setattr(c, "_usersettings", settings(port, self.market))
        return c

    def client(self, port, callback, side, connected, disconnected):
        c = self.new(port)
        self.attach(c, callback, side)
        c.on_connected = connected
        c.on_disonnected = disconnected
        c.start()
        return c

    @staticmethod
    def stop(c):
        c.close()
        c.logger.close()


STREAMS = {
    "home": Stream("domestic trades", "home", Homefeed, "homefeed", home_decoder, 0x23, Trade, "matchprice",
                   "matchquantity", "infotime", "home-fixed"),
    "abroad": Stream("foreign trades", "abroad", Abroadfeed, "abroadfeed", abroad_decoder, 0x52, FTrade,
                     "lastprice", "lastvolume", "time", "abroad"),
    "stock": Stream(f"listed-stock ticks of {feedframes.STOCK_COUNT} stocks with Chinese names, one in "
                    f"{feedframes.BASE_EVERY} after its stock's basic data", "stock", Equityfeed, "equityfeed", stock_decoder, 0xA8,
                    StockTick, "trade_price", "trade_volume", "match_time", "stock-fixed",
                    logon=b"\xa1" + b" " * 47 + b"\x00\x00\xaa", slot="on_tick_data",
                    side={"on_base_data": StockBase}),
}


def busy_until(done):
    i = 0
    while not done.is_set():
        i += 1


PIN: tuple[int, int] | None = None  # (client CPU, server CPU) of the throughput runs


class pinned:
    """The client's process on PIN[0] and the frame server (`process`, given
    once started) on PIN[1] while the block runs; nothing without PIN."""

    def __init__(self, on=True):
        self.pins = PIN if on else None
        self.before = None

    def __enter__(self):
        if self.pins is not None:
            self.before = os.sched_getaffinity(0)
            os.sched_setaffinity(0, {self.pins[0]})
        return self

    def server(self, process):
        if self.pins is not None:
            os.sched_setaffinity(process.pid, {self.pins[1]})

    def __exit__(self, *exc):
        if self.before is not None:
            os.sched_setaffinity(0, self.before)


def choose_pins(spec):
    """PIN from --pin (or the last two CPUs this process may use)."""
    if spec == "none":
        return None
    if spec:
        client, server = (int(x) for x in spec.split(","))
        return client, server
    cpus = sorted(os.sched_getaffinity(0))
    return (cpus[-1], cpus[-2]) if len(cpus) >= 3 else None


def run_library(stream, frames, n, items=1, busy=False, callback=None, sample_rss=False):
    """Streams n frames to the library's client; (records/s, cpu seconds,
    callback result, rss after 1 M records, rss at the end)."""
    with pinned(not busy) as pin:
        return _run_library(pin, stream, frames, n, items, busy, callback, sample_rss)


def _run_library(pin, stream, frames, n, items, busy, callback, sample_rss):
    p, port = feedframes.start(frames, n, items, SEED)
    pin.server(p)
    on_trade, result, side = callback() if callback else stream.callback()
    marks: dict[str, float] = {}
    done = threading.Event()
    if sample_rss:
        inner = on_trade

        def on_trade(rec):
            inner(rec)
            if "rss0" not in marks and result()[0] >= 1_000_000:
                marks["rss0"] = rss_mb()

    def disconnected():
        marks.setdefault("end", time.perf_counter())
        done.set()
    c0 = cpu()
    client = stream.client(port, on_trade, side, lambda: marks.setdefault("start", time.perf_counter()),
                           disconnected)
    if busy:
        busy_until(done)
    done.wait(600)
    c1 = cpu()
    stream.stop(client)
    p.wait()
    return result()[0] / (marks["end"] - marks["start"]), c1 - c0, result(), marks.get("rss0"), rss_mb()


def run_python(stream, frames, n, items=1, busy=False, callback=None, chunk=65536):
    """The careful pure-Python client over n frames; (records/s, cpu seconds, callback result)."""
    with pinned(not busy) as pin:
        return _run_python(pin, stream, frames, n, items, busy, callback, chunk)


def _run_python(pin, stream, frames, n, items, busy, callback, chunk):
    p, port = feedframes.start(frames, n, items, SEED)
    pin.server(p)
    on_trade, result, side = callback() if callback else stream.callback()
    secs: list[float] = []
    s = socket.create_connection(("127.0.0.1", port))

    def client():
        s.sendall(stream.logon)
        start = time.perf_counter()
        careful_receive(s, {stream.head: stream.baseline(on_trade, side)}, chunk)
        secs.append(time.perf_counter() - start)
    c0 = cpu()
    if busy:
        done = threading.Event()

        def client_then_done():
            client()
            done.set()
        t = threading.Thread(target=client_then_done)
        t.start()
        busy_until(done)
        t.join()
    else:
        client()
    c1 = cpu()
    s.close()
    p.wait()
    return result()[0] / secs[0], c1 - c0, result()


def run_plain_loop(stream, n):
    """The earlier plain loop (--classic): non-blocking reads of up to 1024
    bytes, a 1 ms sleep when nothing waits, the buffer re-sliced per frame."""
    p, port = feedframes.start("home-fixed", n)
    on_trade, result, side = counting()
    on_frame = stream.baseline(on_trade, side)
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(stream.logon)
    c0 = cpu()
    start = time.perf_counter()
    buf = b""
    s.setblocking(False)
    while True:
        try:
            data = s.recv(1024)
        except BlockingIOError:
            time.sleep(0.001)
            continue
        if not data:
            break
        buf += data
        while len(buf) >= 51:
            size = 51 + buf[48] * 256 + buf[49]
            if len(buf) < size:
                break
            message = buf[:size]
            if message[0] == stream.head:
                on_frame(message)
            buf = buf[size:]
    secs = time.perf_counter() - start
    c1 = cpu()
    s.close()
    p.wait()
    assert result()[0] == n
    return result()[0] / secs, c1 - c0


def run_decoder(stream, frames, n, callback=None):
    """Frames/s of the client's decoder alone, `frames` handed in turn."""
    on_trade, result, side = callback() if callback else stream.callback()
    client = stream.cls()
    stream.attach(client, on_trade, side)
    on_message = getattr(client, "_wirelink_on_message")
    k = len(frames)
    c0 = cpu()
    start = time.perf_counter()
    for i in range(n):
        on_message(frames[i % k])
    return n / (time.perf_counter() - start), cpu() - c0, result()


def run_latency(stream, n, pace=10_000, realtime=False):
    """p50 and p99 (us) from each paced frame's send to its callback, frames, cpu seconds.
    `realtime`: the client's threads run SCHED_FIFO, so no other work on the
    machine keeps a woken receive thread waiting for a CPU (None when the
    system refuses it). The sender stays an ordinary process."""
    p, port = feedframes.start(stream.paced, n, 1, SEED, pace)
    if realtime:
        try:  # threads started while this one is real-time inherit it
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
        except PermissionError:
            p.kill()
            p.wait()
            return None
    hf = stream.new(port)
    lat = []
    done = threading.Event()
    stamp = stream.stamp

    def on_trade(rec):
        lat.append(time.monotonic_ns() - int(getattr(rec, stamp)))
    setattr(hf, stream.slot, on_trade)
    hf.on_disonnected = lambda: done.set()
    c0 = cpu()
    try:
        hf.start()
    finally:
        if realtime:
            os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
    done.wait(600)
    c1 = cpu()
    hf.close()
    hf.logger.close()
    p.wait()
    lat.sort()
    return lat[len(lat) // 2] / 1000, lat[int(len(lat) * 0.99)] / 1000, len(lat), c1 - c0


# ---- the two outputs --------------------------------------------------------------

def classic(a, stream):
    """The figures this benchmark printed before its honest form (identical
    frames, counting callback, best of the runs), for comparisons with them."""
    n = a.frames // 1000 * 1000
    if a.quick:
        n = min(n, 500_000)
    print(f"{n} single-item trade frames of 131 bytes over loopback")
    best = lambda runs: max(runs, key=lambda r: r[0])  # noqa: E731
    single, single_cpu, *_ = best(run_library(stream, "home-fixed", n, callback=counting) for _ in range(3))
    py, py_cpu = best(run_plain_loop(stream, n) for _ in range(2))
    tuned, tuned_cpu, _ = best(run_python(stream, "home-fixed", n, callback=counting, chunk=1 << 18)
                               for _ in range(2))
    eight, eight_cpu, *_ = best(run_library(stream, "home-fixed", n // 8, items=8, callback=counting)
                                for _ in range(3))
    one = feedframes.home_fixed_frames(0)[:1]
    dec, dec_cpu, _ = best(run_decoder(stream, one, n, callback=counting) for _ in range(3))
    busy, busy_cpu, *_ = best(run_library(stream, "home-fixed", n, busy=True, callback=counting) for _ in range(3))
    print(f"single item, counting callback   {single / 1e6:7.2f} M records/s   cpu {single_cpu:6.2f} s")
    print(f"pure-Python decoder, plain loop  {py / 1e6:7.2f} M records/s   cpu {py_cpu:6.2f} s")
    print(f"pure-Python decoder, tuned       {tuned / 1e6:7.2f} M records/s   cpu {tuned_cpu:6.2f} s")
    print(f"ratio Homefeed / pure Python     {single / py:7.1f} x   (vs tuned: {single / tuned:.1f} x)")
    print(f"eight items per frame            {eight / 1e6:7.2f} M records/s   cpu {eight_cpu:6.2f} s")
    print(f"decoder alone (_wirelink_on_message) {dec / 1e6:5.2f} M frames/s    cpu {dec_cpu:6.2f} s")
    print(f"main thread busy in Python       {busy / 1e6:7.2f} M records/s   cpu {busy_cpu:6.2f} s"
          f"   ({busy / single:.2f} of idle)")
    p50, p99, got, lat_cpu = run_latency(stream, 20_000 if a.quick else 100_000)
    print(f"latency at 10 000 frames/s       p50 {p50:7.1f} us   p99 {p99:7.1f} us   ({got} frames, cpu {lat_cpu:.2f} s)")
    if not a.quick:
        rate, mem_cpu, res, rss0, rss1 = run_library(stream, "home-fixed", 2_500_000, items=8, callback=counting,
                                                     sample_rss=True)
        print(f"rss over {res[0] / 1e6:.0f} M records            {rss0:7.1f} MB after 1 M, {rss1:7.1f} MB at the end"
              f"   (growth {rss1 - rss0:+.1f} MB, {rate / 1e6:.2f} M records/s, cpu {mem_cpu:.1f} s)")


def same_records(a, b, fields):
    """The two clients saw the same records (count, volume, turnover, last record's fields)."""
    (ca, va, ta, la), (cb, vb, tb, lb) = a, b
    return (ca, va) == (cb, vb) and abs(ta - tb) <= 1e-6 * max(1.0, abs(ta)) and \
        all(getattr(la, f) == getattr(lb, f) for f in fields)


W = 52  # width of the figures' labels


def honest(a, stream):
    """The honest figures of one stream."""
    n, runs = a.frames, a.runs
    row = functools.partial(show, width=W)
    print(f"{stream.title}: {n} seeded single-item frames over loopback per run, {runs} runs; median (min, max)"
          + (f"; throughput runs pinned: client on CPU {PIN[0]}, server on CPU {PIN[1]}" if PIN else "")
          + f"; load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    for line in stream.reads():
        print("  " + line)
    base = STREAMS["home"]
    share = stream is not base

    def ratio(label, pairs, note=""):
        """The median of the ratios of runs taken side by side, with the
        smallest and largest: the host's other guests slow a stretch of
        runs, not one client more than the other."""
        med, lo, hi = spread([x / y for x, y in pairs])
        print(f"{label:<{W}} {med:6.2f} x   (min {lo:.2f}, max {hi:.2f}){note}")
        return med

    def both(label, n, items=1, **kw):
        """The strategy rows of one setting, then the no-op rows (busy: the
        strategy rows alone). Each library run is followed by a pure-Python
        run and, for another stream than the domestic one, with single-item
        frames, by a run of the domestic stream's library client (the share
        rows)."""
        paired = share and items == 1 and not kw.get("busy")
        every = not kw.get("busy")
        lib, dom, py, elib, epy = [], [], [], [], []
        for _ in range(runs):
            lib.append(run_library(stream, stream.frames, n, items, **kw))
            if paired:
                dom.append(run_library(base, base.frames, n)[0])
            py.append(run_python(stream, stream.frames, n, items, **kw))
            if every:
                elib.append(run_library(stream, stream.frames, n, items, callback=stream.every, **kw))
                epy.append(run_python(stream, stream.frames, n, items, callback=stream.every, **kw))
        assert all(same_records(r[2], py[0][2], stream.fields) for r in lib + py + elib + epy), \
            "the clients saw different records"
        assert py[0][2][0] == n * items, "the frames carry other records than trades"
        row(f"{label}, library", [r[0] for r in lib], "M records/s")
        row(f"{label}, pure Python", [r[0] for r in py], "M records/s")
        lm = ratio("ratio library / pure Python", [(a[0], b[0]) for a, b in zip(lib, py)])
        if paired:
            row("domestic trades beside it, library", dom, "M records/s")
            ratio("ratio this stream / domestic", [(a[0], d) for a, d in zip(lib, dom)], "   (same run)")
        if every:
            row(f"{label}, every field, library", [r[0] for r in elib], "M records/s")
            row(f"{label}, every field, pure Python", [r[0] for r in epy], "M records/s")
            ratio("ratio every field, library / pure Python", [(a[0], b[0]) for a, b in zip(elib, epy)])
        if kw.get("busy"):
            return [r[0] for r in lib], [r[0] for r in py]
        quiet = lambda: noop(n * items)  # noqa: E731
        noop_lib, noop_dom, noop_py = [], [], []
        for _ in range(runs):
            noop_lib.append(run_library(stream, stream.frames, n, items, callback=quiet)[0])
            if paired:
                noop_dom.append(run_library(base, base.frames, n, callback=lambda: noop(n))[0])
            noop_py.append(run_python(stream, stream.frames, n, items, callback=quiet)[0])
        row(f"{label}, no-op callback, library", noop_lib, "M records/s")
        row(f"{label}, no-op callback, pure Python", noop_py, "M records/s")
        ratio("ratio no-op library / pure Python", list(zip(noop_lib, noop_py)))
        if paired:
            row("domestic beside it, no-op callback, library", noop_dom, "M records/s")
            ratio("ratio this stream / domestic, no-op callback", list(zip(noop_lib, noop_dom)), "   (same run)")
        return [r[0] for r in lib], [r[0] for r in py]

    lm, pm = both("one item per frame", n)
    if a.one:
        return
    both("eight items per frame", n // 8, items=8)
    lb, pb = both("main thread busy", n, busy=True)
    med = lambda v: spread(v)[0]  # noqa: E731
    print(f"{'busy / idle':<{W}} library {med(lb) / med(lm):.2f}, pure Python {med(pb) / med(pm):.2f}")
    pool = feedframes.STREAMS[stream.frames][0](SEED)
    row("decoder alone (_wirelink_on_message)", [run_decoder(stream, pool, n)[0] for _ in range(runs)],
        "M frames/s")
    for realtime in (False, True):
        label = "latency, client real-time" if realtime else "latency at 10 000 frames/s"
        load = os.getloadavg()[0]
        lat = [run_latency(stream, 20_000 if a.quick else 100_000, realtime=realtime) for _ in range(runs)]
        if None in lat:
            print(f"{label:<{W}} (SCHED_FIFO refused: needs CAP_SYS_NICE)")
            continue
        p50, p99 = spread([x[0] for x in lat]), spread([x[1] for x in lat])
        print(f"{label:<{W}} p50 {p50[0]:6.1f} us (min {p50[1]:.1f}, max {p50[2]:.1f})   "
              f"p99 {p99[0]:6.1f} us (min {p99[1]:.1f}, max {p99[2]:.1f})   load {load:.1f} on {os.cpu_count()} CPUs")
    if not a.quick:
        rate, _, res, rss0, rss1 = run_library(stream, stream.frames, 2_500_000, items=8, sample_rss=True)
        print(f"{f'rss over {res[0] / 1e6:.0f} M records':<{W}} {rss0:7.1f} MB after 1 M, {rss1:7.1f} MB at the "
              f"end   (growth {rss1 - rss0:+.1f} MB, {rate / 1e6:.2f} M records/s)")


def main():
    ap = argparse.ArgumentParser(description="Streaming speed of the quote clients against a careful pure-Python "
                                             "client (see the module's documentation).")
    ap.add_argument("--frames", type=int, help="single-item frames per run (2 M; 3 M with --classic)")
    ap.add_argument("--runs", type=int, default=3, help="runs of each figure (median, min, max)")
    ap.add_argument("--stream", choices=[*sorted(STREAMS), "all"], default="home",
                    help="the stream measured; all: every stream in this run")
    ap.add_argument("--quick", action="store_true", help="smaller runs, no 20-million-record memory run")
    ap.add_argument("--classic", action="store_true", help="the figures this benchmark printed before")
    ap.add_argument("--one", action="store_true", help="only the one-item-per-frame rows (two-field, every-field, "
                                                        "no-op callbacks)")
    ap.add_argument("--pin", default="", help="CLIENT,SERVER: the CPUs of the throughput runs "
                                              "(default: the last two this process may use)")
    ap.add_argument("--no-pin", dest="pin", action="store_const", const="none", help="no pinning")
    a = ap.parse_args()
    global PIN
    PIN = None if a.classic else choose_pins(a.pin)
    a.frames = a.frames or (3_000_000 if a.classic else 2_000_000)
    if a.quick and not a.classic:
        a.frames = min(a.frames, 400_000)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    os.chdir(tempfile.mkdtemp(prefix="varnex-bench-"))  # the client's logs go here
    if a.classic:
        classic(a, STREAMS["home" if a.stream == "all" else a.stream])
        return
    names = sorted(STREAMS, key=lambda k: k != "home") if a.stream == "all" else [a.stream]
    for name in names:
        honest(a, STREAMS[name])
        print()


if __name__ == "__main__":
    main()
