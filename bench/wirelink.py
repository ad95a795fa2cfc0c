"""Receive speed of the TCP link, against a pure-Python recv-and-cut loop.

A loopback server (a separate process) pushes N frames of a typical quote
size and closes the connection. Measured in the same run:
  core    frames/s received and cut by the C++ link alone (a C++ counter)
  link    frames/s delivered by Wirelink to a no-op Python on_message
  python  frames/s of the pure-Python receive loop the link replaces: a
          non-blocking recv of up to 1024 bytes, a 1 ms sleep when nothing
          waits, the buffer cut by the length field, each frame handed as
          bytes to the same no-op, the idle checks on every pass
  tuned   a pure-Python loop tuned for speed: blocking reads of up to
          256 KiB, cutting by index without re-slicing the buffer per frame
and the CPU time that an idle connected link costs over 10 seconds.

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/wirelink.py [--frames N] [--idle SECONDS]
"""
import argparse
import os
import resource
import socket
import subprocess
import sys
import threading
import time

from varnex.core import wirelink
from varnex.core.wirelink import Wirelink

BODY = 120  # a typical quote body: a dozen text fields
PUSHER = r"""
import socket, struct, sys
n, body = int(sys.argv[1]), int(sys.argv[2])
frame = b"\x23" + b"0" * 47 + struct.pack(">H", body) + b"9" * body + b"\n"
keepalive = b"\x13" + b"0" * 47 + b"\x00\x00\n"
block = frame * 9999 + keepalive        # one keep-alive in every 10 000 frames
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
for _ in range(n // 10000):
    c.sendall(block)
c.shutdown(socket.SHUT_WR)
c.recv(1)
c.close()
"""


def pusher(n):
    p = subprocess.Popen([sys.executable, "-c", PUSHER, str(n), str(BODY)], stdout=subprocess.PIPE, text=True)
    return p, int(p.stdout.readline())


def noop(message):
    pass


def run_core(n):
    p, port = pusher(n)
    frames, nbytes, secs = wirelink._count_frames("127.0.0.1", port, (b"#",))
    p.wait()
    assert frames == n, (frames, n)
    return frames / secs


def run_link(n):
    p, port = pusher(n)
    done = threading.Event()
    t = {}
    w = Wirelink("127.0.0.1", port, None, (b"#",), 3600, 60,
                 on_connected=lambda m: t.setdefault("start", time.perf_counter()),
                 on_message=noop, on_alive=noop, on_error=lambda e: (t.setdefault("end", time.perf_counter()), done.set()))
    w.connect()
    done.wait(600)
    w.close()
    p.wait()
    return n / (t["end"] - t["start"])


def run_tuned(n, chunk=1 << 18):
    p, port = pusher(n)
    s = socket.create_connection(("127.0.0.1", port))
    start = time.perf_counter()
    accept = {0x23}
    alive = {0x13, 0xA3}
    on_message = on_alive = noop
    buf = b""
    count = 0
    while True:
        data = s.recv(chunk)
        if not data:
            break
        buf = buf + data if buf else data
        pos, end = 0, len(buf)
        while end - pos >= 51:
            size = 51 + (buf[pos + 48] << 8 | buf[pos + 49])
            if end - pos < size:
                break
            head = buf[pos]
            if head in alive:
                on_alive("recv alive")
            elif head in accept:
                on_message(buf[pos:pos + size])
            count += 1
            pos += size
        buf = buf[pos:]
    secs = time.perf_counter() - start
    s.close()
    p.wait()
    return count / secs


def run_python_loop(n):
    p, port = pusher(n)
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=3_000_000)
    ap.add_argument("--idle", type=float, default=10.0)
    a = ap.parse_args()
    n = a.frames // 10000 * 10000
    print(f"{n} frames of {51 + BODY} bytes over loopback (one in 10 000 a keep-alive)")
    core = max(run_core(n) for _ in range(3))
    link = max(run_link(n) for _ in range(3))
    py = max(run_python_loop(n) for _ in range(2))
    tuned = max(run_tuned(n) for _ in range(2))
    print(f"core: C++ receive and cut    {core / 1e6:8.2f} M frames/s")
    print(f"link: to Python on_message   {link / 1e6:8.2f} M frames/s")
    print(f"pure-Python receive loop     {py / 1e6:8.2f} M frames/s")
    print(f"pure-Python, tuned           {tuned / 1e6:8.2f} M frames/s")
    print(f"ratio link / pure Python     {link / py:8.1f} x   (vs tuned: {link / tuned:.1f} x)")
    print(f"ratio core / pure Python     {core / py:8.1f} x   (vs tuned: {core / tuned:.1f} x)")
    if a.idle > 0:
        cpu, wall = idle_cpu(a.idle)
        print(f"idle connected link          {cpu * 1000:8.1f} ms CPU in {wall:.1f} s = {100 * cpu / wall:.3f} % of a core")


if __name__ == "__main__":
    main()
