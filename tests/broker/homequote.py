"""The broker's domestic futures and options quote server, on loopback.

What it speaks (one TCP connection per client):

- Frames: a 50-byte header (byte 0 the head, bytes 28..47 the user id padded
  with blanks, bytes 48..49 the body length, most significant byte first),
  the body, one END byte 0x0A.
- 0x01 log-on: recorded; answered with a 0x02 frame (clients drop it).
- 0x13 keep-alive: answered with a keep-alive frame.
- 0x20 / 0x21 register / unregister an item; 0x24 asks for a snapshot. The
  body is the code (2 characters), the product kind (1) and the product id
  (20), padded with blanks; or, for X products, a leading field, the code,
  the kind and the id joined by the byte 0x01.
- Real-time frames (head 0x23): a prefix, then items separated by "|"; an
  item is its kind (2 characters, or 4 for X kinds) followed by its fields
  joined by "@".
- A snapshot answer: data frames (head 0x24, body = one item) and then an end
  frame whose body is the kind alone.

The test drives it: what a snapshot answers (`snapshots`, `answer_mode`,
`answer_delay`), real-time frames on demand (`push`, `tick`) or in the
background (`stream`), and the connection (`drop`, `refuse`, `listen`,
`kill`, `restart`: see tests/broker/tcpserver.py).
Everything the clients send is kept in `events`.

Written from the protocol alone; nothing here imports varnex.
"""
from __future__ import annotations

import socket
import struct
import threading
import time
from dataclasses import dataclass
from typing import ClassVar

from . import quoteserver
from .quoteserver import QuoteServer
from .tcpserver import HEADER_LENGTH, Peer

END = b"\n"

HEAD_CONNECTING = 0x01
HEAD_CONNECTED = 0x02
HEAD_ALIVE = 0x13
HEAD_REG = 0x20
HEAD_UNREG = 0x21
HEAD_REAL = 0x23
HEAD_QUERY = 0x24

# The kind an answer or a real-time item carries for each code a client sends.
ANSWER_KIND = {
    "20": "21", "21": "25", "22": "27", "23": "26", "60": "15", "80": "22", "82": "28", "72": "33",
    "X020": "X020", "X021": "X021", "X060": "X060", "X080": "X080",
}
# The second member of each pair of real-time kinds ("51" is a trade like "21").
ALT_KIND = {"21": "51", "25": "55", "27": "57", "26": "56", "22": "52", "28": "58", "33": "63"}


def frame(head: int, body: bytes = b"", userid: str = "", end: bytes = END) -> bytes:
    """One quote frame; time and sequence fields hold blanks and a time stamp."""
    stamp = time.strftime("%H%M%S").encode() + b"000"
    header = (bytes([head]) + stamp[:9] + b" " * 18 + userid.encode().ljust(20)[:20]
              + struct.pack(">H", len(body)))
    assert len(header) == HEADER_LENGTH
    return header + body + end


def real_frame(items, prefix: str = "0") -> bytes:
    """A real-time frame of the given items (texts such as "21TXFG5@...")."""
    return frame(HEAD_REAL, "|".join([prefix, *items]).encode("utf-8"))


def item(kind: str, fields) -> str:
    return kind + "@".join(str(f) for f in fields)


def clock(offset: int = 0) -> str:
    """A time text of 12 digits: hours, minutes, seconds and microseconds."""
    t = time.time() + offset
    return time.strftime("%H%M%S", time.localtime(t)) + f"{int(t * 1e6) % 1000000:06d}"


def sample_fields(code: str, productid: str, n: int = 0) -> list[str]:
    """Plausible fields of the item that answers `code` for `productid`; `n`
    varies the figures."""
    base = 22000 + n % 50
    now = clock()
    if code in ("20", "X020", "22"):
        fields = [productid, now, f"{base}", "2", f"{1000 + n}", f"{300 + n}", f"{280 + n}", now]
        if code == "22":
            return fields
        return fields + ["", "2", f"{base - 1}", "1", f"{base}", "1"]
    if code in ("21", "X021"):
        return [productid, now, f"{base + 40}", f"{base - 60}"]
    if code == "23":
        return [productid, now, "21980", "35"]
    if code in ("60", "X060"):
        return [productid, now, f"{17500 + n % 20}.25"]
    if code in ("80", "X080", "82"):
        fields = [productid]
        for level in range(5):
            fields += [f"{base - level}", f"{5 + level}"]
        for level in range(5):
            fields += [f"{base + 1 + level}", f"{6 + level}"]
        return fields
    if code == "72":
        return [productid, "22100", "21800", "22080", "21900", "21950", "22010", "22011", "22005",
                "1200", "3400", "1100", "3300", "900", "45000", "10", "20", "11", "21", "30", "22003", "88000",
                "150"]
    raise ValueError(f"unknown code {code!r}")


@dataclass
class Event(quoteserver.Event):
    """One frame a client sent."""
    code: str = ""
    productkind: str = ""
    productid: str = ""
    xform: bool = False
    lead: str = ""
    names: ClassVar[dict[int, str]] = {HEAD_CONNECTING: "logon", HEAD_ALIVE: "alive", HEAD_REG: "reg",
                                       HEAD_UNREG: "unreg", HEAD_QUERY: "query"}


def parse_item(body: bytes) -> tuple[str, str, str, bool, str]:
    """(code, product kind, product id, X form, leading field) of an item body."""
    text = body.decode("utf-8")
    if "\x01" in text:
        parts = text.split("\x01")
        if len(parts) != 4:
            raise ValueError(f"X item of {len(parts)} fields: {text!r}")
        lead, code, kind, pid = parts
        return code, kind, pid, True, lead
    return text[:2].strip(), text[2:3], text[3:].strip(), False, ""


class Connection(Peer):
    """The server's end of one client connection."""

    def __init__(self, server: "HomeQuoteServer", sock: socket.socket, addr):
        super().__init__(server, sock, addr)
        self.userid = ""
        self.registered: dict[str, list[str]] = {}  # code -> product ids in registration order

    @property
    def closed(self) -> threading.Event:
        return self.ended

    def registrations(self) -> list[tuple[str, str]]:
        with self.server._cond:
            return [(code, pid) for code, pids in self.registered.items() for pid in pids]


class HomeQuoteServer(QuoteServer):
    """The domestic quote server on a loopback port chosen at run time."""

    peer_class = Connection
    name = "homequote"

    def __init__(self, host: str = "127.0.0.1", port: int = 0):
        super().__init__(host, port)
        # (code, product id) -> fields of the answer's record; None: the answer
        # ends without a record. Missing entries get sample fields.
        self.snapshots: dict[tuple[str, str], list[str] | None] = {}

    event_class = Event

    def read_item(self, ev: Event) -> None:
        ev.code, ev.productkind, ev.productid, ev.xform, ev.lead = parse_item(ev.body)

    def register(self, conn: Connection, ev: Event) -> None:
        if ev.head == HEAD_REG and ev.code in ANSWER_KIND:
            pids = conn.registered.setdefault(ev.code, [])
            if ev.productid not in pids:
                pids.append(ev.productid)
        elif ev.head == HEAD_UNREG:
            pids = conn.registered.get(ev.code, [])
            if ev.productid in pids:
                pids.remove(ev.productid)

    def logon_answer(self, userid: str) -> bytes:
        return frame(HEAD_CONNECTED, userid=userid)

    def alive_answer(self) -> bytes:
        return frame(HEAD_ALIVE)

    # ------------------------------------------------------------ what came

    def names(self, since: int = 0) -> list[tuple]:
        """(name, code, product kind, product id) of every event since `since`."""
        with self._cond:
            return [(e.name, e.code, e.productkind, e.productid) for e in self.events[since:]]

    # ------------------------------------------------------------ what goes out

    def push(self, items, prefix: str = "0") -> int:
        """One real-time frame with the given items to every connection."""
        return self.send_all(real_frame(items, prefix))

    def tick(self) -> int:
        """One real-time frame per connection with an item for every registration
        it holds; returns the number of items sent."""
        return self.tick_each(self._tick_item, real_frame)

    def _tick_item(self, registration) -> str:
        code, pid = registration
        n = self.next_n()
        kind = ANSWER_KIND[code]
        if n % 2 and kind in ALT_KIND:
            kind = ALT_KIND[kind]
        return item(kind, sample_fields(code, pid, n))

    def answer(self, conn: Connection, ev: Event) -> None:
        if ev.code not in ANSWER_KIND:
            return
        kind = ANSWER_KIND[ev.code]
        key = (ev.code, ev.productid)
        fields = self.snapshots[key] if key in self.snapshots else sample_fields(ev.code, ev.productid)
        data = b""
        if fields is not None:
            data += frame(HEAD_QUERY, item(kind, fields).encode("utf-8"))
        data += frame(HEAD_QUERY, kind.encode())
        self.send_answer(conn, data)
