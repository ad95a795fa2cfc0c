"""What the broker's quote servers share, over the TCP server base.

Each keeps every frame a client sent as an event (with a `name`: "logon",
"alive", "reg", "unreg", "query", and the `userid` of its header), answers
the log-on, keep-alive frames (unless `answer_alive` is off) and queries
(`answer_mode` "answer" or "silent", `answer_delay` in seconds), and streams
real-time frames in the background by calling its own `tick()` (`stream`,
`stop_stream`). A subclass says how its dialect reads and answers: `event`,
`register`, `logon_answer`, `alive_answer`, `answer`, `tick`.

Written from the protocol alone; nothing here imports varnex.
"""
from __future__ import annotations

import threading
import time
from dataclasses import dataclass, field
from typing import ClassVar

from .tcpserver import HEADER_LENGTH, FrameServer


@dataclass
class Event:
    """One frame a client sent; a dialect adds what its bodies say."""
    head: int
    userid: str
    body: bytes
    conn: object
    at: float = field(default_factory=time.monotonic)
    names: ClassVar[dict[int, str]] = {}  # the dialect's heads: "logon", "alive", "reg", "unreg", "query"

    @property
    def name(self) -> str:
        return self.names.get(self.head, f"head{self.head:#04x}")


class QuoteServer(FrameServer):
    """A quote server; subclasses decode frames into events and make ticks."""

    def __init__(self, host: str = "127.0.0.1", port: int = 0):
        super().__init__(host, port)
        self.events: list = []
        self.answer_mode = "answer"   # "answer", "silent" (no answer at all)
        self.answer_delay = 0.0       # seconds before an answer goes out
        self.answer_alive = True
        self._streamer: threading.Thread | None = None
        self._stop_stream = threading.Event()
        self._n = 0

    def stop(self) -> None:
        self.stop_stream()
        super().stop()

    # ---- what a subclass says ------------------------------------------------

    event_class: type = Event  # the dialect's events
    userid_end = 48              # where the user id's field ends in a client's header

    def read_item(self, ev) -> None:
        """Reads the body of a registration or a query into its event
        (ValueError or UnicodeDecodeError when it cannot)."""

    def event(self, conn, data: bytes):
        """The event of one frame a client sent: its head, user id and body,
        a registration's or query's body read by `read_item` (code "?" when
        it cannot be read)."""
        userid = data[28:self.userid_end].decode("utf-8", "replace").rstrip(" ")
        ev = self.event_class(data[0], userid, data[HEADER_LENGTH:-1], conn)
        if ev.name in ("reg", "unreg", "query"):
            try:
                self.read_item(ev)
            except (ValueError, UnicodeDecodeError):
                ev.code = "?"
        return ev

    def register(self, conn, ev) -> None:
        """Applies a registration or unregistration (under the server's lock)."""

    def logon_answer(self, userid: str) -> bytes:
        raise NotImplementedError

    def alive_answer(self) -> bytes:
        raise NotImplementedError

    def answer(self, conn, ev) -> None:
        """Answers a query (through `send_answer`)."""

    def tick(self) -> int:
        """One real-time frame per connection for what it registered; returns
        the number of items sent (through `tick_each`)."""
        raise NotImplementedError

    # ---- real-time frames --------------------------------------------------------

    def next_n(self) -> int:
        """The next number of the sample values' counter."""
        self._n += 1
        return self._n

    def tick_each(self, part_of, frame_of, count=len) -> int:
        """Sends every connection one real-time frame, `frame_of(parts)`, with
        the part `part_of(registration)` of each registration it holds (none:
        no frame); returns the sum of `count(parts)` of the frames sent."""
        with self._cond:
            conns = list(self.connections)
        sent = 0
        for c in conns:
            parts = [part_of(r) for r in c.registrations()]
            if parts and c.send(frame_of(parts)):
                sent += count(parts)
        return sent

    # ---- frames ---------------------------------------------------------------

    def handle(self, conn, data: bytes) -> None:
        ev = self.event(conn, data)
        with self._cond:
            if ev.name == "logon":
                conn.userid = ev.userid
            elif ev.name in ("reg", "unreg"):
                self.register(conn, ev)
            self.events.append(ev)
            self._cond.notify_all()
        if ev.name == "logon":
            conn.send(self.logon_answer(ev.userid))
        elif ev.name == "alive":
            if self.answer_alive:
                conn.send(self.alive_answer())
        elif ev.name == "query" and self.answer_mode != "silent":
            self.answer(conn, ev)

    # ------------------------------------------------------------ what came

    def wait_events(self, name: str, count: int = 1, timeout: float = 30.0, since: int = 0) -> list:
        """Waits for `count` events named `name` among events[since:]; returns
        all such events."""
        def found():
            return [e for e in self.events[since:] if e.name == name]
        self.wait(lambda: len(found()) >= count, timeout)
        with self._cond:
            return found()

    def wait_connection(self, timeout: float = 30.0, logged_on: bool = True):
        """Waits for a client connection (that has logged on)."""
        def ready():
            return [c for c in self.connections if c.userid or not logged_on]
        self.wait(lambda: bool(ready()), timeout)
        with self._cond:
            return ready()[-1]

    def mark(self) -> int:
        with self._cond:
            return len(self.events)

    # ------------------------------------------------------------ what goes out

    def send_all(self, data: bytes) -> int:
        """Sends bytes to every connection; returns how many took them."""
        with self._cond:
            conns = list(self.connections)
        return sum(1 for c in conns if c.send(data))

    def send_answer(self, conn, data: bytes) -> None:
        """Sends an answer now, or after `answer_delay` from a thread of its own."""
        if not self.answer_delay:
            conn.send(data)
            return
        delay = self.answer_delay

        def later():
            time.sleep(delay)
            conn.send(data)
        threading.Thread(target=later, daemon=True).start()

    def stream(self, interval: float = 0.2) -> None:
        """Ticks in the background every `interval` seconds until stop_stream()."""
        self.stop_stream()
        self._stop_stream.clear()

        def run():
            while not self._stop_stream.wait(interval):
                self.tick()
        self._streamer = threading.Thread(target=run, name=f"{self.name}-stream", daemon=True)
        self._streamer.start()

    def stop_stream(self) -> None:
        self._stop_stream.set()
        if self._streamer:
            self._streamer.join(5)
            self._streamer = None
