"""The broker's foreign futures quote server, on loopback.

What it speaks (one TCP connection per client), in the quote header layout
of the domestic server (`homequote`):

- 0x01 log-on: recorded; answered with a 0x02 frame (clients drop it).
- 0x13 keep-alive: answered with a keep-alive frame.
- 0x50 / 0x51 register / unregister a contract; 0x53 asks for a snapshot.
  The body is six texts joined by the byte 0x01: the function "PT", the
  exchange, the symbol, the month, the side and the strike (empty for
  futures).
- Real-time frames (head 0x52) and snapshot answers (head 0x53): a prefix,
  then packages separated by "|". A package is its two-character format and
  its detail; the detail is items separated by "@", each item fields joined
  by 0x01. Item 0 is the contract: exchange, symbol, month, strike, side and
  the two display factors; the later items start with their kind code "P1"
  (trade) to "P7" (settlement). Real-time packages have the format "PT".
- A snapshot answer: one 0x53 frame with a data package holding an item of
  every kind the snapshot has, then the end marker, a package whose detail
  begins with "0" (in the same frame or, with `split_answers`, the next).

The test drives it: what a snapshot answers (`snapshots`, `answer_mode`,
`answer_delay`, `split_answers`), real-time frames on demand (`push`,
`tick`) or in the background (`stream`), and the server itself (`kill`:
every connection dropped and new ones refused; `restart`: back on the same
port; the controls of `tcpserver.FrameServer`). Everything the clients send is kept in `events`, and each
connection keeps the contracts registered on it.

Written from the protocol alone; nothing here imports varnex.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import ClassVar

from . import quoteserver
from .homequote import HEAD_ALIVE, HEAD_CONNECTING
from .homequote import Connection as _Connection
from .homequote import HomeQuoteServer, frame

HEAD_REG = 0x50
HEAD_UNREG = 0x51
HEAD_REAL = 0x52
HEAD_QUERY = 0x53

SEP = "\x01"
REAL_FORMAT = "PT"
KINDS = ("P1", "P2", "P3", "P4", "P5", "P6", "P7")


@dataclass(frozen=True)
class Contract:
    """One foreign contract, as registrations and queries name it."""
    exchange: str
    symbol: str
    ym: str
    cp: str = "F"
    strike: str = ""
    display_denominator: str = "1"
    display_multiply: str = "1"

    @property
    def key(self) -> tuple[str, str, str, str, str]:
        return (self.exchange, self.symbol, self.ym, self.cp, self.strike)

    def item(self) -> str:
        """The contract item of a package (strike before side)."""
        return SEP.join([self.exchange, self.symbol, self.ym, self.strike, self.cp, self.display_denominator,
                         self.display_multiply])


@dataclass
class Event(quoteserver.Event):
    """One frame a client sent; `contract` for registrations and queries."""
    code: str = ""
    contract: Contract | None = None
    names: ClassVar[dict[int, str]] = {HEAD_CONNECTING: "logon", HEAD_ALIVE: "alive", HEAD_REG: "reg",
                                       HEAD_UNREG: "unreg", HEAD_QUERY: "query"}


def parse_request(body: bytes) -> tuple[str, Contract | None]:
    """(function, contract) of a registration or query body; contract None when
    the body is not six fields."""
    parts = body.decode("utf-8").split(SEP)
    if len(parts) != 6:
        return (parts[0] if parts else ""), None
    function, exchange, symbol, ym, cp, strike = parts
    return function, Contract(exchange, symbol, ym, cp, strike)


def sample_values(kind: str, n: int = 0) -> list[str]:
    """Plausible values (after the kind code) of an item of `kind`; `n` varies them."""
    base = 4500 + n % 40
    if kind == "P1":
        return [f"{1000 + n}", f"{base}.25", f"{1 + n % 5}", f"0845{n % 60:02d}123"]
    if kind in ("P2", "P3"):
        sign = -1 if kind == "P2" else 1
        out = []
        for level in range(1, 11):
            out += [f"{base + sign * level}.5", f"{level + n % 3}"]
        return out
    if kind == "P4":
        return [f"{base - 1}.75", "3", f"{base + 1}.25", "4"]
    if kind == "P5":
        return [f"{base + 30}", f"{base - 30}"]
    if kind == "P6":
        return [f"{base - 5}", f"{base + 5}"]
    if kind == "P7":
        return [f"{base - 2}", f"{base + 2}"]
    raise ValueError(f"unknown kind {kind!r}")


def item(kind: str, values) -> str:
    return SEP.join([kind, *map(str, values)])


def package(contract: Contract, items, fmt: str = REAL_FORMAT) -> str:
    """A data package: the format, then the contract item and the given items
    (texts made by `item`) joined by "@"."""
    return fmt + "@".join([contract.item(), *items])


def end_package(fmt: str = REAL_FORMAT) -> str:
    """The package that ends a snapshot answer."""
    return fmt + "0"


def real_frame(packages, prefix: str = "0") -> bytes:
    """A real-time frame of the given packages."""
    return frame(HEAD_REAL, "|".join([prefix, *packages]).encode("utf-8"))


def answer_frame(packages, prefix: str = "0") -> bytes:
    """A snapshot-answer frame of the given packages."""
    return frame(HEAD_QUERY, "|".join([prefix, *packages]).encode("utf-8"))


class Connection(_Connection):
    """The server's end of one client connection; `contracts` are the
    contracts registered on it, in registration order."""

    def __init__(self, server: "AbroadQuoteServer", sock, addr):
        super().__init__(server, sock, addr)
        self.contracts: list[Contract] = []

    def registrations(self) -> list[Contract]:
        with self.server._cond:
            return list(self.contracts)


class AbroadQuoteServer(HomeQuoteServer):
    """The foreign quote server on a loopback port chosen at run time (the
    domestic server's log-on and keep-alive answers, its own requests).

    `snapshots` maps a contract's key (exchange, symbol, ym, cp, strike) to
    {kind: values} for its answer, or to None for an answer without data;
    contracts missing there get every kind with sample values."""

    peer_class = Connection
    name = "abroadquote"

    def __init__(self, host: str = "127.0.0.1", port: int = 0):
        super().__init__(host, port)
        self.snapshots: dict[tuple, dict[str, list[str]] | None] = {}
        self.split_answers = False  # the end marker in a frame of its own

    event_class = Event

    def read_item(self, ev: Event) -> None:
        ev.code, ev.contract = parse_request(ev.body)

    def register(self, conn: Connection, ev: Event) -> None:
        if ev.head == HEAD_REG and ev.contract and ev.code == REAL_FORMAT:
            if ev.contract not in conn.contracts:
                conn.contracts.append(ev.contract)
        elif ev.head == HEAD_UNREG and ev.contract in conn.contracts:
            conn.contracts.remove(ev.contract)

    # ------------------------------------------------------------ what came

    def names(self, since: int = 0) -> list[tuple]:
        """(name, function, contract key) of every event since `since`."""
        with self._cond:
            return [(e.name, e.code, e.contract.key if e.contract else None) for e in self.events[since:]]

    # ------------------------------------------------------------ what goes out

    def push(self, packages, prefix: str = "0") -> int:
        """One real-time frame with the given packages to every connection."""
        return self.send_all(real_frame(packages, prefix))

    def tick(self, kinds=KINDS) -> int:
        """One real-time frame per connection with a package for every contract
        registered on it, each holding an item of every kind in `kinds`;
        returns the number of items sent."""
        def package_of(contract):
            n = self.next_n()
            return package(contract, [item(k, sample_values(k, n)) for k in kinds])

        return self.tick_each(package_of, real_frame, lambda packages: len(packages) * len(kinds))

    def answer(self, conn: Connection, ev: Event) -> None:
        contract = ev.contract
        if contract is None:
            return
        kinds = self.snapshots.get(contract.key, {k: sample_values(k) for k in KINDS})
        data = [package(contract, [item(k, v) for k, v in kinds.items()])] if kinds else []
        if self.split_answers:
            out = (answer_frame(data) if data else b"") + answer_frame([end_package()])
        else:
            out = answer_frame([*data, end_package()])
        self.send_answer(conn, out)
