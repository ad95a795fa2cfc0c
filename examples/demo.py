"""A longer varnex session against the local test broker.

Starts every server of the local test broker (tests/broker/local.py: the web
API with its chart-bar and account routes, the domestic and foreign quote
servers, the stock quote server, the domestic and foreign order servers) on
loopback ports chosen at run time, logs in (with the certificate check), shows the
loaded catalogues, forms a few product ids from them, asks for contracts and
product information, subscribes to a product and prints a few live ticks,
asks one snapshot and a few chart bars, does the same for a foreign
contract and for stocks, places a signed domestic order and
follows its replies and fills, reduces, reprices and cancels it, reads the
order and fill histories, places, reprices and cancels a signed foreign
order, reads the margin and positions of both markets,
asks for a combination, and logs out. Everything runs in a temporary
directory; the session's logs are printed at the end.
"""
import datetime
import os
import queue
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Iterable
from typing import Any, Protocol, TypeVar

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)  # the local test broker lives in tests/broker

from tests.broker.homeorder import Behaviour, HomeOrderServer  # noqa: E402
from tests.broker.local import ACCOUNT, LocalBroker, deployment_settings  # noqa: E402
from tests.broker.quoteserver import QuoteServer  # noqa: E402

# Deployment settings shared by the library and the broker. The identity key
# is read when the package loads, so it is set before the first import.
deployment_settings()

from varnex.core.common import Common  # noqa: E402
from varnex.quote.abroadticks import FTickDataTrade  # noqa: E402
from varnex.quote.equityticks import IndexData, TickData  # noqa: E402
from varnex.quote.hometicks import DTickDataTrade  # noqa: E402
from varnex.trade.abroadticks import (FMatchReply, FOrderObject, FOrderReply, FOrderResponse,  # noqa: E402
                                      FReplaceObject)
from varnex.trade.hometicks import (DMatchReply, DOrderObject, DOrderReply, DOrderResponse,  # noqa: E402
                                    DReplaceObject)
from varnex.varnex import Varnex  # noqa: E402

T = TypeVar("T")
Order = TypeVar("Order", DOrderObject, FOrderObject, contravariant=True)
Change = TypeVar("Change", DReplaceObject, FReplaceObject, contravariant=True)
Reply = TypeVar("Reply", DOrderReply, FOrderReply)
Fill = TypeVar("Fill", DMatchReply, FMatchReply)


class OrderClient(Protocol[Order, Change, Reply, Fill]):
    """What the demo uses of an order client (Homedeal or Abroaddeal)."""
    on_reply: Callable[[Reply | None], object] | None
    on_match: Callable[[Fill], object] | None

    def order(self, obj: Order) -> DOrderResponse | FOrderResponse: ...
    def replace_order(self, obj: Change) -> DOrderResponse | FOrderResponse: ...


def show_catalogues(api: Varnex) -> None:
    products = api.get_domestic_products() or {}
    print(f"{len(products)} domestic products:", ", ".join(f"{k} {v.name}" for k, v in products.items()))
    foreign = api.get_foreign_products() or {}
    print(f"{len(foreign)} foreign products:", ", ".join(foreign))
    print("exchanges:", ", ".join(f"{k} {v.name}" for k, v in (api.get_exchanges() or {}).items()))
    print("accounts:", ", ".join(api.get_accounts() or []))


def show_product_ids() -> None:
    legs = [
        ("TXF future, Dec 2025", ("TXF", "", "202512", "", "", "", 0, 0, "B", "")),
        ("TXO call 17000, Dec 2025", ("TXO", "", "202512", "", "C", "", 17000, 0, "B", "")),
        ("TXO put 9500, Dec 2025", ("TXO", "", "202512", "", "P", "", 9500, 0, "S", "")),
        ("GTO call 245.5, Mar 2026", ("GTO", "", "202603", "", "C", "", 245.5, 0, "B", "")),
        ("TXF spread Dec/Jan", ("TXF", "TXF", "202512", "202601", "", "", 0, 0, "B", "S")),
        ("TXO call+put 17000", ("TXO", "TXO", "202512", "202512", "C", "P", 17000, 17000, "B", "B")),
    ]
    print("product ids from the loaded catalogue:")
    for label, args in legs:
        kind, product_id = Common.get_productid(*args)
        print(f"  {label:<26} kind {kind}  {product_id}")


def show_queries(api: Varnex) -> None:
    r = api.get_domestic_contracts("TXF", "F")
    print("TXF contracts:", r.ok, [c.month for c in r.data or []])
    r = api.get_domestic_contracts("TXO", "O")
    print("TXO contracts:", r.ok, [(c.month, c.cp, c.stikeprice) for c in r.data or []])
    fr = api.get_foreign_contracts("CME", "ES", "F")
    print("CME ES contracts:", fr.ok, [c.monthyear for c in fr.data or []])
    ir = api.get_domestic_product_info("TXF")
    if ir.ok and ir.data:
        info = ir.data[0]
        print(f"TXF information: {info.name}, size {info.contract_size}, margin {info.initial_margin} "
              f"{info.currency}, tick {info.tickvalue}")
    r = api.get_domestic_contracts("TX", "F")
    print("a two-letter symbol is refused:", r.ok, r.error)


def print_streamed(quotes: QuoteServer, records: "queue.Queue[T]", count: int, line: Callable[[T], str]) -> None:
    """Lets the quote server stream for a moment and prints the first `count` records that arrive, `line(record)`
    each."""
    quotes.stream(0.2)
    try:
        for _ in range(count):
            print(line(records.get(timeout=5)))
    finally:
        quotes.stop_stream()


def show_quotes(api: Varnex, quotes: QuoteServer) -> None:
    hf = api.homefeed
    quotes.wait_connection()
    product = "TXFG6"  # TXF, July 2026
    ticks: queue.Queue[DTickDataTrade] = queue.Queue()
    hf.on_tick_data_trade = ticks.put
    print(f"subscribe {product}:", hf.subscribe_trade_bid_offer(product))
    print_streamed(quotes, ticks, 3, lambda t: f"  tick {t.commodityid} at {t.matchtime[:6]}: {t.matchquantity} at "
                                               f"{t.matchprice}, {t.matchtotalqty} traded today")
    print(f"unsubscribe {product}:", hf.unsubscribe_trade_bid_offer(product))
    book = hf.query_tick_data_bid_offer(product)
    if book.ok and book.data is not None:
        b = book.data
        print(f"book of {b.commodityid}: bid {b.bq1} at {b.bp1}, ask {b.sq1} at {b.sp1}")
    start = datetime.datetime.now().replace(second=0, microsecond=0) - datetime.timedelta(minutes=5)
    bars = hf.get_history_bardata("1K", start, start + datetime.timedelta(minutes=3), "1", product, 3)
    print(f"minute bars of {product}:", "ok" if bars.ok else bars.error)
    for bar in bars.data or []:
        print(f"  {bar.date} {bar.time}  open {bar.open}  high {bar.high}  low {bar.low}  close {bar.close}  "
              f"volume {bar.volume}")


def show_foreign_quotes(api: Varnex, quotes: QuoteServer) -> None:
    af = api.abroadfeed
    quotes.wait_connection()
    contract = ("CME", "ES", "202606", "F", "")  # exchange, symbol, month, side, strike (none for futures)
    ticks: queue.Queue[FTickDataTrade] = queue.Queue()
    af.on_tick_data_trade = ticks.put
    print("subscribe CME ES 202606:", af.subscribe(*contract))
    print_streamed(quotes, ticks, 3, lambda t: f"  tick {t.exchage} {t.symbol} {t.ym}: {t.lastvolume} at "
                                               f"{t.lastprice}, {t.total} traded today, at {t.time.strip()}")
    print("subscribed contracts:", [(c.exchage, c.symbol, c.ym) for c in af.get_subscribe() or []])
    print("unsubscribe CME ES 202606:", af.unsubscribe(*contract))
    exchange, symbol, ym, cp, strike = contract
    book = af.query_tick_data_bid(exchange, symbol, ym, strike, cp)
    if book.ok and book.data is not None:
        b = book.data
        print(f"bids of {b.exchage} {b.symbol} {b.ym}: {b.BidDOM1Volume} at {b.BidDOM1Price}, "
              f"{b.BidDOM2Volume} at {b.BidDOM2Price}")
    start = datetime.datetime.now().replace(second=0, microsecond=0) - datetime.timedelta(minutes=5)
    fbars = af.get_history_bardata("1K", start, start + datetime.timedelta(minutes=3), "1", exchange, symbol, ym, cp,
                               strike, 3)
    print(f"minute bars of {exchange} {symbol} {ym}:", "ok" if fbars.ok else fbars.error)
    for fbar in fbars.data or []:
        print(f"  {fbar.date} {fbar.time}  open {fbar.open}  high {fbar.high}  low {fbar.low}  close {fbar.close}  "
              f"volume {fbar.volume}")


def say(text: str) -> None:
    """One whole line, written at once (the order callbacks print from the link's thread)."""
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def show_stock_quotes(api: Varnex, stocks: QuoteServer) -> None:
    ef = api.equityfeed
    stocks.wait_connection()
    seen: queue.Queue[tuple[str, TickData | IndexData]] = queue.Queue()
    ef.on_tick_data = lambda t: seen.put(("listed", t))
    ef.on_otc_tick_data = lambda t: seen.put(("OTC", t))
    ef.on_index_data = lambda i: seen.put(("index", i))
    print("subscribe listed stock 2353:", ef.sub_stock("2353"))
    print("subscribe OTC stock 5608:", ef.sub_otc("5608"))
    print("subscribe index IX0001:", ef.sub_index("IX0001"))
    print("registered:", ef.get_subscribe())

    def stock_line(seen_record: tuple[str, TickData | IndexData]) -> str:
        market, r = seen_record
        if isinstance(r, IndexData):
            return f"  index {r.index_code} at {r.index_time[:6]}: {r.latest_index}"
        return (f"  {market} {r.stock_code} at {r.match_time[:6]}: {r.trade_volume} at {r.trade_price}, "
                f"bid {r.best_bid_price_1} / ask {r.best_ask_price_1}")

    print_streamed(stocks, seen, 6, stock_line)
    base = ef.query_base_data("2353")
    if base.ok and base.data is not None:
        b = base.data
        print(f"basic data of {b.stock_code} {b.product_name.strip()}: reference {b.reference_price}, "
              f"limits {b.lower_limit_price} to {b.upper_limit_price}")
    otc = ef.query_otc_base_data("5608")
    if otc.ok and otc.data is not None:
        print(f"basic data of OTC {otc.data.stock_code} {otc.data.product_name.strip()}: reference "
              f"{otc.data.reference_price}")
    index = ef.query_index_data("IX0001")
    print("index snapshot:", index.data if index.ok else index.error)


class Follower:
    """Prints what the order client delivers, keeps every order record it was handed and lets the demo wait."""

    def __init__(self, client: "OrderClient[Any, Any, Reply, Fill]") -> None:
        self.count = 0
        self.records: list[DOrderReply | FOrderReply] = []
        self.cond = threading.Condition()
        client.on_reply = self.on_reply
        client.on_match = self.on_match

    def on_reply(self, rec: DOrderReply | FOrderReply | None) -> None:
        assert rec is not None  # an order reply always hands its record
        say(f"  on_reply  {rec.orderno or '(no number yet)'} {rec.statuscode} {rec.orderstatus}: price "
            f"{rec.price}, ordered {rec.orderqty}, filled {rec.matchqty}, open {rec.nomatchqty}, "
            f"cut {rec.delqty}")
        self._seen(rec)

    def on_match(self, fill: DMatchReply | FMatchReply) -> None:
        say(f"  on_match  {fill.orderno} filled {fill.matchqty} at {fill.matchprice} ({fill.matchseq})")
        self._seen()

    def _seen(self, rec: DOrderReply | FOrderReply | None = None) -> None:
        with self.cond:
            self.count += 1
            if rec is not None:
                self.records.append(rec)
            self.cond.notify_all()

    def wait(self, count: int, timeout: float = 5.0) -> None:
        with self.cond:
            self.cond.wait_for(lambda: self.count >= count, timeout)


def place(deal: "OrderClient[Order, Any, Any, Any]", order: Order) -> DOrderResponse | FOrderResponse:
    """Places `order` once the order session is open: until then the client refuses with "MSG014" and sends
    nothing."""
    deadline = time.monotonic() + 5
    while True:
        r = deal.order(order)
        if r.errorcode != "MSG014" or time.monotonic() > deadline:
            return r
        time.sleep(0.05)


def order_and_change(deal: "OrderClient[Order, Change, Reply, Fill]", name: str, order: Order,
                     changes: Callable[[str], Iterable[tuple[str, Change, int]]]) -> Follower:
    """Places `order` (`name` labels it) and follows its first three events, then makes each change of
    `changes(orderno)` (label, change, events seen by its end) in turn; the follower."""
    follow = Follower(deal)
    r = place(deal, order)
    say(f"{name}: {r}")
    follow.wait(3)
    rec = follow.records[0]  # the order's own record: every later reply hands the same object
    for label, change, events in changes(str(rec.orderno)):
        r = deal.replace_order(change)
        say(f"{label}: issend {r.issend}, seq {r.seq}")
        follow.wait(events)
    return follow


def show_orders(api: Varnex, orders: HomeOrderServer) -> None:
    deal = api.homedeal
    orders.behaviour = Behaviour(fills=(2,))  # the exchange fills 2 of the order at once
    order = DOrderObject(actno=ACCOUNT, productid="TXFL6", bs="B", ordertype="L", price=18000, orderqty=5,
                         ordercondition="R", opencloseflag="0", note="demo order")
    follow = order_and_change(deal, "order", order, lambda orderno: [
        ("reduce by 1", DReplaceObject(replacetype="5", orderno=orderno, orderqty=1, actno=ACCOUNT, note="cut"), 4),
        ("reprice to 18010", DReplaceObject(replacetype="m", orderno=orderno, price=18010, ordertype="L",
                                            ordercondition="R", actno=ACCOUNT, note="reprice"), 5),
        ("cancel", DReplaceObject(replacetype="4", orderno=orderno, actno=ACCOUNT, note="cancel"), 6),
    ])
    print("on_reply handed the same record all along:", all(rec is follow.records[0] for rec in follow.records))
    q = deal.query_reply(ACCOUNT, 0, "", "", "", "")
    print("order history:", q.ok, [(o.orderno, o.orderstatus, o.price, o.nomatchqty) for o in q.data or []])
    fills = deal.query_match(ACCOUNT, 0, "", "", "", "")
    print("fill history:", fills.ok, [(m.orderno, m.matchqty, m.matchprice) for m in fills.data or []])


def show_foreign_orders(api: Varnex, orders: HomeOrderServer) -> None:
    deal = api.abroaddeal
    orders.behaviour = Behaviour(fills=(1,))  # the exchange fills 1 lot at once
    order = FOrderObject(actno=ACCOUNT, exchange="CME", symbol="ES", maturitymonthyear="202612", putorcall="F",
                         side1="B", bs="B", ordertype="L", price=5000.25, orderqty=3, ordercondition="R",
                         opencloseflag="0", note="foreign order")
    order_and_change(deal, "foreign order", order, lambda orderno: [
        ("reprice to 5001.5", FReplaceObject(replacetype="m", orderno=orderno, price=5001.5, ordertype="L",
                                             ordercondition="R", actno=ACCOUNT, note="reprice"), 4),
        ("cancel", FReplaceObject(replacetype="4", orderno=orderno, actno=ACCOUNT, note="cancel"), 5),
    ])
    q = deal.query_match(ACCOUNT, 0, "", "", "", "")
    print("foreign fill history:", q.ok, [(m.orderno, m.symbol, m.matchqty, m.matchprice) for m in q.data or []])


def show_accounts(api: Varnex) -> None:
    m = api.homeledger.get_margin(ACCOUNT, "TWD")
    if m.error or m.data is None:
        print("domestic margin:", m.ok, m.error)
    else:
        print("domestic margin:", m.ok, f"equity {m.data.ctdab}, initial {m.data.iamt}, "
              f"maintenance {m.data.mamt}, excess {m.data.excess_margin}")
    p = api.homeledger.get_position(ACCOUNT)
    print("domestic positions:", p.ok, [(x.product, x.month, x.ot_qty_b, x.ot_qty_s) for x in p.data or []])
    fm = api.abroadledger.get_margin(ACCOUNT)
    print("foreign margin:", fm.ok, [(x.currency, x.net_value, x.original_margin) for x in fm.data or []])
    fp = api.abroadledger.get_position(ACCOUNT)
    print("foreign positions:", fp.ok, [(x.exchange, x.product_code, x.net_buy, x.net_sell) for x in fp.data or []])
    r = api.homeledger.get_combine("3", ACCOUNT, "TXO", "202607", 22000, "C", "B", 1, "TXO", "202607", 22100,
                                   "C", "S", 1)
    print("combine TXO 22000/22100 calls:", r)


def main() -> int:
    workdir = tempfile.mkdtemp(prefix="varnex-demo-")
    os.chdir(workdir)
    with LocalBroker(workdir) as broker:
        print("local test broker at", broker.url, "with",
              ", ".join(f"its {what} server on port {port}" for what, port in broker.ports().items()))
        api = Varnex()
        api.on_error = lambda text: print("  on_error:", text)
        r = api.login(*broker.login_args())
        print("login:", r)
        if not r.ok:
            return 1
        try:
            print("certificate check requests:", len(broker.api.requests_to("/VA")))
            show_catalogues(api)
            show_product_ids()
            show_queries(api)
            show_quotes(api, broker.quotes)
            show_foreign_quotes(api, broker.foreign_quotes)
            show_stock_quotes(api, broker.stocks)
            show_orders(api, broker.orders)
            show_foreign_orders(api, broker.foreign_orders)
            show_accounts(api)
        finally:
            api.logout()  # the links' threads keep the process alive until then
        print("logged out:", api.login_status_flag is False)

    for name in ("varnex.txt", "homefeed.txt", "abroadfeed.txt", "equityfeed.txt", "homedeal.txt", "abroaddeal.txt",
                 "homeledger.txt"):
        print(f"log {os.path.join(workdir, 'logs', name)}:")
        with open(os.path.join("logs", name), encoding="utf-8") as f:
            for line in f:
                print("  " + line.rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
