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
  ratio     library / python (of the medians)
  eight     both again with eight items per frame
  busy      both again while the main thread runs a Python loop (the Python
            client in a thread of its own), and the ratio of the two
  decoder   frames/s of the library's decoder alone: the seeded frames handed
            to _wirelink_on_message in a loop, without a socket
  latency   p50 / p99 from a frame's sending to its callback, at 10 000
            frames/s
  rss       resident memory over 20 million records (not with --quick)

`--classic` prints instead the figures this benchmark printed before
(identical frames, a counting callback, a 1 KiB-read plain loop and a tuned
loop, best of the runs), to compare with results taken that way.

The streams are a table (STREAMS): a frame generator in feedframes.py, the
library client's set-up and the baseline's body decoder; the foreign and
stock streams go there once their clients stream.

Measure the build that `pip install .` makes (Release):

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/homefeed.py [--frames N] [--runs N] [--quick] [--classic]
"""
import argparse
import os
import resource
import socket
import subprocess
import statistics
import sys
import tempfile
import threading
import time
import types

from varnex.quote.homefeed import Homefeed

from pyconv import parse_float, parse_number, read_price

PUSHER = r"""
import socket, struct, sys, time
n, items, pace = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])

def frame(body):
    return b"\x23" + b"0" * 47 + struct.pack(">H", len(body)) + body + b"\n"

def trade(i, stamp="084500123456"):
    return ("21TX%03d@%s@22000.5@2@1000@300@280@084500123456@@2@21999@1@22000@1" % (i, stamp)).encode()

s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
got = b""
while len(got) < 51:                      # the client's log-on frame
    got += c.recv(51 - len(got))
if pace:                                   # one frame every 1/pace s, its send time inside
    step = 1e9 / pace
    t = time.monotonic_ns()
    for k in range(n):
        t += step
        while time.monotonic_ns() < t:
            pass
        c.sendall(frame(b"0|" + trade(k % 1000, "%d" % time.monotonic_ns())))
else:
    one = frame(b"0|" + b"|".join(trade(k) for k in range(items)))
    block = one * 1000
    for _ in range(n // 1000):
        c.sendall(block)
c.shutdown(socket.SHUT_WR)
c.recv(1)
c.close()
"""


def pusher(n, items=1, pace=0.0):
    p = subprocess.Popen([sys.executable, "-c", PUSHER, str(n), str(items), str(pace)], stdout=subprocess.PIPE,
                         text=True)
    assert p.stdout is not None
    return p, int(p.stdout.readline())


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20


def feed_on(port):
    hf = Homefeed()
    # the settings a login would give the client
    setattr(hf, "_usersettings", types.SimpleNamespace(
        userid="bench", auth_homefeed=True, homefeed_default_serverip="127.0.0.1", homefeed_default_serverport=port,
        homefeed_server_list={}, hoemfeed_max_reg_counts=50, intervalSeconds=60,
        technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token=""))
    return hf


def run_feed(n, items=1, busy=False, callback=None, sample_rss=False):
    """Streams n frames to a Homefeed; (records/s, cpu seconds, records, rss before, rss after)."""
    p, port = pusher(n, items)
    hf = feed_on(port)
    count = 0
    marks: dict[str, float] = {}

    def counting(rec):             # the same callback as the pure-Python decoder's
        nonlocal count
        count += 1

    def counting_and_sampling(rec):
        nonlocal count
        count += 1
        if count == 1_000_000:
            marks["rss0"] = rss_mb()

    done = threading.Event()
    hf.on_tick_data_trade = callback or (counting_and_sampling if sample_rss else counting)
    hf.on_connected = lambda: marks.setdefault("start", time.perf_counter())

    def disconnected():
        marks.setdefault("end", time.perf_counter())
        done.set()
    hf.on_disonnected = disconnected
    c0 = cpu()
    hf.start()
    if busy:
        i = 0
        while not done.is_set():
            i += 1
    done.wait(600)
    c1 = cpu()
    hf.close()
    hf.logger.close()
    p.wait()
    secs = marks["end"] - marks["start"]
    return count / secs, c1 - c0, count, marks.get("rss0"), rss_mb()


# ---- the pure-Python decoder the C++ one replaces -----------------------------

class PyTrade:
    __slots__ = ("commodityid", "infotime", "matchprice", "matchquantity", "matchtotalqty", "matchbuycnt",
                 "matchsellcnt", "matchtime", "matchpricedata", "matchqtydata")

    def __init__(self, data):
        self.commodityid = data[0]
        self.infotime = data[1]
        self.matchprice = parse_float(data[2])
        self.matchquantity = parse_number(data[3])
        self.matchtotalqty = parse_number(data[4])
        self.matchbuycnt = parse_number(data[5])
        self.matchsellcnt = parse_number(data[6])
        self.matchtime = data[7]
        self.matchpricedata = []
        self.matchqtydata = []
        if len(data) >= 12:
            for i in range(parse_number(data[9])):
                self.matchpricedata.append(parse_float(data[10 + 2 * i]))
                if 11 + 2 * i < len(data):
                    self.matchqtydata.append(parse_number(data[11 + 2 * i]))


def decode_items(body, trade_heads, callback):
    for package in body.split("|")[1:]:
        fmt = package[:4] if package[0] == "X" else package[:2]
        detail = package[len(fmt):]
        if detail == "\n":
            continue
        if fmt in trade_heads:
            callback(PyTrade(detail.split("@")))


def run_python(n, tuned=True):
    p, port = pusher(n)
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"\x01" + b" " * 47 + b"\x00\x00\n")
    count = 0

    def callback(rec):
        nonlocal count
        count += 1
    trade_heads = {"21", "51", "X020"}
    c0 = cpu()
    start = time.perf_counter()
    buf = b""
    if tuned:
        while True:
            data = s.recv(1 << 18)
            if not data:
                break
            buf = buf + data if buf else data
            pos, end = 0, len(buf)
            while end - pos >= 51:
                size = 51 + (buf[pos + 48] << 8 | buf[pos + 49])
                if end - pos < size:
                    break
                if buf[pos] == 0x23:
                    decode_items(buf[pos + 50:pos + size].decode("utf-8"), trade_heads, callback)
                pos += size
            buf = buf[pos:]
    else:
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
                if message[0:1] == b"#":
                    decode_items(message[50:].decode("utf-8"), trade_heads, callback)
                buf = buf[size:]
    secs = time.perf_counter() - start
    c1 = cpu()
    s.close()
    p.wait()
    assert count == n
    return count / secs, c1 - c0


def run_decoder(n):
    hf = Homefeed()
    count = 0

    def counting(rec):
        nonlocal count
        count += 1
    hf.on_tick_data_trade = counting
    body = b"0|21TX001@084500123456@22000.5@2@1000@300@280@084500123456@@2@21999@1@22000@1"
    frame = b"\x23" + b"0" * 47 + len(body).to_bytes(2, "big") + body + b"\n"
    on_message = getattr(hf, "_wirelink_on_message")
    c0 = cpu()
    start = time.perf_counter()
    for _ in range(n):
        on_message(frame)
    secs = time.perf_counter() - start
    assert count == n
    return n / secs, cpu() - c0


def run_latency(n, pace=10_000):
    p, port = pusher(n, 1, pace)
    hf = feed_on(port)
    lat = []
    done = threading.Event()

    def on_trade(rec):
        lat.append(time.monotonic_ns() - int(rec.infotime))
    hf.on_tick_data_trade = on_trade
    hf.on_disonnected = lambda: done.set()
    c0 = cpu()
    hf.start()
    done.wait(600)
    c1 = cpu()
    hf.close()
    hf.logger.close()
    p.wait()
    lat.sort()
    return lat[len(lat) // 2] / 1000, lat[int(len(lat) * 0.99)] / 1000, len(lat), c1 - c0


def classic(a):
    """The figures this benchmark printed before its honest form (identical
    frames, counting callback, best of the runs), for comparisons with them."""
    n = a.frames // 1000 * 1000
    if a.quick:
        n = min(n, 500_000)
    os.chdir(tempfile.mkdtemp(prefix="varnex-bench-"))  # the client's logs go here
    print(f"{n} single-item trade frames of 131 bytes over loopback")
    single, single_cpu, *_ = max((run_feed(n) for _ in range(3)), key=lambda r: r[0])
    py, py_cpu = max((run_python(n, tuned=False) for _ in range(2)), key=lambda r: r[0])
    tuned, tuned_cpu = max((run_python(n) for _ in range(2)), key=lambda r: r[0])
    eight, eight_cpu, *_ = max((run_feed(n // 8, items=8) for _ in range(3)), key=lambda r: r[0])
    dec, dec_cpu = max((run_decoder(n) for _ in range(3)), key=lambda r: r[0])
    busy, busy_cpu, *_ = max((run_feed(n, busy=True) for _ in range(3)), key=lambda r: r[0])
    print(f"single item, counting callback   {single / 1e6:7.2f} M records/s   cpu {single_cpu:6.2f} s")
    print(f"pure-Python decoder, plain loop  {py / 1e6:7.2f} M records/s   cpu {py_cpu:6.2f} s")
    print(f"pure-Python decoder, tuned       {tuned / 1e6:7.2f} M records/s   cpu {tuned_cpu:6.2f} s")
    print(f"ratio Homefeed / pure Python     {single / py:7.1f} x   (vs tuned: {single / tuned:.1f} x)")
    print(f"eight items per frame            {eight / 1e6:7.2f} M records/s   cpu {eight_cpu:6.2f} s")
    print(f"decoder alone (_wirelink_on_message) {dec / 1e6:5.2f} M frames/s    cpu {dec_cpu:6.2f} s")
    print(f"main thread busy in Python       {busy / 1e6:7.2f} M records/s   cpu {busy_cpu:6.2f} s"
          f"   ({busy / single:.2f} of idle)")
    p50, p99, got, lat_cpu = run_latency(20_000 if a.quick else 100_000)
    print(f"latency at 10 000 frames/s       p50 {p50:7.1f} us   p99 {p99:7.1f} us   ({got} frames, cpu {lat_cpu:.2f} s)")
    if not a.quick:
        rate, mem_cpu, count, rss0, rss1 = run_feed(2_500_000, items=8, sample_rss=True)
        print(f"rss over {count / 1e6:.0f} M records            {rss0:7.1f} MB after 1 M, {rss1:7.1f} MB at the end"
              f"   (growth {rss1 - rss0:+.1f} MB, {rate / 1e6:.2f} M records/s, cpu {mem_cpu:.1f} s)")



# ---- the honest figures ---------------------------------------------------------

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
SEED = 20261217


def strategy():
    """A callback that reads what a strategy reads (price and size) and keeps
    the last record; `result()` gives (records, volume, turnover, last)."""
    count = volume = 0
    turnover = 0.0
    last = None

    def on_trade(rec):
        nonlocal count, volume, turnover, last
        qty = rec.matchquantity
        volume += qty
        turnover += rec.matchprice * qty
        count += 1
        last = rec

    return on_trade, lambda: (count, volume, turnover, last)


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


def decode_home(body, callback):
    """One domestic frame body (bytes, without the END byte): its trade items."""
    for item in body.decode().split("|")[1:]:
        kind = item[:4] if item[:1] == "X" else item[:2]
        if kind in HOME_TRADE_KINDS:
            callback(Trade(item[len(kind):].split("@")))


def home_client(port, callback, connected, disconnected):
    hf = feed_on(port)
    hf.on_tick_data_trade = callback
    hf.on_connected = connected
    hf.on_disonnected = disconnected
    hf.start()
    return hf


def home_stop(hf):
    hf.close()
    hf.logger.close()


class Stream:
    def __init__(self, title, frames, client, stop, decode, logon, head, record_on_message):
        self.title = title
        self.frames = frames                        # feedframes.STREAMS key
        self.client = client                        # (port, callback, on_connected, on_disconnected) -> started client
        self.stop = stop                            # closes that client
        self.decode = decode                        # baseline: (frame body, callback)
        self.logon = logon                          # what the baseline sends first
        self.head = head                            # head byte of quote frames
        self.record_on_message = record_on_message  # client -> the decoder entry taking one frame


STREAMS = {
    "home": Stream("domestic trades", "home", home_client, home_stop, decode_home,
                   b"\x01" + b" " * 47 + b"\x00\x00\n", 0x23, lambda c: getattr(c, "_wirelink_on_message")),
}


def server(stream, n, items):
    p = subprocess.Popen([sys.executable, os.path.join(BENCH_DIR, "feedframes.py"), stream.frames, str(n),
                          str(items), str(SEED)], stdout=subprocess.PIPE, text=True)
    assert p.stdout is not None
    return p, int(p.stdout.readline())


def busy_until(done):
    i = 0
    while not done.is_set():
        i += 1


def library_run(stream, n, items=1, busy=False):
    """(records/s, result) of the library's client over n frames."""
    p, port = server(stream, n, items)
    callback, result = strategy()
    marks: dict[str, float] = {}
    done = threading.Event()

    def disconnected():
        marks.setdefault("end", time.perf_counter())
        done.set()
    client = stream.client(port, callback, lambda: marks.setdefault("start", time.perf_counter()), disconnected)
    if busy:
        busy_until(done)
    done.wait(600)
    stream.stop(client)
    p.wait()
    return result()[0] / (marks["end"] - marks["start"]), result()


def python_client(stream, port, callback, out):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(stream.logon)
    decode, head, recv = stream.decode, stream.head, s.recv
    start = time.perf_counter()
    buf = b""
    while True:
        data = recv(65536)
        if not data:
            break
        buf = buf + data if buf else data
        pos, end = 0, len(buf)
        while end - pos >= 51:
            size = 51 + (buf[pos + 48] << 8 | buf[pos + 49])
            if end - pos < size:
                break
            if buf[pos] == head:
                decode(buf[pos + 50:pos + size - 1], callback)
            pos += size
        buf = buf[pos:]
    out.append(time.perf_counter() - start)
    s.close()


def python_run(stream, n, items=1, busy=False):
    """(records/s, result) of the careful pure-Python client over n frames."""
    p, port = server(stream, n, items)
    callback, result = strategy()
    secs: list[float] = []
    if busy:
        done = threading.Event()

        def client():
            python_client(stream, port, callback, secs)
            done.set()
        t = threading.Thread(target=client)
        t.start()
        busy_until(done)
        t.join()
    else:
        python_client(stream, port, callback, secs)
    p.wait()
    return result()[0] / secs[0], result()


def decoder_run(stream, n):
    sys.path.insert(0, BENCH_DIR)
    import feedframes
    frames = feedframes.STREAMS[stream.frames][0](SEED)
    callback, result = strategy()
    client = Homefeed()
    client.on_tick_data_trade = callback
    on_message = stream.record_on_message(client)
    k = len(frames)
    start = time.perf_counter()
    for i in range(n):
        on_message(frames[i % k])
    return n / (time.perf_counter() - start), result()


def spread(values):
    """(median, min, max)"""
    v = sorted(values)
    return statistics.median(v), v[0], v[-1]


def show(label, rates, unit="M records/s"):
    med, lo, hi = spread(rates)
    print(f"{label:<34} {med / 1e6:6.2f} {unit}   (min {lo / 1e6:.2f}, max {hi / 1e6:.2f})")
    return med


def repeat(runs, fn, *args, **kw):
    rates, results = [], []
    for _ in range(runs):
        rate, res = fn(*args, **kw)
        rates.append(rate)
        results.append(res)
    return rates, results


def same_records(a, b):
    """The two clients saw the same records (count, volume, turnover, last record's fields)."""
    (ca, va, ta, la), (cb, vb, tb, lb) = a, b
    return (ca, va) == (cb, vb) and abs(ta - tb) <= 1e-6 * max(1.0, abs(ta)) and \
        all(getattr(la, f) == getattr(lb, f) for f in Trade.__slots__)


def honest(a):
    stream = STREAMS[a.stream]
    n, runs = a.frames, a.runs
    print(f"{stream.title}: {n} seeded single-item frames over loopback per run, {runs} runs; "
          f"median (min, max)")
    lib, lib_res = repeat(runs, library_run, stream, n)
    py, py_res = repeat(runs, python_run, stream, n)
    assert all(same_records(r, py_res[0]) for r in lib_res + py_res), "the clients saw different records"
    lm = show("library, strategy callback", lib)
    pm = show("careful pure Python, same callback", py)
    print(f"{'ratio library / pure Python':<34} {lm / pm:6.2f} x")
    n8 = n // 8
    lib8, _ = repeat(runs, library_run, stream, n8, items=8)
    py8, _ = repeat(runs, python_run, stream, n8, items=8)
    l8 = show("eight items per frame, library", lib8)
    p8 = show("eight items per frame, pure Python", py8)
    print(f"{'ratio library / pure Python':<34} {l8 / p8:6.2f} x")
    libb, _ = repeat(runs, library_run, stream, n, busy=True)
    pyb, _ = repeat(runs, python_run, stream, n, busy=True)
    lb = show("main thread busy, library", libb)
    pb = show("main thread busy, pure Python", pyb)
    print(f"{'ratio busy library / busy Python':<34} {lb / pb:6.2f} x   (library busy/idle {lb / lm:.2f}, "
          f"pure Python busy/idle {pb / pm:.2f})")
    dec, _ = repeat(runs, decoder_run, stream, n)
    show("decoder alone (_wirelink_on_message)", dec, "M frames/s ")
    lat = [run_latency(20_000 if a.quick else 100_000) for _ in range(runs)]
    p50, p99 = spread([x[0] for x in lat]), spread([x[1] for x in lat])
    print(f"{'latency at 10 000 frames/s':<34} p50 {p50[0]:6.1f} us (min {p50[1]:.1f}, max {p50[2]:.1f})   "
          f"p99 {p99[0]:6.1f} us (min {p99[1]:.1f}, max {p99[2]:.1f})")
    if not a.quick:
        rate, mem_cpu, count, rss0, rss1 = run_feed(2_500_000, items=8, sample_rss=True)
        print(f"rss over {count / 1e6:.0f} M records            {rss0:7.1f} MB after 1 M, {rss1:7.1f} MB at the end"
              f"   (growth {rss1 - rss0:+.1f} MB, {rate / 1e6:.2f} M records/s)")


def main():
    ap = argparse.ArgumentParser(description="Streaming speed of the quote clients against a careful pure-Python "
                                             "client (see the module's documentation).")
    ap.add_argument("--frames", type=int, help="single-item frames per run (2 M; 3 M with --classic)")
    ap.add_argument("--runs", type=int, default=3, help="runs of each figure (median, min, max)")
    ap.add_argument("--stream", choices=sorted(STREAMS), default="home")
    ap.add_argument("--quick", action="store_true", help="smaller runs, no 20-million-record memory run")
    ap.add_argument("--classic", action="store_true", help="the figures this benchmark printed before")
    a = ap.parse_args()
    a.frames = a.frames or (3_000_000 if a.classic else 2_000_000)
    if a.quick and not a.classic:
        a.frames = min(a.frames, 400_000)
    os.chdir(tempfile.mkdtemp(prefix="varnex-bench-"))  # the client's logs go here
    if a.classic:
        classic(a)
    else:
        honest(a)


if __name__ == "__main__":
    main()
