"""The foreign order server of the local test broker.

It speaks the same order-service dialect as the domestic order server (frames,
one-bit rotation, the connect and session frames, "SU1" report subscriptions:
see homeorder.py, whose transport it shares), with the foreign messages,
written here from the wire rules alone (nothing of the library is imported):

* order requests (function "210", 40 fields each ended by 0x01) are un-rotated
  and checked: field count, UTF-8, the login id, a subscribed account, its
  broker code, the product kind against the legs, the signed text; a bad
  request gets an error answer (function "200", a return code other than zero,
  the message as body);
* the exchange answers a new order, a cancel ("4"), a reduction ("5") and a
  price change ("m") with order replies (function "310", 42 fields) and fills
  (function "311", 33 fields), in CP950, to every session that subscribed the
  order's account, the way a real exchange sequence runs: acknowledge, then
  fills as the order's behaviour says; a refused order gets a reply of kind
  "8" with the exchange's code and text. A spread (two legs) is one order
  whose fills carry the spread's price.
* `attach(api)` serves the order and fill histories "/FOrderReply" and
  "/FMatchReply" of the web API from this server's orders.

The header's sequence field of every answer is the request number padded with
blanks to its ten bytes, as the exchange echoes it.
"""
from __future__ import annotations

import dataclasses
import datetime
from typing import Optional

from .homeorder import (HEAD_VIPMSG, Behaviour, HomeOrderServer, build_frame, join_fields, number,
                        parse_frame)

REQUEST_FIELDS = (
    "exectype orderno productkind brokerid investoracno subact exchange symbol maturitymonthyear putorcall "
    "strikeprice side1 symbol2 maturitymonthyear2 putorcall2 strikeprice2 side2 bs ordertype price stopprice "
    "orderqty ordercondition opencloseflag ae odrsrc odrmedia order_src infor_src device pricebase tradedate ip "
    "id oridata signdata note op aeflag loginid"
).split()
REPLY_FIELDS = (
    "tradeseq networkid exectype ordertime orderno productkind brokerid investoracno subact exchange symbol "
    "maturitymonthyear putorcall strikeprice side1 symbol2 maturitymonthyear2 putorcall2 strikeprice2 side2 bs "
    "ordertype price stopprice orderqty ordercondition opencloseflag befsqty leavesqty cumqty statuscode "
    "orderstatus ae odrsrc odrmedia order_src tradedate pricebase note op aeflag loginid"
).split()
FILL_FIELDS = (
    "tradeseq networkid exectype matchtime orderno productkind brokerid investoracno subact exchange symbol "
    "maturitymonthyear putorcall strikeprice side1 symbol2 maturitymonthyear2 putorcall2 strikeprice2 side2 bs "
    "opencloseflag matchprice matchqty befsqty leavesqty cumqty ae exectranstype execid ordexecid tradedate "
    "pricebase"
).split()
# Keys of the history rows: the order record's fields but "op", the fill record's but "productkind" and "mdate".
ORDER_ROW_KEYS = (
    "brokerid investoracno networkid ordertime orderno subact productkind exchange symbol maturitymonthyear "
    "putorcall strikeprice symbol2 maturitymonthyear2 putorcall2 strikeprice2 side1 side2 bs ordertype price "
    "stopprice orderqty nomatchqty matchqty delqty pricebase ordercondition opencloseflag ae odrsrc odrmedia "
    "order_src tradedate note aeflag loginid mdate orderstatus statuscode seq rawstatus"
).split()
MATCH_ROW_KEYS = (
    "brokerid investoracno networkid matchtime orderno subact exchange symbol maturitymonthyear putorcall "
    "strikeprice symbol2 maturitymonthyear2 putorcall2 strikeprice2 side1 side2 bs matchprice matchqty matchseq "
    "pricebase note"
).split()
assert (len(REQUEST_FIELDS), len(REPLY_FIELDS), len(FILL_FIELDS)) == (40, 42, 33)
assert (len(ORDER_ROW_KEYS), len(MATCH_ROW_KEYS)) == (42, 23)

LEG_FIELDS = ("exchange symbol maturitymonthyear putorcall strikeprice side1 symbol2 maturitymonthyear2 "
              "putorcall2 strikeprice2 side2").split()
STATUS = {"0": ("委託成功", "0000"), "4": ("刪單成功", "0002"), "5": ("減量成功", "0001"),
          "m": ("改價成功", "0006")}


def signed_text(fields: dict) -> str:
    """The text a signed request carries in oridata: every field but oridata and signdata, each and a blank."""
    return "".join(fields[n] + " " for n in REQUEST_FIELDS if n not in ("oridata", "signdata"))


def product_kind(r: dict) -> str:
    if r["symbol2"]:
        return "3" if r["putorcall2"] == "F" else "4"
    return "1" if r["putorcall"] == "F" else "2"


def price_text(value) -> str:
    """Prices as the exchange writes them: fixed point, seven decimals."""
    return f"{float(value):.7f}"


@dataclasses.dataclass
class ForeignOrder:
    orderno: str
    networkid: str
    seq: str                  # the new order's request number
    account: str
    broker: str
    subact: str
    productkind: str
    legs: dict                # exchange, symbol, ... side2 (LEG_FIELDS)
    bs: str
    ordertype: str
    price: float
    stopprice: float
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

    @property
    def spread(self) -> bool:
        return bool(self.legs["symbol2"])


class AbroadOrderServer(HomeOrderServer):
    """A foreign order server on a loopback port chosen at start.

    `products` maps a symbol to its `Behaviour` (the default is `behaviour`).
    """

    name = "abroadorder"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.orders: dict = {}     # order number -> ForeignOrder

    # ---- frames --------------------------------------------------------------------

    def handle(self, session, raw: bytes):
        f = parse_frame(raw)
        if f.head != HEAD_VIPMSG or f.function not in (b"210", b"200"):
            return super().handle(session, raw)   # connect, keep-alive, "SU1", unknown functions
        seq = f.seq.decode("utf-8", "replace").strip()
        if f.end != 0x0A:
            self.problems.append(f"frame without END byte: {raw!r}")
            return self.changed()
        if session.userid is None:
            return self._refuse(session, seq, "尚未連線")
        if f.encode != b"1":
            return self._refuse(session, seq, "電文未編碼")
        if f.length != len(f.body):
            return self._refuse(session, seq, "電文長度錯誤")
        if f.function == b"200":
            return self._refuse(session, seq, "國內委託不得送至國外主機")
        self._request(session, seq, f.body)

    def _request(self, session, seq, body):
        parts = body.split(b"\x01")
        if len(parts) != 41 or parts[-1] != b"":
            return self._refuse(session, seq, f"欄位數錯誤 {len(parts) - 1}")
        try:
            values = [p.decode("utf-8") for p in parts[:-1]]
        except UnicodeDecodeError:
            return self._refuse(session, seq, "欄位編碼錯誤")
        r = dict(zip(REQUEST_FIELDS, values))
        if r["loginid"] != session.userid:
            return self._refuse(session, seq, "登入帳號不符")
        if r["investoracno"] not in session.accounts:
            return self._refuse(session, seq, "帳號未訂閱")
        if r["exectype"] == "0" and self.accounts.get(r["investoracno"]) != r["brokerid"]:
            return self._refuse(session, seq, "券商代號不符")
        if r["exectype"] == "0" and r["productkind"] != product_kind(r):
            return self._refuse(session, seq, f"商品種類不符 {r['productkind']}")
        if r["pricebase"] != "0":
            return self._refuse(session, seq, "價格基準錯誤")
        if r["id"] != "N":
            if r["oridata"] != signed_text(r) or not r["signdata"]:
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

    # ---- the exchange ------------------------------------------------------------------

    def _new_order(self, session, seq, r):
        behaviour: Behaviour = self.products.get(r["symbol"], self.behaviour)
        if behaviour.error:
            code, message = behaviour.error
            return self._refuse(session, seq, message, code)
        try:
            price, stopprice, qty = number(r["price"]), number(r["stopprice"]), int(r["orderqty"])
        except ValueError:
            return self._refuse(session, seq, "價格或口數格式錯誤")
        n = next(self._counter)
        order = ForeignOrder(
            orderno=f"F{n:05d}", networkid=f"{n:08d}", seq=seq, account=r["investoracno"], broker=r["brokerid"],
            subact=r["subact"], productkind=r["productkind"], legs={k: r[k] for k in LEG_FIELDS}, bs=r["bs"],
            ordertype=r["ordertype"], price=price, stopprice=stopprice, qty=qty, condition=r["ordercondition"],
            opencloseflag=r["opencloseflag"], note=r["note"], loginid=r["loginid"], leaves=qty)
        if behaviour.reject or qty <= 0 or price < 0:
            code, text = behaviour.reject or ("0040", "價格或口數錯誤")
            order.orderno, order.leaves = "", 0
            self.reply(order, "8", seq, statuscode=code, orderstatus=text)
            return
        self.orders[order.orderno] = order
        if not behaviour.acknowledge:
            return self.changed()
        plan = list(behaviour.fills)
        if behaviour.fill_first and plan:
            self.fill(order.orderno, plan.pop(0))
        self.reply(order, "0", seq)
        for q in plan:
            if order.leaves <= 0:
                break
            self.fill(order.orderno, q)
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
                self.reply(order, "8", seq, statuscode="0052", orderstatus="減量口數錯誤")
                return
            order.deleted += cut
            order.leaves -= cut
        else:
            try:
                price, stopprice = number(r["price"]), number(r["stopprice"])
            except ValueError:
                return self._refuse(session, seq, "價格格式錯誤")
            order.price, order.stopprice = price, stopprice
            order.ordertype, order.condition = r["ordertype"], r["ordercondition"]
        order.note = r["note"]
        self.reply(order, kind, seq, before=before)
        self.changed()

    # ---- answers ---------------------------------------------------------------------

    def reply(self, order: ForeignOrder, kind: str, seq: str, before: Optional[int] = None, statuscode="",
              orderstatus="", header_seq=None):
        """Sends an order reply ("310") of kind `kind` answering request `seq`."""
        if kind in STATUS:
            order.status, order.statuscode = STATUS[kind]
        elif kind == "8":
            order.status, order.statuscode = orderstatus, statuscode
        now = datetime.datetime.now()
        values = dict(
            tradeseq=next(self._counter), networkid=order.networkid, exectype=kind,
            ordertime=now.strftime("%H%M%S%f")[:9], orderno=order.orderno, productkind=order.productkind,
            brokerid=order.broker, investoracno=order.account, subact=order.subact, **order.legs, bs=order.bs,
            ordertype=order.ordertype, price=price_text(order.price), stopprice=price_text(order.stopprice),
            orderqty=order.qty, ordercondition=order.condition, opencloseflag=order.opencloseflag,
            befsqty=order.leaves if before is None else before, leavesqty=order.leaves, cumqty=order.cum,
            statuscode=statuscode or order.statuscode, orderstatus=orderstatus or order.status, ae="", odrsrc="s",
            odrmedia="", order_src="A", tradedate=now.strftime("%Y%m%d"), pricebase=0, note=order.note, op="",
            aeflag="0", loginid=order.loginid)
        body = join_fields(values[n] for n in REPLY_FIELDS)
        frame = build_frame(HEAD_VIPMSG, seq if header_seq is None else header_seq, "310", body,
                            encode=self.encode)
        self._deliver(order.account, frame)
        self.changed()
        return frame

    def fill(self, orderno: str, qty: int, price=None, execid=None, kind=None, header_seq=None):
        """Fills up to `qty` of a working order and sends the fill ("311")."""
        order = self.orders[orderno]
        qty = min(qty, order.leaves)
        before = order.leaves
        order.leaves -= qty
        order.cum += qty
        if price is None:
            price = order.price if order.price else self.market_price
        execid = execid or f"E{next(self._counter):07d}"
        kind = kind or ("2" if order.leaves == 0 else "1")
        order.fills.append((execid, qty, price))
        order.status, order.statuscode = ("完全成交", "0004") if order.leaves == 0 else ("部份成交", "0003")
        now = datetime.datetime.now()
        values = dict(
            tradeseq=next(self._counter), networkid=order.networkid, exectype=kind,
            matchtime=now.strftime("%H%M%S%f")[:9], orderno=order.orderno, productkind=order.productkind,
            brokerid=order.broker, investoracno=order.account, subact=order.subact, **order.legs, bs=order.bs,
            opencloseflag=order.opencloseflag, matchprice=price_text(price), matchqty=qty, befsqty=before,
            leavesqty=order.leaves, cumqty=order.cum, ae="", exectranstype="0", execid=execid,
            ordexecid=f"O{execid}", tradedate=now.strftime("%Y%m%d"), pricebase=0)
        body = join_fields(values[n] for n in FILL_FIELDS)
        frame = build_frame(HEAD_VIPMSG, order.seq if header_seq is None else header_seq, "311", body,
                            encode=self.encode)
        self._deliver(order.account, frame)
        self.changed()
        return frame

    # ---- history ---------------------------------------------------------------------

    def order_rows(self, account):
        """The orders of `account` as order-history rows (text values, as the web API gives them)."""
        rows = []
        for o in self.orders.values():
            if o.account != account:
                continue
            row = dict(
                brokerid=o.broker, investoracno=o.account, networkid=o.networkid, ordertime="", orderno=o.orderno,
                subact=o.subact, productkind=o.productkind, **o.legs, bs=o.bs, ordertype=o.ordertype,
                price=price_text(o.price), stopprice=price_text(o.stopprice), orderqty=str(o.qty),
                nomatchqty=str(o.leaves), matchqty=str(o.cum), delqty=str(o.deleted), pricebase="0",
                ordercondition=o.condition, opencloseflag=o.opencloseflag, ae="", odrsrc="s", odrmedia="",
                order_src="A", tradedate=datetime.date.today().strftime("%Y%m%d"), note=o.note, aeflag="0",
                loginid=o.loginid, mdate="", orderstatus=o.status, statuscode=o.statuscode, seq=o.seq,
                rawstatus="")
            rows.append({k: row[k] for k in ORDER_ROW_KEYS})
        return rows

    def working_rows(self, account):
        return [r for r in self.order_rows(account) if int(r["nomatchqty"]) > 0]

    def match_rows(self, account):
        rows = []
        for o in self.orders.values():
            if o.account != account:
                continue
            for execid, qty, price in o.fills:
                row = dict(brokerid=o.broker, investoracno=o.account, networkid=o.networkid, matchtime="",
                           orderno=o.orderno, subact=o.subact, **o.legs, bs=o.bs, matchprice=price_text(price),
                           matchqty=str(qty), matchseq=execid, pricebase="0", note=o.note)
                rows.append({k: row[k] for k in MATCH_ROW_KEYS})
        return rows
