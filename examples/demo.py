"""A short varnex session against the local test broker.

Starts the broker's web API (with its chart-bar route), its domestic quote
server and its domestic order server on loopback ports chosen at run time,
makes a customer certificate, logs in (with the certificate check), shows the
loaded catalogues, forms a few product ids from them, asks for contracts and
product information, subscribes to a product and prints a few live ticks,
asks one snapshot and a few chart bars, does the same for a foreign
contract on the broker's foreign quote server and its "/Bar_fmarket" route,
places a signed domestic order and
follows its replies and fills, reduces, reprices and cancels it, reads the
order and fill histories, places, reprices and cancels a signed foreign
order on the foreign order server, reads the margin and positions of both markets,
asks for a combination, and logs out. Everything runs in a temporary
directory; the session's logs are printed at the end.
"""
import datetime
import os
import queue
import secrets
import string
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)  # the local test broker lives in tests/broker

# Deployment settings shared by the library and the broker. The identity key
# is read when the package loads, so it is set before the first import.
_ALPHABET = string.ascii_letters + string.digits
os.environ.setdefault("VARNEX_AES_KEY", "".join(secrets.choice(_ALPHABET) for _ in range(11)))
os.environ.setdefault("VARNEX_LOGIN_SIGN_SUFFIX", "".join(secrets.choice(_ALPHABET) for _ in range(15)))

from tests.broker import AccountService, TestPKI, WebApi  # noqa: E402
from tests.broker.abroadorder import AbroadOrderServer  # noqa: E402
from tests.broker.abroadquote import AbroadQuoteServer  # noqa: E402
from tests.broker.barservice import FMARKET_ROUTE, BarService  # noqa: E402
from tests.broker.homeorder import Behaviour, HomeOrderServer  # noqa: E402
from tests.broker.equityquote import EquityQuoteServer  # noqa: E402
from tests.broker.homequote import HomeQuoteServer  # noqa: E402

from varnex.core.common import Common  # noqa: E402
from varnex.trade.abroadticks import FOrderObject, FReplaceObject  # noqa: E402
from varnex.trade.hometicks import DOrderObject, DReplaceObject  # noqa: E402
from varnex.varnex import Varnex  # noqa: E402

USER, SIGNID = "demo", "A123456789"
ACCOUNT, COMPANY = "1234567", "F001000"


def show_catalogues(api):
    products = api.get_domestic_products()
    print(f"{len(products)} domestic products:", ", ".join(f"{k} {v.name}" for k, v in products.items()))
    foreign = api.get_foreign_products()
    print(f"{len(foreign)} foreign products:", ", ".join(foreign))
    print("exchanges:", ", ".join(f"{k} {v.name}" for k, v in api.get_exchanges().items()))
    print("accounts:", ", ".join(api.get_accounts()))


def show_product_ids():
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


def show_queries(api):
    r = api.get_domestic_contracts("TXF", "F")
    print("TXF contracts:", r.ok, [c.month for c in r.data or []])
    r = api.get_domestic_contracts("TXO", "O")
    print("TXO contracts:", r.ok, [(c.month, c.cp, c.stikeprice) for c in r.data or []])
    r = api.get_foreign_contracts("CME", "ES", "F")
    print("CME ES contracts:", r.ok, [c.monthyear for c in r.data or []])
    r = api.get_domestic_product_info("TXF")
    if r.ok:
        info = r.data[0]
        print(f"TXF information: {info.name}, size {info.contract_size}, margin {info.initial_margin} "
              f"{info.currency}, tick {info.tickvalue}")
    r = api.get_domestic_contracts("TX", "F")
    print("a two-letter symbol is refused:", r.ok, r.error)


def print_streamed(quotes, records: queue.Queue, count: int, line) -> None:
    """Lets the quote server stream for a moment and prints the first `count` records that arrive, `line(record)`
    each."""
    quotes.stream(0.2)
    try:
        for _ in range(count):
            print(line(records.get(timeout=5)))
    finally:
        quotes.stop_stream()


def show_quotes(api, quotes):
    hf = api.homefeed
    quotes.wait_connection()
    product = "TXFG6"  # TXF, July 2026
    ticks: queue.Queue = queue.Queue()
    hf.on_tick_data_trade = ticks.put
    print(f"subscribe {product}:", hf.subscribe_trade_bid_offer(product))
    print_streamed(quotes, ticks, 3, lambda t: f"  tick {t.commodityid} at {t.matchtime[:6]}: {t.matchquantity} at "
                                               f"{t.matchprice}, {t.matchtotalqty} traded today")
    print(f"unsubscribe {product}:", hf.unsubscribe_trade_bid_offer(product))
    r = hf.query_tick_data_bid_offer(product)
    if r.ok:
        b = r.data
        print(f"book of {b.commodityid}: bid {b.bq1} at {b.bp1}, ask {b.sq1} at {b.sp1}")
    start = datetime.datetime.now().replace(second=0, microsecond=0) - datetime.timedelta(minutes=5)
    r = hf.get_history_bardata("1K", start, start + datetime.timedelta(minutes=3), "1", product, 3)
    print(f"minute bars of {product}:", "ok" if r.ok else r.error)
    for b in r.data or []:
        print(f"  {b.date} {b.time}  open {b.open}  high {b.high}  low {b.low}  close {b.close}  volume {b.volume}")


def show_foreign_quotes(api, quotes):
    af = api.abroadfeed
    quotes.wait_connection()
    contract = ("CME", "ES", "202606", "F", "")  # exchange, symbol, month, side, strike (none for futures)
    ticks: queue.Queue = queue.Queue()
    af.on_tick_data_trade = ticks.put
    print("subscribe CME ES 202606:", af.subscribe(*contract))
    print_streamed(quotes, ticks, 3, lambda t: f"  tick {t.exchage} {t.symbol} {t.ym}: {t.lastvolume} at "
                                               f"{t.lastprice}, {t.total} traded today, at {t.time.strip()}")
    print("subscribed contracts:", [(c.exchage, c.symbol, c.ym) for c in af.get_subscribe()])
    print("unsubscribe CME ES 202606:", af.unsubscribe(*contract))
    exchange, symbol, ym, cp, strike = contract
    r = af.query_tick_data_bid(exchange, symbol, ym, strike, cp)
    if r.ok:
        b = r.data
        print(f"bids of {b.exchage} {b.symbol} {b.ym}: {b.BidDOM1Volume} at {b.BidDOM1Price}, "
              f"{b.BidDOM2Volume} at {b.BidDOM2Price}")
    start = datetime.datetime.now().replace(second=0, microsecond=0) - datetime.timedelta(minutes=5)
    r = af.get_history_bardata("1K", start, start + datetime.timedelta(minutes=3), "1", exchange, symbol, ym, cp,
                               strike, 3)
    print(f"minute bars of {exchange} {symbol} {ym}:", "ok" if r.ok else r.error)
    for b in r.data or []:
        print(f"  {b.date} {b.time}  open {b.open}  high {b.high}  low {b.low}  close {b.close}  volume {b.volume}")


def say(text):
    """One whole line, written at once (the order callbacks print from the link's thread)."""
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def show_stock_quotes(api, stocks):
    ef = api.equityfeed
    stocks.wait_connection()
    seen: queue.Queue = queue.Queue()
    ef.on_tick_data = lambda t: seen.put(("listed", t))
    ef.on_otc_tick_data = lambda t: seen.put(("OTC", t))
    ef.on_index_data = lambda i: seen.put(("index", i))
    print("subscribe listed stock 2353:", ef.sub_stock("2353"))
    print("subscribe OTC stock 5608:", ef.sub_otc("5608"))
    print("subscribe index IX0001:", ef.sub_index("IX0001"))
    print("registered:", ef.get_subscribe())

    def stock_line(seen_record) -> str:
        market, r = seen_record
        if market == "index":
            return f"  index {r.index_code} at {r.index_time[:6]}: {r.latest_index}"
        return (f"  {market} {r.stock_code} at {r.match_time[:6]}: {r.trade_volume} at {r.trade_price}, "
                f"bid {r.best_bid_price_1} / ask {r.best_ask_price_1}")

    print_streamed(stocks, seen, 6, stock_line)
    r = ef.query_base_data("2353")
    if r.ok:
        b = r.data
        print(f"basic data of {b.stock_code} {b.product_name.strip()}: reference {b.reference_price}, "
              f"limits {b.lower_limit_price} to {b.upper_limit_price}")
    r = ef.query_otc_base_data("5608")
    if r.ok:
        print(f"basic data of OTC {r.data.stock_code} {r.data.product_name.strip()}: reference "
              f"{r.data.reference_price}")
    r = ef.query_index_data("IX0001")
    print("index snapshot:", r.data if r.ok else r.error)


class Follower:
    """Prints what the order client delivers and lets the demo wait for it."""

    def __init__(self, client):
        self.count = 0
        self.cond = threading.Condition()
        client.on_reply = self.on_reply
        client.on_match = self.on_match

    def on_reply(self, rec):
        say(f"  on_reply  {rec.orderno or '(no number yet)'} {rec.statuscode} {rec.orderstatus}: price "
            f"{rec.price}, ordered {rec.orderqty}, filled {rec.matchqty}, open {rec.nomatchqty}, "
            f"cut {rec.delqty}")
        self._seen()

    def on_match(self, fill):
        say(f"  on_match  {fill.orderno} filled {fill.matchqty} at {fill.matchprice} ({fill.matchseq})")
        self._seen()

    def _seen(self):
        with self.cond:
            self.count += 1
            self.cond.notify_all()

    def wait(self, count, timeout=5.0):
        with self.cond:
            self.cond.wait_for(lambda: self.count >= count, timeout)


def order_and_change(deal, name, order, changes):
    """Waits for the order session, places `order` (`name` labels it) and follows its first three events, then
    makes each change of `changes(orderno)` (label, change, events seen by its end) in turn; the order's record."""
    deadline = time.monotonic() + 5
    while not deal._session_open and time.monotonic() < deadline:
        time.sleep(0.01)
    follow = Follower(deal)
    r = deal.order(order)
    say(f"{name}: {r}")
    follow.wait(3)
    rec = deal._replylogic._SeqData[r.seq]
    for label, change, events in changes(rec.orderno):
        r = deal.replace_order(change)
        say(f"{label}: issend {r.issend}, seq {r.seq}")
        follow.wait(events)
    return rec


def show_orders(api, orders):
    deal = api.homedeal
    orders.behaviour = Behaviour(fills=(2,))  # the exchange fills 2 of the order at once
    order = DOrderObject(actno=ACCOUNT, productid="TXFL6", bs="B", ordertype="L", price=18000, orderqty=5,
                         ordercondition="R", opencloseflag="0", note="demo order")
    rec = order_and_change(deal, "order", order, lambda orderno: [
        ("reduce by 1", DReplaceObject(replacetype="5", orderno=orderno, orderqty=1, actno=ACCOUNT, note="cut"), 4),
        ("reprice to 18010", DReplaceObject(replacetype="m", orderno=orderno, price=18010, ordertype="L",
                                            ordercondition="R", actno=ACCOUNT, note="reprice"), 5),
        ("cancel", DReplaceObject(replacetype="4", orderno=orderno, actno=ACCOUNT, note="cancel"), 6),
    ])
    print("the same record all along:", deal._replylogic._ordernoData[rec.orderno] is rec)
    q = deal.query_reply(ACCOUNT, 0, "", "", "", "")
    print("order history:", q.ok, [(o.orderno, o.orderstatus, o.price, o.nomatchqty) for o in q.data or []])
    q = deal.query_match(ACCOUNT, 0, "", "", "", "")
    print("fill history:", q.ok, [(m.orderno, m.matchqty, m.matchprice) for m in q.data or []])


def show_foreign_orders(api, orders):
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


def show_accounts(api):
    m = api.homeledger.get_margin(ACCOUNT, "TWD")
    print("domestic margin:", m.ok, m.error or f"equity {m.data.ctdab}, initial {m.data.iamt}, "
          f"maintenance {m.data.mamt}, excess {m.data.excess_margin}")
    p = api.homeledger.get_position(ACCOUNT)
    print("domestic positions:", p.ok, [(x.product, x.month, x.ot_qty_b, x.ot_qty_s) for x in p.data or []])
    m = api.abroadledger.get_margin(ACCOUNT)
    print("foreign margin:", m.ok, [(x.currency, x.net_value, x.original_margin) for x in m.data or []])
    p = api.abroadledger.get_position(ACCOUNT)
    print("foreign positions:", p.ok, [(x.exchange, x.product_code, x.net_buy, x.net_sell) for x in p.data or []])
    r = api.homeledger.get_combine("3", ACCOUNT, "TXO", "202607", 22000, "C", "B", 1, "TXO", "202607", 22100,
                                   "C", "S", 1)
    print("combine TXO 22000/22100 calls:", r)


def main():
    workdir = tempfile.mkdtemp(prefix="varnex-demo-")
    os.chdir(workdir)
    pki = TestPKI(os.path.join(workdir, "pki"))
    password, cert_password = secrets.token_urlsafe(12), secrets.token_urlsafe(12)
    cert = pki.issue(SIGNID, cert_password, os.path.join(workdir, "demo.pfx"))

    bars = BarService(token=secrets.token_urlsafe(12))
    foreign_bars = BarService(token=bars.token, route=FMARKET_ROUTE)
    with WebApi(aes_key=os.environ["VARNEX_AES_KEY"], sign_suffix=os.environ["VARNEX_LOGIN_SIGN_SUFFIX"],
                pki=pki) as broker, HomeQuoteServer() as quotes, AbroadQuoteServer() as foreign_quotes, \
            EquityQuoteServer() as stocks, \
            HomeOrderServer(users=(USER,), accounts={ACCOUNT: COMPANY}) as orders, \
            AbroadOrderServer(users=(USER,), accounts={ACCOUNT: COMPANY}, begins=("FQmb3",)) as foreign:
        bars.mount(broker)
        foreign_bars.mount(broker)
        AccountService(accounts=(ACCOUNT,)).mount(broker)
        broker.order_server = orders
        broker.abroad_order_server = foreign
        broker.add_user(USER, password, signid=SIGNID, checkmode="1", homefeed_default_serverip="127.0.0.1",
                        homefeed_default_serverport=quotes.port, technical_analysis_token=bars.token,
                        abroadfeed_default_serverip="127.0.0.1", abroadfeed_default_serverport=foreign_quotes.port,
                        equityfeed_default_serverip="127.0.0.1", equityfeed_default_serverport=stocks.port,
                        homedeal_default_serverip="127.0.0.1", homedeal_default_serverport=orders.port,
                        abroaddeal_default_serverip="127.0.0.1", abroaddeal_default_serverport=foreign.port,
                        accounts=[{"company": COMPANY, "actno": ACCOUNT, "signid": SIGNID, "alloworder": True,
                                   "groupno": "G1"}])
        print("local test broker at", broker.url, "with its domestic quote server on port", quotes.port,
              "its foreign quote server on port", foreign_quotes.port, "its stock quote server on port",
              stocks.port, "its domestic order server on port", orders.port,
              "and its foreign order server on port", foreign.port)

        api = Varnex()
        api.on_error = lambda text: print("  on_error:", text)
        r = api.login(broker.url, USER, password, cert, cert_password)
        print("login:", r)
        if not r.ok:
            return 1
        print("certificate check requests:", len(broker.requests_to("/VA")))
        show_catalogues(api)
        show_product_ids()
        show_queries(api)
        show_quotes(api, quotes)
        show_foreign_quotes(api, foreign_quotes)
        show_stock_quotes(api, stocks)
        show_orders(api, orders)
        show_foreign_orders(api, foreign)
        show_accounts(api)
        api.logout()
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
