"""The foreign order server of the local test broker.

It speaks the same order-service dialect as the domestic order server (frames,
one-bit rotation, the connect and session frames, "SU1" report subscriptions:
see homeorder.py, whose transport, request checks and exchange flow it shares
through the domestic server's hooks), with the foreign messages, written here
from the wire rules alone (nothing of the library is imported):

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

from .homeorder import Behaviour  # noqa: F401  (the tests take it from here too)
from .homeorder import ExchangeOrder, HomeOrderServer, number
from .homeorder import signed_text as signed_text_of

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
    return signed_text_of(fields, REQUEST_FIELDS)


def product_kind(r: dict) -> str:
    if r["symbol2"]:
        return "3" if r["putorcall2"] == "F" else "4"
    return "1" if r["putorcall"] == "F" else "2"


def price_text(value) -> str:
    """Prices as the exchange writes them: fixed point, seven decimals."""
    return f"{float(value):.7f}"


@dataclasses.dataclass(kw_only=True)
class ForeignOrder(ExchangeOrder):
    legs: dict                # exchange, symbol, ... side2 (LEG_FIELDS)
    stopprice: float

    @property
    def spread(self) -> bool:
        return bool(self.legs["symbol2"])


class AbroadOrderServer(HomeOrderServer):
    """A foreign order server on a loopback port chosen at start.

    `products` maps a symbol to its `Behaviour` (the default is `behaviour`).
    """

    name = "abroadorder"
    request_function = "210"
    request_fields = REQUEST_FIELDS
    other_functions = {"200": "國內委託不得送至國外主機"}
    product_key = "symbol"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.orders: dict = {}     # order number -> ForeignOrder

    # ---- the market's steps ------------------------------------------------------------

    def check_request(self, r) -> Optional[str]:
        if r["exectype"] == "0" and r["productkind"] != product_kind(r):
            return f"商品種類不符 {r['productkind']}"
        if r["pricebase"] != "0":
            return "價格基準錯誤"
        return None

    def open_order(self, seq, r) -> ForeignOrder:
        price, stopprice, qty = number(r["price"]), number(r["stopprice"]), int(r["orderqty"])
        n = next(self._counter)
        return ForeignOrder(
            orderno=f"F{n:05d}", networkid=f"{n:08d}", seq=seq, account=r["investoracno"], broker=r["brokerid"],
            subact=r["subact"], productkind=r["productkind"], legs={k: r[k] for k in LEG_FIELDS}, bs=r["bs"],
            ordertype=r["ordertype"], price=price, stopprice=stopprice, qty=qty, condition=r["ordercondition"],
            opencloseflag=r["opencloseflag"], note=r["note"], loginid=r["loginid"], leaves=qty)

    def invalid_order(self, order) -> bool:
        return order.qty <= 0 or order.price < 0

    def acknowledge(self, order, seq):
        self.reply(order, "0", seq)

    def after_fills(self, order, seq):
        pass

    def change_price(self, order, r):
        price, stopprice = number(r["price"]), number(r["stopprice"])
        order.price, order.stopprice = price, stopprice
        order.ordertype, order.condition = r["ordertype"], r["ordercondition"]

    execid_prefix = "E"

    def fill_price(self, order):
        return order.price if order.price else self.market_price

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
        return self.answer(order.account, seq if header_seq is None else header_seq, "310", REPLY_FIELDS, values)

    def fill(self, orderno: str, qty: int, price=None, execid=None, kind=None, header_seq=None):
        """Fills up to `qty` of a working order and sends the fill ("311")."""
        order, qty, before, price, execid, kind = self.take_fill(orderno, qty, price, execid, kind)
        order.status, order.statuscode = ("完全成交", "0004") if order.leaves == 0 else ("部份成交", "0003")
        now = datetime.datetime.now()
        values = dict(
            tradeseq=next(self._counter), networkid=order.networkid, exectype=kind,
            matchtime=now.strftime("%H%M%S%f")[:9], orderno=order.orderno, productkind=order.productkind,
            brokerid=order.broker, investoracno=order.account, subact=order.subact, **order.legs, bs=order.bs,
            opencloseflag=order.opencloseflag, matchprice=price_text(price), matchqty=qty, befsqty=before,
            leavesqty=order.leaves, cumqty=order.cum, ae="", exectranstype="0", execid=execid,
            ordexecid=f"O{execid}", tradedate=now.strftime("%Y%m%d"), pricebase=0)
        return self.answer(order.account, order.seq if header_seq is None else header_seq, "311", FILL_FIELDS,
                           values)

    # ---- history ---------------------------------------------------------------------

    def order_row(self, o: ForeignOrder) -> dict:
        row = dict(
            brokerid=o.broker, investoracno=o.account, networkid=o.networkid, ordertime="", orderno=o.orderno,
            subact=o.subact, productkind=o.productkind, **o.legs, bs=o.bs, ordertype=o.ordertype,
            price=price_text(o.price), stopprice=price_text(o.stopprice), orderqty=str(o.qty),
            nomatchqty=str(o.leaves), matchqty=str(o.cum), delqty=str(o.deleted), pricebase="0",
            ordercondition=o.condition, opencloseflag=o.opencloseflag, ae="", odrsrc="s", odrmedia="",
            order_src="A", tradedate=datetime.date.today().strftime("%Y%m%d"), note=o.note, aeflag="0",
            loginid=o.loginid, mdate="", orderstatus=o.status, statuscode=o.statuscode, seq=o.seq,
            rawstatus="")
        return {k: row[k] for k in ORDER_ROW_KEYS}

    def match_row(self, o: ForeignOrder, execid, qty, price) -> dict:
        row = dict(brokerid=o.broker, investoracno=o.account, networkid=o.networkid, matchtime="",
                   orderno=o.orderno, subact=o.subact, **o.legs, bs=o.bs, matchprice=price_text(price),
                   matchqty=str(qty), matchseq=execid, pricebase="0", note=o.note)
        return {k: row[k] for k in MATCH_ROW_KEYS}
