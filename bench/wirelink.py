"""Receive speed of the TCP link, against a careful pure-Python receive loop.

What it measures, by default: frames per second from a loopback server (a
separate process) to a Python callback that keeps the last frame, through
the library's link and through the pure-Python loop a good engineer would
write in its place, on the same bytes. The frames come from a seeded
generator: bodies of 40 to 400 bytes (quote-sized, varied), one keep-alive
in every 10 000. Each figure is the median of --runs runs (3), printed with
the smallest and the largest:

  core    frames/s received and cut by the C++ link alone (a C++ counter)
  link    frames/s delivered by Wirelink to the Python on_message
  python  frames/s of the careful pure-Python loop: blocking reads of
          64 KiB, frames cut by index (the buffer re-sliced once per read,
          not per frame), each frame handed as bytes to the same callback,
          keep-alives answered to on_alive
and the CPU time that an idle connected link costs over 10 seconds.

`--classic` prints instead the figures printed before (frames of one size,
a no-op callback, the 1 KiB-read loop with its 1 ms sleeps and a 256 KiB
tuned loop, best of the runs), to compare with results taken that way.

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/wirelink.py [--frames N] [--runs N] [--idle SECONDS] [--classic]
"""
import argparse
import os
import resource
import socket
import sys
import threading
import time

from varnex.core import wirelink
from varnex.core.wirelink import Wirelink

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import feedframes  # noqa: E402
from benchkit import careful_receive, show  # noqa: E402

BODY = 120  # the body of the earlier frames (--classic): a dozen text fields
SEED = 20261217


def noop(message):
    pass


def counting():
    """The earlier callback (--classic): nothing kept."""
    return noop, lambda: None


def keeper():
    """A callback that keeps the last frame (and counts them)."""
    count = 0
    last = None

    def on_message(message):
        nonlocal count, last
        count += 1
        last = message
    return on_message, lambda: (count, last)


def run_core(frames, n):
    p, port = feedframes.start(frames, n, 1, SEED)
    got, nbytes, secs = getattr(wirelink, "_count_frames")("127.0.0.1", port, (b"#",))
    p.wait()
    assert got == n, (got, n)
    return got / secs


def run_link(frames, n, callback=keeper):
    p, port = feedframes.start(frames, n, 1, SEED)
    done = threading.Event()
    t: dict[str, float] = {}
    on_message, result = callback()

    def on_error(e):
        t.setdefault("end", time.perf_counter())
        done.set()
    w = Wirelink("127.0.0.1", port, None, (b"#",), 3600, 60,
                 on_connected=lambda m: t.setdefault("start", time.perf_counter()),
                 on_message=on_message, on_alive=noop, on_error=on_error)
    w.connect()
    done.wait(600)
    w.close()
    p.wait()
    return n / (t["end"] - t["start"]), result()


def run_careful(frames, n, callback=keeper, chunk=65536):
    """The careful pure-Python receive loop (with chunk 256 KiB and no-op
    callback: the earlier tuned loop)."""
    p, port = feedframes.start(frames, n, 1, SEED)
    s = socket.create_connection(("127.0.0.1", port))
    on_message, result = callback()
    start = time.perf_counter()
    careful_receive(s, {0x23: on_message, 0x13: noop, 0xA3: noop}, chunk)
    secs = time.perf_counter() - start
    s.close()
    p.wait()
    return n / secs, result()


def run_python_loop(n):
    """The earlier plain loop (--classic)."""
    p, port = feedframes.start("link-fixed", n)
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    start = time.perf_counter()
    accepthead = {b"#"}
    on_message = on_alive = noop
    alive_interval, reconnect_interval, alive = 30, 5, True
    tick = time.time()
    buffer = b""
    while True:
        try:
            recv_data = s.recv(1024)
        except BlockingIOError:
            time.sleep(0.001)
            recv_data = None
        if recv_data == b"":
            break
        if recv_data:
            alive = True
            tick = time.time()
            buffer += recv_data
            while len(buffer) >= 51:
                raw_len = 51 + buffer[48] * 256 + buffer[49]
                if len(buffer) < raw_len:
                    break
                head = buffer[0:1]
                if head == b"\x13" or head == b"\xa3":
                    on_alive("recv alive")
                elif head in accepthead:
                    on_message(buffer[:raw_len])
                buffer = buffer[raw_len:]
        interval = time.time() - tick
        if alive_interval - reconnect_interval < interval < alive_interval and alive:
            alive = False
    secs = time.perf_counter() - start
    s.close()
    p.wait()
    return n / secs


def idle_cpu(seconds):
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    w = Wirelink("127.0.0.1", srv.getsockname()[1], b"\x13" + b" " * 49 + b"\n", (b"#",))
    w.connect()
    conn, _ = srv.accept()
    time.sleep(0.2)
    r0 = resource.getrusage(resource.RUSAGE_SELF)
    t0 = time.perf_counter()
    time.sleep(seconds)
    r1 = resource.getrusage(resource.RUSAGE_SELF)
    wall = time.perf_counter() - t0
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    assert w.connected
    w.close()
    conn.close()
    srv.close()
    return cpu, wall


def classic(a):
    """The figures printed before the honest form, for comparisons with them."""
    n = a.frames // 10000 * 10000
    print(f"{n} frames of {51 + BODY} bytes over loopback (one in 10 000 a keep-alive)")
    core = max(run_core("link-fixed", n) for _ in range(3))
    link = max(run_link("link-fixed", n, counting)[0] for _ in range(3))
    py = max(run_python_loop(n) for _ in range(2))
    tuned = max(run_careful("link-fixed", n, counting, 1 << 18)[0] for _ in range(2))
    print(f"core: C++ receive and cut    {core / 1e6:8.2f} M frames/s")
    print(f"link: to Python on_message   {link / 1e6:8.2f} M frames/s")
    print(f"pure-Python receive loop     {py / 1e6:8.2f} M frames/s")
    print(f"pure-Python, tuned           {tuned / 1e6:8.2f} M frames/s")
    print(f"ratio link / pure Python     {link / py:8.1f} x   (vs tuned: {link / tuned:.1f} x)")
    print(f"ratio core / pure Python     {core / py:8.1f} x   (vs tuned: {core / tuned:.1f} x)")


def honest(a):
    n = a.frames
    print(f"{n} seeded frames of 91 to 451 bytes over loopback per run (one in 10 000 a keep-alive), "
          f"{a.runs} runs; median (min, max)")
    core = [run_core("link", n) for _ in range(a.runs)]
    link = [run_link("link", n) for _ in range(a.runs)]
    py = [run_careful("link", n) for _ in range(a.runs)]
    assert all(r[1] == py[0][1] for r in link + py), "the loops saw different frames"
    cm = show("core: C++ receive and cut", core, "M frames/s", width=30)
    lm = show("link: to the Python callback", [r[0] for r in link], "M frames/s", width=30)
    pm = show("careful pure-Python loop", [r[0] for r in py], "M frames/s", width=30)
    print(f"{'ratio link / pure Python':<30} {lm / pm:6.2f} x")
    print(f"{'ratio core / pure Python':<30} {cm / pm:6.2f} x")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=3_000_000)
    ap.add_argument("--runs", type=int, default=3, help="runs of each figure (median, min, max)")
    ap.add_argument("--idle", type=float, default=10.0)
    ap.add_argument("--classic", action="store_true", help="the figures printed before")
    a = ap.parse_args()
    (classic if a.classic else honest)(a)
    if a.idle > 0:
        cpu, wall = idle_cpu(a.idle)
        print(f"idle connected link          {cpu * 1000:8.1f} ms CPU in {wall:.1f} s = {100 * cpu / wall:.3f} % of a core")


if __name__ == "__main__":
    main()
