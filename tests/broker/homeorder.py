"""The domestic order server of the local test broker.

It speaks the order-service dialect on a loopback TCP port, written here from
the wire rules alone (nothing of the library is imported):

* frames: a 50-byte header (head, 9-byte time, 10-byte seq, 3-byte function,
  "API", 7-byte return code, encode flag, 14 blanks, 2-byte big-endian body
  length), the body, one END byte 0x0A; with encode "1" every byte behind the
  header, the END byte included, is rotated one bit toward the start (bits
  counted from the least significant bit of each byte);
* the handshake: the client's connect frame (head 0x01, the user id as body)
  is answered with a session frame (head 0x02) whose seq starts with the
  five-character begin-sequence of the session; the client then subscribes
  each account with an "SU1" frame ("company 0x01 actno 0x01 0x01 *");
* order requests (function "200", 29 fields each ended by 0x01) are un-rotated
  and checked; a bad request gets an error answer (function "200", a return
  code other than zero, the message as body);
* the exchange answers a new order, a cancel ("4"), a reduction ("5") and a
  price change ("m") with order replies (function "300", 36 fields) and fills
  (function "301", 32 fields), in CP950, to every session that subscribed the
  order's account, the way a real exchange sequence runs: acknowledge, then
  fills as the order's behaviour says; a refused order gets a reply of kind
  "8" with the exchange's code and text.

Tests steer it through `Behaviour` (per product or as default), push frames
of their own, and read what it received and what state its orders are in.
"""
from __future__ import annotations

import dataclasses
import datetime
import itertools
import socket
import threading
from typing import Callable, Optional

from .tcpserver import FrameServer, Peer

HEADER = 50
HEAD_CONNECTING = 0x01
HEAD_CONNECTED = 0x02
HEAD_ALIVE = 0x13
HEAD_VIPMSG = 0x30
END = 0x0A
SEP = b"\x01"

REQUEST_FIELDS = (
    "exectype orderno productkind brokerid investoracno subact productid bs ordertype price orderqty "
    "ordercondition opencloseflag ae odrsrc odrmedia order_src infor_src device flowgroup tradedate ip id "
    "oridata signdata note op aeflag loginid"
).split()
REPLY_FIELDS = (
    "tradeseq networkid orinetworkid exectype ordertime orderno productkind brokerid investoracno subact "
    "productid bs ordertype price orderqty ordercondition opencloseflag befsqty leavesqty statuscode "
    "orderstatus ordernoserialno orderreplyserialno ae odrsrc odrmedia order_src flowgroup tradedate "
    "acccountdate note op aeflag loginid sourcecode oriseq"
).split()
FILL_FIELDS = (
    "tradeseq networkid orinetworkid exectype matchtime orderno productkind brokerid investoracno subact "
    "productid bs matchprice matchqty opencloseflag befsqty leavesqty cumqty execid ae productid1 bs1 "
    "matchprice1 matchqty1 productid2 bs2 matchprice2 matchqty2 cuttype flowgroup tradedate accountdate"
).split()

STATUS_TEXT = {"0": "委託成功", "4": "刪單成功", "5": "減量成功", "m": "改價成功"}


# ---- frames ------------------------------------------------------------------------

def rotate_left(frame: bytes, headlen: int = HEADER) -> bytes:
    """Every bit behind the header one place toward the start; the first wraps to the end."""
    tail = frame[headlen:]
    if not tail:
        return frame
    n = len(tail) * 8
    x = int.from_bytes(tail, "little")
    x = (x >> 1) | ((x & 1) << (n - 1))
    return frame[:headlen] + x.to_bytes(len(tail), "little")


def rotate_right(frame: bytes, headlen: int = HEADER) -> bytes:
    tail = frame[headlen:]
    if not tail:
        return frame
    n = len(tail) * 8
    x = int.from_bytes(tail, "little")
    x = ((x << 1) & ((1 << n) - 1)) | (x >> (n - 1))
    return frame[:headlen] + x.to_bytes(len(tail), "little")


def message_time() -> bytes:
    now = datetime.datetime.now()
    return now.strftime("%H%M%S%f")[:9].encode()


def fixed(value, width: int) -> bytes:
    raw = value if isinstance(value, bytes) else str(value).encode()
    return raw[:width].ljust(width, b" ")


def build_frame(head: int, seq="", function="", body: bytes = b"", returncode="0000000",
                encode: str = "1") -> bytes:
    header = (bytes([head]) + message_time() + fixed(seq, 10) + fixed(function, 3) + b"API"
              + fixed(returncode, 7) + fixed(encode, 1) + b" " * 14 + len(body).to_bytes(2, "big"))
    assert len(header) == HEADER
    frame = header + body + bytes([END])
    return rotate_left(frame) if encode == "1" else frame


@dataclasses.dataclass
class Frame:
    head: int
    messagetime: bytes
    seq: bytes
    function: bytes
    systemcode: bytes
    returncode: bytes
    encode: bytes
    data: bytes
    length: int
    body: bytes      # restored when encode is "1"
    end: int         # the END byte after restoring


def parse_frame(raw: bytes) -> Frame:
    head = raw[:HEADER]
    plain = rotate_right(raw) if head[33:34] == b"1" else raw
    return Frame(head[0], head[1:10], head[10:20], head[20:23], head[23:26], head[26:33], head[33:34],
                 head[34:48], int.from_bytes(head[48:50], "big"), plain[HEADER:-1], plain[-1])


def join_fields(values, encoding="cp950") -> bytes:
    return b"".join(str(v).encode(encoding) + SEP for v in values)


def signed_text(fields: dict, names=REQUEST_FIELDS) -> str:
    """The text a signed request carries in oridata: every field but oridata and signdata, each and a blank."""
    return "".join(fields[n] + " " for n in names if n not in ("oridata", "signdata"))


def number(text: str):
    try:
        return int(text)
    except ValueError:
        return float(text)


# ---- the exchange ------------------------------------------------------------------

@dataclasses.dataclass
class Behaviour:
    """How the exchange treats a new order.

    fills: quantities filled right after the acknowledgement (a larger one is cut to what is left).
    fill_first: the first fill goes out before the acknowledgement.
    reject: (code, text): the order is refused with a reply of kind "8".
    error: (returncode, message): the request gets an error answer (function "200").
    acknowledge: False leaves the order unanswered (the test drives it by hand).
    """
    fills: tuple = ()
    fill_first: bool = False
    reject: Optional[tuple] = None
    error: Optional[tuple] = None
    acknowledge: bool = True


@dataclasses.dataclass(kw_only=True)
class ExchangeOrder:
    """An order as the exchange keeps it; each market's order adds its product's fields."""
    orderno: str
    networkid: str
    seq: str                  # the new order's request number
    account: str
    broker: str
    subact: str
    productkind: str
    bs: str
    ordertype: str
    price: float
    qty: int
    condition: str
    opencloseflag: str
    note: str
    loginid: str
    leaves: int = 0
    cum: int = 0
    deleted: int = 0
    status: str = ""
    statuscode: str = ""
    fills: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass(kw_only=True)
class Order(ExchangeOrder):
    productid: str


class Session(Peer):
    def __init__(self, server, sock: socket.socket, peer):
        super().__init__(server, sock, peer)
        self.peer = peer
        self.userid: Optional[str] = None
        self.begin: Optional[str] = None
        self.accounts: list = []
        self.lock = self._send_lock
        self.closed = False

    def send(self, frame: bytes):
        with self.lock:
            if not self.closed:
                try:
                    self.sock.sendall(frame)
                except OSError:
                    self.closed = True


class HomeOrderServer(FrameServer):
    """A domestic order server on a loopback port chosen at start.

    The transport, the request checks and the exchange's flow are written once
    here; a market's server (the foreign one derives from this) gives its
    request function and fields and its own steps through the hooks below.
    """

    peer_class = Session
    name = "homeorder"
    request_function = "200"      # the function of this market's order requests
    request_fields = REQUEST_FIELDS
    other_functions: dict = {}    # request functions of another market -> the refusal's text
    product_key = "productid"     # the request field whose value picks a product's Behaviour

    def __init__(self, users=("demo",), accounts=None, begins=("AGmb8",), encode="1",
                 verify_signature: Optional[Callable[[str, str, str], bool]] = None, alive_interval=None):
        super().__init__()
        self.users = set(users)
        self.accounts = dict(accounts or {"9801234": "F001000"})   # account number -> broker company
        self._begins = list(begins)
        self.encode = encode
        self.verify_signature = verify_signature
        self.alive_interval = alive_interval
        self.behaviour = Behaviour()
        self.products: dict = {}                # product id -> Behaviour
        self.market_price = 18000.0             # fill price of market orders
        self.orders: dict = {}                  # order number -> Order
        self.requests: list = []                # (session begin, header seq, fields) of every checked request
        self.problems: list = []                # what was wrong with refused frames
        self.subscriptions: list = []           # (userid, company, actno)
        self.connects: list = []                # user ids of connect frames
        self.sessions: list = []                # every session, ended ones too
        self._counter = itertools.count(1)
        self._stop = threading.Event()

    # ---- life --------------------------------------------------------------------

    def stop(self):
        self._stop.set()
        super().stop()

    def drop(self, session: Optional[Session] = None):
        """Closes a client's connection (or every one) from the server side."""
        for s in [session] if session is not None else list(self.sessions):
            with s.lock:
                s.closed = True
            s.close()

    def accepted(self, session: Session):
        self.sessions.append(session)
        if self.alive_interval:
            threading.Thread(target=self._alive, args=(session,), daemon=True).start()

    def gone(self, session: Session):
        with session.lock:
            session.closed = True
        self.changed()

    def _alive(self, session):
        while not self._stop.wait(self.alive_interval) and not session.closed:
            session.send(build_frame(HEAD_ALIVE, message_time().decode() + " ", encode="0"))

    def _refuse(self, session, seq, problem, returncode="0000099"):
        self.problems.append(problem)
        session.send(build_frame(HEAD_VIPMSG, seq, "200", join_fields([problem]), returncode=returncode,
                                 encode=self.encode))
        self.changed()

    def handle(self, session: Session, raw: bytes):
        f = parse_frame(raw)
        if f.head == HEAD_ALIVE:
            session.send(build_frame(HEAD_ALIVE, f.seq, encode="0"))
            return
        if f.end != END:
            self.problems.append(f"frame without END byte: {raw!r}")
            self.changed()
            return
        if f.head == HEAD_CONNECTING:
            userid = f.body.decode("utf-8", "replace")
            self.connects.append(userid)
            if f.encode != b"1" or userid not in self.users:
                self.problems.append(f"connect refused for {userid!r}")
                self.changed()
                self.drop(session)
                return
            session.userid = userid
            session.begin = self._begins.pop(0) if len(self._begins) > 1 else self._begins[0]
            session.send(build_frame(HEAD_CONNECTED, session.begin, encode="0"))
            self.changed()
            return
        if f.head != HEAD_VIPMSG:
            self.problems.append(f"unexpected head {f.head:#x}")
            self.changed()
            return
        seq = f.seq.decode("utf-8", "replace").strip()
        if session.userid is None:
            return self._refuse(session, seq, "尚未連線")
        if f.encode != b"1":
            return self._refuse(session, seq, "電文未編碼")
        if f.length != len(f.body):
            return self._refuse(session, seq, "電文長度錯誤")
        function = f.function.decode("utf-8", "replace")
        if function == "SU1":
            return self._subscribe(session, seq, f.body)
        if function == self.request_function:
            return self._request(session, seq, f.body)
        if function in self.other_functions:
            return self._refuse(session, seq, self.other_functions[function])
        self._refuse(session, seq, f"未知功能 {function}")

    def _subscribe(self, session, seq, body):
        parts = body.split(SEP)
        if len(parts) != 4 or parts[2] != b"" or parts[3] != b"*":
            return self._refuse(session, seq, "SU1 格式錯誤")
        company, actno = parts[0].decode(), parts[1].decode()
        if self.accounts.get(actno) != company:
            return self._refuse(session, seq, f"帳號 {actno} 不存在")
        session.accounts.append(actno)
        self.subscriptions.append((session.userid, company, actno))
        self.changed()

    # ---- requests ------------------------------------------------------------------

    def _request(self, session, seq, body):
        parts = body.split(SEP)
        if len(parts) != len(self.request_fields) + 1 or parts[-1] != b"":
            return self._refuse(session, seq, f"欄位數錯誤 {len(parts) - 1}")
        try:
            values = [p.decode("utf-8") for p in parts[:-1]]
        except UnicodeDecodeError:
            return self._refuse(session, seq, "欄位編碼錯誤")
        r = dict(zip(self.request_fields, values))
        if r["loginid"] != session.userid:
            return self._refuse(session, seq, "登入帳號不符")
        if r["investoracno"] not in session.accounts:
            return self._refuse(session, seq, "帳號未訂閱")
        if self.accounts.get(r["investoracno"]) != r["brokerid"] and r["exectype"] == "0":
            return self._refuse(session, seq, "券商代號不符")
        problem = self.check_request(r)
        if problem:
            return self._refuse(session, seq, problem)
        if r["id"] != "N":
            if r["oridata"] != signed_text(r, self.request_fields) or not r["signdata"]:
                return self._refuse(session, seq, "簽章原文不符", "0000301")
            if self.verify_signature and not self.verify_signature(r["id"], r["oridata"], r["signdata"]):
                return self._refuse(session, seq, "驗章失敗", "0000302")
        elif r["oridata"] or r["signdata"]:
            return self._refuse(session, seq, "未簽章委託帶有簽章")
        self.requests.append((session.begin, seq, r))
        self.changed()
        kind = r["exectype"]
        if kind == "0":
            self._new_order(session, seq, r)
        elif kind in ("4", "5", "m"):
            self._amend(session, seq, r)
        else:
            self._refuse(session, seq, f"委託種類錯誤 {kind}")

    # ---- the market's steps (hooks) -------------------------------------------------

    def check_request(self, r) -> Optional[str]:
        """The market's own check of a request's fields: what is wrong, or None."""
        return None

    def open_order(self, seq, r) -> Order:
        """A new order from its request (ValueError for a price or quantity that is no number)."""
        price, qty = number(r["price"]), int(r["orderqty"])
        n = next(self._counter)
        return Order(orderno=f"k{n:04d}", networkid=f"{n:08d}", seq=seq, account=r["investoracno"],
                     broker=r["brokerid"], subact=r["subact"], productkind=r["productkind"],
                     productid=r["productid"], bs=r["bs"], ordertype=r["ordertype"], price=price, qty=qty,
                     condition=r["ordercondition"], opencloseflag=r["opencloseflag"], note=r["note"],
                     loginid=r["loginid"], leaves=qty)

    def invalid_order(self, order) -> bool:
        """The exchange refuses the order's quantity or price."""
        return order.qty <= 0 or (order.ordertype == "L" and order.price <= 0)

    def acknowledge(self, order, seq):
        """The reply that accepts a new order."""
        self.reply(order, "0", seq, before=0, after=order.leaves + order.cum)

    def after_fills(self, order, seq):
        """What follows a new order's first fills: an immediate-or-cancel or fill-or-kill rest is deleted."""
        if order.condition in ("I", "F") and order.leaves > 0:
            before = order.leaves
            order.deleted += before
            order.leaves = 0
            self.reply(order, "4", seq, before=before, after=0)

    def change_price(self, order, r):
        """A price change's new values (ValueError for a price that is no number)."""
        order.price = number(r["price"])
        order.ordertype = r["ordertype"]
        order.condition = r["ordercondition"]

    execid_prefix = "X"   # of the execution ids the server makes

    def fill_price(self, order):
        """The price of a fill the test leaves to the exchange: a limit order's own, else the market's."""
        return order.price if order.ordertype == "L" else self.market_price

    # ---- the exchange's flow -------------------------------------------------------

    def _new_order(self, session, seq, r):
        behaviour: Behaviour = self.products.get(r[self.product_key], self.behaviour)
        if behaviour.error:
            code, message = behaviour.error
            return self._refuse(session, seq, message, code)
        try:
            order = self.open_order(seq, r)
        except ValueError:
            return self._refuse(session, seq, "價格或口數格式錯誤")
        if behaviour.reject or self.invalid_order(order):
            code, text = behaviour.reject or ("0040", "價格或口數錯誤")
            order.orderno, order.leaves = "", 0
            self.reply(order, "8", seq, statuscode=code, orderstatus=text)
            return
        self.orders[order.orderno] = order
        if not behaviour.acknowledge:
            self.changed()
            return
        plan = list(behaviour.fills)
        if behaviour.fill_first and plan:
            self.fill(order.orderno, plan.pop(0))
        self.acknowledge(order, seq)
        for q in plan:
            if order.leaves <= 0:
                break
            self.fill(order.orderno, q)
        self.after_fills(order, seq)
        self.changed()

    def _amend(self, session, seq, r):
        order = self.orders.get(r["orderno"])
        if order is None or order.account != r["investoracno"]:
            return self._refuse(session, seq, "委託書號不存在", "0000051")
        kind = r["exectype"]
        if order.leaves <= 0:
            self.reply(order, "8", seq, statuscode="0051", orderstatus="委託已成交或已刪除")
            return
        before = order.leaves
        if kind == "4":
            order.deleted += before
            order.leaves = 0
        elif kind == "5":
            try:
                cut = int(r["orderqty"])
            except ValueError:
                cut = 0
            if cut <= 0 or cut > before:
                self.reply(order, "8", seq, before=before, statuscode="0052", orderstatus="減量口數錯誤")
                return
            order.deleted += cut
            order.leaves -= cut
        else:
            try:
                self.change_price(order, r)
            except ValueError:
                return self._refuse(session, seq, "價格格式錯誤")
        order.note = r["note"]
        self.reply(order, kind, seq, before=before)
        self.changed()

    # ---- answers -------------------------------------------------------------------

    def _deliver(self, account, frame):
        for s in list(self.sessions):
            if account in s.accounts and not s.closed:
                s.send(frame)

    def answer(self, account, header_seq, function: str, fields, values: dict) -> bytes:
        """Sends the answer `function` (its `fields` taken from `values`) to the sessions of `account`."""
        frame = build_frame(HEAD_VIPMSG, header_seq, function, join_fields(values[n] for n in fields),
                            encode=self.encode)
        self._deliver(account, frame)
        self.changed()
        return frame

    def take_fill(self, orderno: str, qty: int, price, execid, kind):
        """Fills up to `qty` of a working order: (order, qty, before, price, execid, kind) of the fill."""
        order = self.orders[orderno]
        qty = min(qty, order.leaves)
        before = order.leaves
        order.leaves -= qty
        order.cum += qty
        if price is None:
            price = self.fill_price(order)
        execid = execid or f"{self.execid_prefix}{next(self._counter):07d}"
        kind = kind or ("2" if order.leaves == 0 else "1")
        order.fills.append((execid, qty, price))
        return order, qty, before, price, execid, kind

    def reply(self, order: Order, kind: str, seq: str, before: Optional[int] = None, after: Optional[int] = None,
              statuscode="", orderstatus="", header_seq=None):
        """Sends an order reply ("300") of kind `kind` answering request `seq`.

        `before` and `after` are the quantities left before and after it (the order's own when None).
        """
        before = order.leaves if before is None else before
        after = order.leaves if after is None else after
        if kind in STATUS_TEXT:
            order.status, order.statuscode = STATUS_TEXT[kind], "0000"
        elif kind == "8":
            order.status, order.statuscode = orderstatus, statuscode
        now = datetime.datetime.now()
        values = dict(
            tradeseq=next(self._counter), networkid=f"R{next(self._counter):07d}", orinetworkid=order.networkid,
            exectype=kind, ordertime=now.strftime("%H%M%S%f")[:9], orderno=order.orderno,
            productkind=order.productkind, brokerid=order.broker, investoracno=order.account, subact=order.subact,
            productid=order.productid, bs=order.bs, ordertype=order.ordertype, price=order.price,
            orderqty=order.qty, ordercondition=order.condition, opencloseflag=order.opencloseflag,
            befsqty=before, leavesqty=after, statuscode=statuscode or order.statuscode,
            orderstatus=orderstatus or order.status, ordernoserialno="", orderreplyserialno="", ae="",
            odrsrc="s", odrmedia="", order_src="A", flowgroup="01", tradedate=now.strftime("%Y%m%d"),
            acccountdate=now.strftime("%Y%m%d"), note=order.note, op="", aeflag="0", loginid=order.loginid,
            sourcecode="", oriseq=seq.ljust(10))
        return self.answer(order.account, header_seq if header_seq is not None else seq, "300", REPLY_FIELDS, values)

    def fill(self, orderno: str, qty: int, price=None, execid=None, kind=None, header_seq=None):
        """Fills up to `qty` of a working order and sends the fill ("301")."""
        order, qty, before, price, execid, kind = self.take_fill(orderno, qty, price, execid, kind)
        if order.leaves == 0 and kind == "2":
            order.status, order.statuscode = "完全成交", "0000"
        now = datetime.datetime.now()
        values = dict(
            tradeseq=next(self._counter), networkid=order.networkid, orinetworkid=order.networkid, exectype=kind,
            matchtime=now.strftime("%H%M%S%f")[:9], orderno=order.orderno, productkind=order.productkind,
            brokerid=order.broker, investoracno=order.account, subact=order.subact, productid=order.productid,
            bs=order.bs, matchprice=price, matchqty=qty, opencloseflag=order.opencloseflag, befsqty=before,
            leavesqty=order.leaves, cumqty=order.cum, execid=execid, ae="", productid1="", bs1="", matchprice1=0,
            matchqty1=0, productid2="", bs2="", matchprice2=0, matchqty2=0, cuttype="", flowgroup="01",
            tradedate=now.strftime("%Y%m%d"), accountdate=now.strftime("%Y%m%d"))
        return self.answer(order.account, header_seq if header_seq is not None else order.seq, "301", FILL_FIELDS,
                           values)

    def push(self, frame: bytes, account=None):
        """Sends a frame of the test's own to the sessions of `account` (every session when None)."""
        for s in list(self.sessions):
            if not s.closed and (account is None or account in s.accounts):
                s.send(frame)

    # ---- history ---------------------------------------------------------------------

    def order_rows(self, account):
        """The orders of `account` as order-history rows (text values, as the web API gives them)."""
        return [self.order_row(o) for o in self.orders.values() if o.account == account]

    def working_rows(self, account):
        return [r for r in self.order_rows(account) if int(r["nomatchqty"]) > 0]

    def match_rows(self, account):
        """The fills of `account`'s orders as fill-history rows."""
        return [self.match_row(o, execid, qty, price)
                for o in self.orders.values() if o.account == account
                for execid, qty, price in o.fills]

    def order_row(self, o: Order) -> dict:
        return dict(
            brokerid=o.broker, investoracno=o.account, networkid=o.networkid, ordertime="", orderno=o.orderno,
            subact=o.subact, productkind=o.productkind, productid=o.productid, bs=o.bs,
            ordertype=o.ordertype, price=str(o.price), orderqty=str(o.qty), nomatchqty=str(o.leaves),
            matchqty=str(o.cum), delqty=str(o.deleted), ordercondition=o.condition,
            opencloseflag=o.opencloseflag, ae="", odrsrc="s", odrmedia="", order_src="A",
            tradedate=datetime.date.today().strftime("%Y%m%d"), note=o.note, aeflag="0", loginid=o.loginid,
            mdate="", orderstatus=o.status, statuscode=o.statuscode, seq=o.seq, rawstatus="")

    def match_row(self, o: Order, execid, qty, price) -> dict:
        return dict(
            brokerid=o.broker, investoracno=o.account, networkid=o.networkid, matchtime="",
            orderno=o.orderno, subact=o.subact, productkind=o.productkind, productid=o.productid, bs=o.bs,
            matchprice=str(price), matchqty=str(qty), matchseq=execid, matchpricefoot1="0",
            matchpricefoot2="0", note=o.note)
