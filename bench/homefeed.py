"""Streaming speed of the domestic quote client, against a pure-Python decoder.

A server process (started for each run) accepts one connection, waits for the
client's log-on frame and streams prebuilt real-time frames of trade items
over loopback, then closes. A started Homefeed decodes them; the caller's
callback counts records. Measured in the same run:

  single    records/s, frames of one trade item, counting callback
  python    records/s of a pure-Python decoder of the same frames: socket,
            cut by the length field, UTF-8 decode, split, record (a Python
            class with the same conversions), callback; as a plain client
            loop does it (non-blocking reads of up to 1024 bytes, a 1 ms
            sleep when nothing waits, the buffer re-sliced per frame) and
            tuned for speed (blocking reads of 256 KiB, cut by index)
  eight     records/s, frames of eight trade items
  decoder   frames/s of the decoder alone: one prebuilt single-item frame
            handed to _wirelink_on_message in a loop
  busy      records/s of `single` while the main thread runs a Python loop
  latency   p50 / p99 from a frame's sending to its callback, at 10 000
            frames/s
  rss       resident memory before and after 20 million records

with the CPU seconds of each run.

Measure the build that `pip install .` makes (Release):

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/homefeed.py [--frames N] [--quick]
"""
import argparse
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types

from varnex.quote.homefeed import Homefeed

from pyconv import parse_float, parse_number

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
    return p, int(p.stdout.readline())


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20


def feed_on(port):
    hf = Homefeed()
    hf._usersettings = types.SimpleNamespace(
        userid="bench", auth_homefeed=True, homefeed_default_serverip="127.0.0.1", homefeed_default_serverport=port,
        homefeed_server_list={}, hoemfeed_max_reg_counts=50, intervalSeconds=60,
        technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="")
    return hf


def run_feed(n, items=1, busy=False, callback=None, sample_rss=False):
    """Streams n frames to a Homefeed; (records/s, cpu seconds, records, rss before, rss after)."""
    p, port = pusher(n, items)
    hf = feed_on(port)
    count = 0
    marks = {}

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
    hf.on_disonnected = lambda: (marks.setdefault("end", time.perf_counter()), done.set())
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
    on_message = hf._wirelink_on_message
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=3_000_000, help="single-item frames per run")
    ap.add_argument("--quick", action="store_true", help="smaller runs, no 20-million-record memory run")
    a = ap.parse_args()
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


if __name__ == "__main__":
    main()
