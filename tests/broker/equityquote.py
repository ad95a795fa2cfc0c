"""The broker's stock quote server (listed stocks, OTC stocks, indices), on loopback.

What it speaks (one TCP connection per client):

- Frames: a 50-byte header (byte 0 the head; bytes 1..9 the time; 10..18 and
  19..27 two sequence fields; 28..45 the user id padded with blanks; 46 the
  message type; 47 the order source; 48..49 the body length, most
  significant byte first), the body, one END byte 0xAA.
- 0xA1 log-on: recorded; answered with a 0xA2 frame (clients drop it).
- 0xA3 keep-alive: answered with a keep-alive frame.
- 0xA4 / 0xA5 register / unregister an item; 0xA6 asks for a snapshot. The
  body is the message type (one byte), two blanks and the item code padded
  with blanks to 20 characters (UTF-8). Registrations are kept per
  connection, per market (the message type tells it) and code.
- Answers (0xA7) and real-time frames (0xA8): a CP950 body of parts
  separated by "|"; a part is the format code (the message type in decimal
  digits) followed by its fields, each behind the byte 0x01. Stock names are
  Chinese (宏碁 is a7 bb f9 d6, an extension pair of CP950).

The test drives it: what a snapshot answers (`snapshots`, `answer_mode`,
`answer_delay`), real-time frames on demand (`push`, `push_reply`, `tick`)
or in the background (`stream`), and the connection (`drop`, `refuse`,
`listen`, `kill`, `restart`: see tests/broker/tcpserver.py). Everything the
clients send is kept in `events`.

Written from the protocol alone; nothing here imports varnex.
"""
from __future__ import annotations

import struct
import time
from dataclasses import dataclass
from typing import ClassVar

from . import quoteserver
from .quoteserver import QuoteServer
from .tcpserver import HEADER_LENGTH, Peer

END = b"\xaa"
ENCODING = "cp950"
SPLIT = "\x01"

HEAD_CONNECTING = 0xA1
HEAD_CONNECTED = 0xA2
HEAD_ALIVE = 0xA3
HEAD_REG = 0xA4
HEAD_UNREG = 0xA5
HEAD_QUERY = 0xA6
HEAD_REPLY = 0xA7
HEAD_REAL = 0xA8

# Message types a client asks for, by market.
LISTED = {"Data01": 0x01, "Data06": 0x06, "Data10": 0x0A, "Data12": 0x0C}
OTC = {"OTC_Data01": 0x16, "OTC_Data06": 0x1B, "OTC_Data11": 0x20, "OTC_Data12": 0x21}
TYPES = {**LISTED, **OTC}
TYPE_NAMES = {v: k for k, v in TYPES.items()}

# Names of the sample items (CP950 text in every frame; 四 is a5 7c, its second
# byte the part separator "|" in ASCII).
NAMES = {
    "2330": "台積電", "2353": "宏碁", "2303": "聯電", "1101": "台泥", "5608": "四維航",
    "6488": "環球晶", "5483": "中美晶", "8069": "元太",
    "IX0001": "臺股指數", "IX0043": "櫃買指數",
}


def market_of(transcode: int) -> str:
    return "otc" if transcode in OTC.values() else "listed"


def frame(head: int, body: bytes = b"", userid: str = "", transcode: bytes = b" ", end: bytes = END) -> bytes:
    """One stock quote frame; sequence fields blank, the time of now,
    `transcode` the header's message-type byte."""
    stamp = time.strftime("%H%M%S").encode() + b"000"
    header = (bytes([head]) + stamp[:9] + b" " * 18 + userid.encode().ljust(18)[:18]
              + transcode + b" " + struct.pack(">H", len(body)))
    assert len(header) == HEADER_LENGTH
    return header + body + end


def part(transcode: int | str, fields) -> str:
    """One message part: its format code, then each field behind 0x01."""
    code = str(transcode)
    return code + "".join(SPLIT + str(f) for f in fields)


def body(parts) -> bytes:
    return "|".join(parts).encode(ENCODING)


def sample_fields(transcode: int, code: str, n: int = 0) -> list[str]:
    """Plausible fields of the record that `transcode` asks for about `code`;
    `n` varies the figures."""
    name = NAMES.get(code, "測試股") + "    "
    price = 500 + n % 50
    now = time.strftime("%H%M%S") + f"{n % 1000000:06d}"
    if transcode == 0x01:
        return [code, name, "24", "  ", "0", f"{price}.0000", f"{price * 1.1:.4f}", f"{price * 0.9:.4f}", " ",
                "0", "0", "A", "Y", "Y", "5", "N", "1000", "TWD"]
    if transcode == 0x16:
        return [code, name, "24", "  ", "0", "0", f"{price}.0000", f"{price * 1.1:.4f}", f"{price * 0.9:.4f}",
                " ", "0", "0", "A", "Y", "Y", "5", "1000", "TWD"]
    if transcode in (0x06, 0x1B):
        fields = [code, now, " ", "0", f"{10000 + n}", f"{price}.50", f"{1 + n % 9}"]
        for level in range(5):
            fields += [f"{price - level}.00", f"{10 + level}"]
        for level in range(5):
            fields += [f"{price + 1 + level}.00", f"{20 + level}"]
        return fields
    if transcode in (0x0C, 0x20):
        return [code, f"{price - 3}.0", f"{price + 5}.5", f"{price - 8}.0", f"{price}.5", f"{30000 + n}", now]
    if transcode in (0x0A, 0x21):
        return [code, now, f"{17000 + n % 100}.25"]
    raise ValueError(f"no record for message type {transcode:#04x}")


@dataclass
class Event(quoteserver.Event):
    """One frame a client sent."""
    transcode: int = 0
    code: str = ""
    names: ClassVar[dict[int, str]] = {HEAD_CONNECTING: "logon", HEAD_ALIVE: "alive", HEAD_REG: "reg",
                                       HEAD_UNREG: "unreg", HEAD_QUERY: "query"}

    @property
    def market(self) -> str:
        return market_of(self.transcode)

    @property
    def type_name(self) -> str:
        return TYPE_NAMES.get(self.transcode, f"{self.transcode:#04x}")


def parse_item(body: bytes) -> tuple[int, str]:
    """(message type, item code) of a registration or query body."""
    if len(body) < 3 or body[1:3] != b"  ":
        raise ValueError(f"not an item body: {body!r}")
    return body[0], body[3:].decode("utf-8").rstrip(" ")


class Connection(Peer):
    """The server's end of one client connection."""

    def __init__(self, server: "EquityQuoteServer", sock, addr):
        super().__init__(server, sock, addr)
        self.userid = ""
        # (market, code) -> message types registered, in registration order
        self.registered: dict[tuple[str, str], list[int]] = {}

    def registrations(self) -> list[tuple[int, str]]:
        """(message type, code) of every live registration, in registration order."""
        with self.server._cond:
            return [(t, code) for (_, code), types in self.registered.items() for t in types]


class EquityQuoteServer(QuoteServer):
    """The stock quote server on a loopback port chosen at run time."""

    peer_class = Connection
    name = "equityquote"

    def __init__(self, host: str = "127.0.0.1", port: int = 0):
        super().__init__(host, port)
        # (message type, code) -> answer parts' fields (a list of field lists,
        # or one field list); None: no answer. Missing entries get sample fields.
        self.snapshots: dict[tuple[int, str], list | None] = {}

    event_class = Event
    userid_end = 46

    def read_item(self, ev: Event) -> None:
        ev.transcode, ev.code = parse_item(ev.body)

    def register(self, conn: Connection, ev: Event) -> None:
        key = (ev.market, ev.code)
        if ev.head == HEAD_REG and ev.transcode in TYPE_NAMES:
            types = conn.registered.setdefault(key, [])
            if ev.transcode not in types:
                types.append(ev.transcode)
        elif ev.head == HEAD_UNREG and key in conn.registered:
            types = conn.registered[key]
            if ev.transcode in types:
                types.remove(ev.transcode)
            if not types:
                del conn.registered[key]

    def logon_answer(self, userid: str) -> bytes:
        return frame(HEAD_CONNECTED, userid=userid)

    def alive_answer(self) -> bytes:
        return frame(HEAD_ALIVE)

    # ------------------------------------------------------------ what came

    def names(self, since: int = 0) -> list[tuple[str, str, str]]:
        """(name, message type name, code) of every event since `since`."""
        with self._cond:
            return [(e.name, e.type_name if e.transcode else "", e.code) for e in self.events[since:]]

    # ------------------------------------------------------------ what goes out

    def push(self, parts) -> int:
        """One real-time frame of the given parts (texts) to every connection."""
        return self.send_all(frame(HEAD_REAL, body(parts)))

    def push_reply(self, parts) -> int:
        """One answer frame of the given parts to every connection."""
        return self.send_all(frame(HEAD_REPLY, body(parts)))

    def tick(self) -> int:
        """One real-time frame per connection with a part for every
        registration it holds; returns the number of parts sent."""
        return self.tick_each(lambda r: part(r[0], sample_fields(r[0], r[1], self.next_n())),
                              lambda parts: frame(HEAD_REAL, body(parts)))

    def answer(self, conn: Connection, ev: Event) -> None:
        if ev.transcode not in TYPE_NAMES:
            return
        key = (ev.transcode, ev.code)
        answer = self.snapshots[key] if key in self.snapshots else sample_fields(ev.transcode, ev.code)
        if answer is None:
            return
        rows = answer if answer and isinstance(answer[0], list) else [answer]
        self.send_answer(conn, frame(HEAD_REPLY, body(part(ev.transcode, row) for row in rows),
                                     transcode=bytes([ev.transcode])))
