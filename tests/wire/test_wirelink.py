"""The TCP link against a loopback server that the test drives."""
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from tests.broker.linkserver import LinkServer, cut_frames, frame, free_port
from tests.support import WAIT, wait_until
from varnex.core import wirelink
from varnex.core.wirelink import Wirelink

ACCEPT = (b"#", b"$")
PROBE = frame(0x13, b"probe-frame")


class Events:
    """Records every callback of a link: (monotonic time, name, argument, thread id,
    the link's (alive, connected) as the callback saw them)."""

    def __init__(self):
        self.items = []
        self.cond = threading.Condition()
        self.link = None
        self.started = None  # taken before connect(): no event of the link comes earlier

    def cb(self, name):
        def record(arg):
            state = None if self.link is None else (self.link.alive, self.link.connected)
            with self.cond:
                self.items.append((time.monotonic(), name, arg, threading.get_ident(), state))
                self.cond.notify_all()

        return record

    def states(self, name):
        with self.cond:
            return [i[4] for i in self.items if i[1] == name]

    def of(self, name):
        with self.cond:
            return [i[2] for i in self.items if i[1] == name]

    def at(self, name):
        with self.cond:
            return [i[0] for i in self.items if i[1] == name]

    def names(self):
        with self.cond:
            return [i[1] for i in self.items]

    def wait(self, name, count=1, timeout=WAIT):
        with self.cond:
            ok = self.cond.wait_for(lambda: sum(i[1] == name for i in self.items) >= count, timeout)
        assert ok, f"{count} x {name} not seen within {timeout} s: {self.names()}"
        return self.of(name)


@pytest.fixture
def server():
    s = LinkServer()
    yield s
    s.close()


@pytest.fixture
def make_link(server):
    links = []

    def make(port=None, handshake=None, accept=ACCEPT, alive=30, reconnect=5, host="127.0.0.1", **callbacks):
        ev = Events()
        kw = {n: ev.cb(n[3:]) for n in ("on_connected", "on_alive", "on_message", "on_error")}
        kw["on_disonnected"] = ev.cb("disconnected")
        kw.update(callbacks)
        w = Wirelink(host, server.port if port is None else port, handshake, accept, alive, reconnect, **kw)
        ev.link = w
        links.append(w)
        return w, ev

    yield make
    for w in links:
        w.close()


def up(make_link, server, **kw):
    w, ev = make_link(**kw)
    n = len(server.connections)  # counted first: the link may be in before the wait starts
    ev.started = time.monotonic()
    w.connect()
    conn = server.wait_connection(n)
    ev.wait("connected")
    return w, ev, conn


def test_constructor_defaults_and_argument_errors():
    w = Wirelink("127.0.0.1", 1)
    assert (w.host, w.port, w.handshakebuffer, w.accepthead) == ("127.0.0.1", 1, None, ())
    assert (w.alive_interval, w.reconnect_interval) == (30, 5)
    assert (w.socket, w.connected, w.alive, w.enabled) == (None, False, True, True)
    assert w.on_message is None and w.on_error is None
    for args, error in [((b"h", 1), TypeError), (("h", "80"), TypeError), (("h", 1, "probe"), TypeError),
                        (("h", 1, None, [b"ab"]), ValueError), (("h", 1, None, (), 0), ValueError),
                        (("h", 1, None, (), 30, -1), ValueError)]:
        with pytest.raises(error):
            Wirelink(*args)
    w.close()


def test_thread_handles_tell_whether_the_link_threads_run(make_link, server):
    w, ev = make_link()
    assert (w.thread, w.receive_thread) == (None, None)
    w.connect()
    server.wait_connection(0)
    ev.wait("connected")
    connect_thread, receive_thread = w.thread, w.receive_thread
    connect_thread.join(WAIT)  # one attempt, then the connect thread ends
    assert not connect_thread.is_alive()
    assert receive_thread.is_alive()
    receive_thread.join(0.05)  # a bounded wait on a running thread returns
    assert receive_thread.is_alive()
    w.close()
    assert not w.thread.is_alive() and not w.receive_thread.is_alive()
    w.receive_thread.join()


def test_a_callback_cannot_join_its_own_thread(make_link, server):
    seen = []

    def on_connected(_):
        try:
            w.thread.join()
        except RuntimeError as e:
            seen.append(str(e))

    w, ev = make_link(on_connected=on_connected)
    w.connect()
    server.wait_connection(0)
    w.thread.join(WAIT)
    assert seen == ["cannot join current thread"]


def test_frames_are_cut_whole_across_reads_and_in_stream_order(make_link, server):
    w, ev, conn = up(make_link, server)
    assert ev.of("connected") == ["recv connected"] and w.connected
    f1, f2, f3 = frame(0x23, b"hello"), frame(0x24), frame(0x23, bytes(range(256)) * 12)
    conn.send(f1[:50])
    time.sleep(0.1)
    conn.send(f1[50:51])  # 51 bytes buffered, the frame needs 56
    time.sleep(0.1)
    assert ev.of("message") == []
    conn.send(f1[51:])
    assert ev.wait("message") == [f1]
    conn.send_split(f3, [1, 49, 50, 1000, 2000])
    assert ev.wait("message", 2)[1] == f3
    conn.send(f2 + f3 + f1 + f2)  # several frames in one read; f2 has no body (51 bytes)
    assert ev.wait("message", 6)[2:] == [f2, f3, f1, f2]
    assert len({i[3] for i in ev.items if i[1] == "message"}) == 1  # all on the one receive thread
    assert ev.of("error") == []


def test_keepalive_heads_count_on_every_link_and_other_heads_are_dropped(make_link, server):
    w, ev, conn = up(make_link, server, accept=(b"#", b"\x13"))
    conn.send(frame(0x13) + frame(0xA3) + frame(0x99, b"dropped") + frame(0xA2) + frame(0x23, b"after")
              + frame(0xA3, b"with a body"))
    assert ev.wait("alive", 3) == ["recv alive"] * 3
    assert ev.wait("message") == [frame(0x23, b"after")]
    time.sleep(0.1)
    assert ev.of("message") == [frame(0x23, b"after")]
    assert conn.received() == b""  # keep-alives are not answered


def test_one_probe_per_silence_then_expiry_then_reconnect(make_link, server):
    w, ev, conn = up(make_link, server, handshake=PROBE, alive=0.8, reconnect=0.3)
    # the server reads the probe before the end of the stream: it went out before the link gave up
    assert conn.wait_received(len(PROBE)) == PROBE
    assert time.monotonic() - ev.started >= 0.45
    errors = ev.wait("error")
    t_error = ev.at("error")[0]
    assert isinstance(errors[0], OSError) and str(errors[0]) == "expired heartbeat'"
    assert t_error - ev.started > 0.75
    assert ev.states("error") == [(False, True)]  # probed, unanswered, connected until then
    assert ev.wait("disconnected") == ["disonnected"]
    assert ev.names()[1:3] == ["error", "disconnected"] and ev.states("disconnected")[0][1] is False
    assert conn.eof.wait(WAIT) and conn.received() == PROBE  # one probe only
    conn2 = server.wait_connection(1)
    assert conn2.accepted_at - t_error >= 0.25
    ev.wait("connected", 2)
    assert ev.states("connected")[1] == (True, True)


def test_any_bytes_refresh_the_silence_window(make_link, server):
    # a probe after 1.2 s of silence: far longer than the gaps between the bytes
    w, ev, conn = up(make_link, server, handshake=PROBE, alive=1.5, reconnect=0.3)
    partial = frame(0x23, b"x" * 30)
    for i in range(16):  # a byte every 0.1 s, never a whole frame, for longer than the silence
        conn.send(partial[i:i + 1])
        time.sleep(0.1)
    assert conn.received() == b"" and ev.of("error") == [] and ev.of("message") == []
    assert conn.wait_received(len(PROBE)) == PROBE  # silence: the probe follows


def test_without_a_probe_a_silent_link_still_expires(make_link, server):
    w, ev, conn = up(make_link, server, handshake=None, alive=0.4, reconnect=0.2)
    errors = ev.wait("error")
    assert str(errors[0]) == "expired heartbeat'" and ev.at("error")[0] - ev.started > 0.35
    assert conn.received() == b""


def test_a_window_passed_during_a_slow_callback_still_probes_and_waits_for_the_answer(make_link, server):
    returned = []

    def slow(msg):
        time.sleep(0.9)  # past the whole window
        returned.append(time.monotonic())  # the probe can only follow

    w, ev, conn = up(make_link, server, handshake=PROBE, alive=0.6, reconnect=0.4, on_message=slow)
    conn.send(frame(0x23, b"slow"))
    assert conn.wait_received(len(PROBE)) == PROBE
    ev.wait("error")
    assert str(ev.of("error")[0]) == "expired heartbeat'"
    assert ev.at("error")[0] - returned[0] > 0.3  # the server had its span to answer


def test_answered_late_probe_keeps_the_link(make_link, server):
    def slow(msg):
        time.sleep(1.1)  # past the whole window

    # a span of 3 s to answer the probe in: a loaded machine may be slow to
    # answer, and the answer ends the wait at once
    w, ev, conn = up(make_link, server, handshake=PROBE, alive=1.0, reconnect=3.0, on_message=slow)
    conn.send(frame(0x23, b"slow"))
    assert conn.wait_received(len(PROBE)) == PROBE
    conn.send(frame(0x13))
    ev.wait("alive")
    names = ev.names()
    assert "error" not in names[:names.index("alive")] and ev.states("alive")[0][1] is True


def test_refused_connections_are_retried_until_the_server_listens(make_link):
    port = free_port()
    w, ev = make_link(port=port, reconnect=0.2)
    w.connect()
    errors = ev.wait("error", 2)
    assert all(isinstance(e, OSError) and str(e) == "connect time out" for e in errors)
    assert ev.wait("disconnected", 2) == ["disonnected"] * 2
    times = ev.at("error")
    assert times[1] - times[0] >= 0.18
    server = LinkServer(port=port)
    try:
        server.wait_connection(0)
        ev.wait("connected")
        assert w.connected
    finally:
        w.close()
        server.close()


def test_peer_close_fails_the_link_at_once_and_reconnects(make_link, server):
    w, ev, conn = up(make_link, server, reconnect=0.2)
    t = time.monotonic()
    conn.close()
    errors = ev.wait("error")
    assert ev.at("error")[0] - t < 5  # far below the keep-alive window (30 s) that a spinning link would wait
    assert isinstance(errors[0], OSError) and "peer closed the connection" in str(errors[0])
    ev.wait("disconnected")
    server.wait_connection(1)
    ev.wait("connected", 2)


def test_read_failure_reconnects(make_link, server):
    w, ev, conn = up(make_link, server, reconnect=0.2)
    conn.reset()
    errors = ev.wait("error")
    assert isinstance(errors[0], ConnectionResetError)
    server.wait_connection(1)
    ev.wait("connected", 2)


def test_failing_callback_goes_to_on_error_and_the_link_goes_on(make_link, server):
    seen = []

    def on_message(msg):
        seen.append(msg)
        if len(seen) == 1:
            raise ValueError("boom")

    w, ev, conn = up(make_link, server, on_message=on_message)
    frames = [frame(0x23, b"%d" % i) for i in range(3)]
    conn.send(b"".join(frames))
    errors = ev.wait("error")
    assert type(errors[0]) is ValueError and str(errors[0]) == "boom"
    wait_until(lambda: len(seen) >= 3)
    assert seen == frames and w.connected and ev.of("disconnected") == []
    w._callback(None, 1)  # unset: skipped
    w._callback(lambda a, b: 1 / 0, 1, 2)
    assert isinstance(ev.wait("error", 2)[1], ZeroDivisionError)


def test_one_python_thread_state_for_the_life_of_a_receive_thread(make_link, server):
    local = threading.local()
    counts = []

    def on_message(msg):
        local.n = getattr(local, "n", 0) + 1
        counts.append((threading.get_ident(), local.n))

    w, ev, conn = up(make_link, server, on_message=on_message)
    for i in range(3):
        conn.send(frame(0x23, b"x"))
        time.sleep(0.05)
    wait_until(lambda: len(counts) >= 3)
    assert [c[1] for c in counts] == [1, 2, 3] and len({c[0] for c in counts}) == 1


def wait_threads(n, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while wirelink._running_threads() != n and time.monotonic() < deadline:
        time.sleep(0.01)
    return wirelink._running_threads()


def test_connect_on_a_link_that_is_up_leaves_one_receive_thread(make_link, server):
    other = LinkServer()
    try:
        w, ev, conn0 = up(make_link, server)
        assert wait_threads(1) == 1
        w.port = other.port
        w.connect()
        conn1 = other.wait_connection(0)
        ev.wait("connected", 2)
        assert conn0.eof.wait(WAIT)  # the old socket is closed
        assert wait_threads(1) == 1  # the new receive thread alone
        conn1.send(frame(0x23, b"new"))
        assert ev.wait("message") == [frame(0x23, b"new")]
        assert ev.of("error") == [] and ev.of("disconnected") == []
    finally:
        other.close()


def test_owners_write_whole_frames_from_many_threads(make_link, server):
    w, ev, conn = up(make_link, server)
    sock = w.socket
    assert sock is w.socket and not sock.closed

    def writer(k):
        for i in range(100):
            sock.sendall(frame(0x30, bytes([k]) * 4000 + b"%04d" % i))

    threads = [threading.Thread(target=writer, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    data = conn.wait_received(400 * 4055)
    frames, rest = cut_frames(data)
    assert rest == b"" and len(frames) == 400
    for f in frames:
        body = f[50:-1]
        assert body[:4000] == body[:1] * 4000 and f[-1:] == b"\n"
    for k in range(4):
        assert [int(f[-5:-1]) for f in frames if f[50] == k] == list(range(100))


def test_a_frame_that_cannot_be_sent_fails_the_link(make_link):
    server = LinkServer(reading=False, rcvbuf=4096)
    try:
        w, ev = make_link(port=server.port, reconnect=0.3)
        w.connect()
        server.wait_connection(0)
        ev.wait("connected")
        big = frame(0x30, b"z" * 60000)
        with pytest.raises(OSError):
            for _ in range(2000):
                w.socket.sendall(big)
        errors = ev.wait("error")
        assert isinstance(errors[0], TimeoutError) and "send time out" in str(errors[0])
        ev.wait("disconnected")
        server.wait_connection(1)
        ev.wait("connected", 2)
    finally:
        server.close()


@pytest.mark.parametrize("state", ["built", "connecting", "up", "waiting"])
def test_close_in_every_state(make_link, server, state):
    if state == "built":
        w, ev = make_link()
    elif state == "connecting":
        w, ev = make_link(host="10.255.255.1", reconnect=30)  # no answer: the attempt waits
        w.connect()
        time.sleep(0.1)
    elif state == "up":
        w, ev, conn = up(make_link, server)
    else:
        w, ev = make_link(port=free_port(), reconnect=30)
        w.connect()
        ev.wait("disconnected")
    connected = w.connected
    before = len(ev.items)
    t = time.monotonic()
    w.close()
    assert time.monotonic() - t < 5  # far below the 30 s of a pending attempt or reconnection
    assert not w.enabled and w.connected == connected
    w.close()
    w.connect()  # a closed link stays closed
    time.sleep(0.2)
    assert len(ev.items) == before
    assert wait_threads(0) == 0
    if state == "up":
        assert conn.eof.wait(WAIT)
        with pytest.raises(OSError):
            w.socket.sendall(frame(0x30))


@pytest.mark.parametrize("also_from_outside", [False, True])
def test_owner_closing_its_link_from_a_callback(make_link, server, also_from_outside):
    holder = {}
    inside = threading.Event()

    def on_message(msg):
        inside.set()
        time.sleep(0.2)
        holder["w"].close()

    w, ev, conn = up(make_link, server, on_message=on_message)
    holder["w"] = w
    conn.send(frame(0x23) * 3)
    if also_from_outside:  # both close at once: neither waits for the other
        assert inside.wait(WAIT)
        t = threading.Thread(target=w.close)
        t.start()
        t.join(WAIT)
        assert not t.is_alive()
    assert wait_threads(0) == 0 and not w.enabled
    assert ev.of("error") == []


def test_missing_host_fails_each_attempt(make_link):
    w, ev = make_link(host=None, port=None, reconnect=0.1)
    w.connect()
    assert "host" in str(ev.wait("error")[0])


def run_script(body, port, timeout=10):
    code = textwrap.dedent(f"""
        import sys, threading, time
        from varnex.core.wirelink import Wirelink
        up = threading.Event()
        w = Wirelink("127.0.0.1", {port}, None, (b"#",), 30, 0.1,
                     on_message=lambda m: print("message", flush=True),
                     on_connected=lambda m: (print("connected", flush=True), up.set()))
        w.connect()
    """) + textwrap.dedent(body)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, text=True)


def test_interpreter_exit_waits_for_open_links_like_foreground_threads(server):
    # closed before the end: the process ends at once
    p = run_script("""
        up.wait(30)
        w.close()
    """, server.port)
    out, err = p.communicate(timeout=WAIT)
    assert p.returncode == 0 and "connected" in out and err == ""

    # closed by another thread after the main thread ended: the process waits for it
    p = run_script("""
        threading.Timer(0.6, w.close).start()
    """, server.port)
    t = time.monotonic()
    out, err = p.communicate(timeout=WAIT)
    assert p.returncode == 0 and err == "" and time.monotonic() - t >= 0.5

    # never closed: the process keeps running
    p = run_script("", server.port)
    conn = server.wait_connection(2)
    lines = []
    threading.Thread(target=lambda: [lines.append(line) for line in p.stdout], daemon=True).start()
    time.sleep(0.5)  # the main thread has ended meanwhile
    conn.send(frame(0x23))
    try:
        wait_until(lambda: "message\n" in lines)  # callbacks go on while the process waits
        assert p.poll() is None
    finally:
        p.kill()
        p.wait(WAIT)
        p.stderr.close()


def test_a_cpp_handler_takes_frames_without_python(server):
    result = {}
    t = threading.Thread(target=lambda: result.update(r=wirelink._count_frames("127.0.0.1", server.port, (b"#",), WAIT)))
    t.start()
    conn = server.wait_connection(0)
    data = frame(0x23, b"q" * 100) * 5000 + frame(0x55, b"dropped") + frame(0xA3)
    conn.send_split(data, range(0, len(data), 7919), pause=0)
    conn.close()
    t.join()  # the count ends by itself at the latest after its own WAIT
    frames, nbytes, secs = result["r"]
    assert frames == 5001 and nbytes == 5000 * 151 + 51


FLOOD = r"""
import signal, socket, sys, time
class Stop(Exception):
    pass
def stop(*_):
    raise Stop
signal.signal(signal.SIGTERM, stop)
s = socket.create_server(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
block = (b"\x23" + b"0" * 47 + b"\x00\x03abc\n") * 4000
sent, end = 0, time.monotonic() + float(sys.argv[1])
try:
    while time.monotonic() < end:  # until told to stop; the time is a fail-safe
        c.sendall(block)
        sent += len(block)
except (OSError, Stop):
    pass
print(sent, flush=True)
"""


@pytest.mark.skipif(os.environ.get("VARNEX_SANITIZED") == "1", reason="a timing figure, not met by a sanitized build")
def test_a_flood_that_runs_no_python_still_lets_other_threads_run(make_link):
    # Accepted frames with no on_message run no Python, so nothing would give
    # the GIL up on the interpreter's request: the link must give it up itself.
    # The flood lasts until the main thread stops it once its own measure
    # ends: a link that kept the GIL would stop the main thread until the
    # flood's fail-safe end (a minute), while a link that gives it up leaves
    # pauses of milliseconds (some tens of them on a loaded machine). The
    # bound lies far from both.
    def longest_pause(seconds):
        longest, last = 0.0, time.monotonic()
        end = last + seconds
        while last < end:
            now = time.monotonic()
            longest = max(longest, now - last)
            last = now
        return longest

    flood = subprocess.Popen([sys.executable, "-c", FLOOD, "60"], stdout=subprocess.PIPE, text=True)
    try:
        w, ev = make_link(port=int(flood.stdout.readline()), on_message=None)
        w.connect()
        ev.wait("connected")
        time.sleep(0.3)
        pause = longest_pause(2.0)
        flood.terminate()
        sent = int(flood.stdout.readline())
    finally:
        flood.kill()
        flood.wait()
    assert sent > 50_000_000  # frames kept pouring in while the main thread ran
    assert pause < 1.0, pause
