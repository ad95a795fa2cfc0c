"""What a script's type checker sees of the library: the results of the main
calls and the signatures of the callback slots. Type-checked with
`mypy --strict` (scripts/test, tests/tooling/test_stubs.py), never run: every
call below stands for its type only."""
from collections.abc import Callable
from datetime import datetime
from types import TracebackType
from typing import assert_type

from varnex.account.abroadticks import FMargin, FMarginResponse, FPositionResponse
from varnex.account.hometicks import (DMargin, DMarginResponse, DPosition, DPositionResponse,
                                      DUnliquidationResponse, Response)
from varnex.core.wireformat import Server
from varnex.product.abroadline import Abroadline
from varnex.product.homeline import Homeline
from varnex.quote.abroadticks import (BarDataResponse as FBarDataResponse, FContract, FTickDataTrade,
                                      FTickDataTradeResponse)
from varnex.quote.equityticks import TickData, TickDataResponse
from varnex.quote.hometicks import (BarData, BarDataResponse, DIndexData, DTickDataBidOffer, DTickDataTrade,
                                    DTickDataTradeResponse)
from varnex.trade.abroadticks import FMatchReply, FOrderObject, FOrderReply, FOrderResponse
from varnex.trade.hometicks import (DMatchReply, DOrderObject, DOrderReply, DOrderResponse, DQueryMatchResponse,
                                    DQueryReplyResponse, DReplaceObject)
from varnex.varnex import HomeseriesResponse, LoginResponse, Varnex

Slot = Callable[[str], object] | None
# on_error of the clients that hand a raising callback's failure itself to it
# (the foreign ones and the stock quote client); the others pass its text
FailureSlot = Callable[[str | Exception], object] | None
Event = Callable[[], object] | None
FieldValue = str | int | float | bool | None


def session(api: Varnex, start: datetime, end: datetime) -> None:
    # login and the catalogues
    r = api.login("https://broker", "user", "password", "cert.pfx", "pin")
    assert_type(r, LoginResponse)
    assert_type(r.ok, bool)
    assert_type(r.error, str)
    assert_type(api.on_error, Slot)
    assert_type(api.homedeal_on_error("text"), None)
    assert_type(api.get_accounts(), list[str] | None)
    assert_type(api.get_domestic_products(), dict[str, Homeline] | None)
    assert_type(api.get_foreign_products(), dict[str, Abroadline] | None)
    assert_type(api.get_domestic_contracts("TXF", "F"), HomeseriesResponse)
    products = api.get_domestic_products()
    if products is not None:
        assert_type(products["TXF"].contract_size, float)
    contracts = api.get_domestic_contracts("TXO", "O").data
    if contracts:
        assert_type(contracts[0].cp, str | None)
    assert_type(api.logout(), None)

    # domestic quotes
    feed = api.homefeed
    assert_type(feed.subscribe_trade_bid_offer("TXFL5"), tuple[bool, str])
    assert_type(feed.on_tick_data_trade, Callable[[DTickDataTrade], object] | None)
    assert_type(feed.on_tick_data_bid_offer, Callable[[DTickDataBidOffer], object] | None)
    assert_type(feed.on_index_data, Callable[[DIndexData], object] | None)
    assert_type(feed.on_error, Slot)
    assert_type(feed.on_disonnected, Event)
    snap = feed.query_tick_data_trade("TXFL5")
    assert_type(snap, DTickDataTradeResponse)
    assert_type(snap.data, DTickDataTrade | None)
    assert_type(feed.get_subscribe_trade_bid_offer(), list[str])
    bars = feed.get_history_bardata("1", start, end, "1", "TXFL5", 10)
    assert_type(bars, BarDataResponse)
    assert_type(bars.data, list[BarData] | None)
    assert_type(feed.get_server_list(), dict[str, Server] | tuple[bool, str])

    def on_trade(t: DTickDataTrade) -> None:
        assert_type(t.matchprice, float)
        assert_type(t.matchqtydata, list[int])
    feed.on_tick_data_trade = on_trade
    feed.on_tick_data_trade = None

    # foreign and stock quotes
    ffeed = api.abroadfeed
    assert_type(ffeed.subscribe("CME", "ES", "202612", "F", ""), tuple[bool, str])
    assert_type(ffeed.on_tick_data_trade, Callable[[FTickDataTrade], object] | None)
    assert_type(ffeed.on_error, FailureSlot)
    assert_type(ffeed.query_tick_data_trade("CME", "ES", "202612", "", "F"), FTickDataTradeResponse)
    assert_type(ffeed.get_subscribe(), list[FContract] | None)
    assert_type(ffeed.get_history_bardata("D", start, end, "1", "CME", "ES", "202612", "F", "", 5),
                FBarDataResponse)
    efeed = api.equityfeed
    assert_type(efeed.sub_stock("2330"), tuple[bool, str])
    assert_type(efeed.on_tick_data, Callable[[TickData], object] | None)
    assert_type(efeed.on_error, FailureSlot)
    assert_type(efeed.query_tick_data("2330"), TickDataResponse)

    # orders
    deal = api.homedeal
    sent = deal.order(DOrderObject(actno="1234567", productid="TXFL5", bs="B", ordertype="L", price=17000.0,
                                   orderqty=1, ordercondition="R", opencloseflag="0"))
    assert_type(sent, DOrderResponse)
    assert_type(sent.issend, bool)
    assert_type(sent.errorcode, str)
    assert_type(deal.replace_order(DReplaceObject(replacetype="4", orderno="A0001", actno="1234567")),
                DOrderResponse)
    assert_type(deal.on_reply, Callable[[DOrderReply | None], object] | None)
    assert_type(deal.on_match, Callable[[DMatchReply], object] | None)
    assert_type(deal.on_error, Slot)
    replies = deal.query_reply("1234567", 0, "", "", "", "")
    assert_type(replies, DQueryReplyResponse)
    assert_type(replies.data, list[DOrderReply] | None)
    assert_type(replies.error, str | Exception)
    assert_type(deal.query_match("1234567", 0, "", "", "", ""), DQueryMatchResponse)
    assert_type(deal.reload_working_orders(), int)

    def on_reply(rec: DOrderReply | None) -> None:
        if rec is not None:
            assert_type(rec.orderno, FieldValue)
    deal.on_reply = on_reply

    fdeal = api.abroaddeal
    assert_type(fdeal.order(FOrderObject(actno="1234567", exchange="CME", symbol="ES")), FOrderResponse)
    assert_type(fdeal.on_reply, Callable[[FOrderReply | None], object] | None)
    assert_type(fdeal.on_match, Callable[[FMatchReply], object] | None)
    assert_type(fdeal.on_error, FailureSlot)

    # a callback for those takes the failure too; the entry object's relays take anything
    def on_failure(error: str | Exception) -> None:
        if isinstance(error, Exception):
            assert_type(error.__traceback__, TracebackType | None)
    def on_text(text: str) -> None: ...
    ffeed.on_error = on_failure
    efeed.on_error = on_failure
    fdeal.on_error = on_failure
    ffeed.on_error = on_text  # type: ignore[assignment]
    efeed.on_error = on_text  # type: ignore[assignment]
    fdeal.on_error = on_text  # type: ignore[assignment]
    fdeal.on_error = api.abroaddeal_on_error
    ffeed.on_error = api.abroadfeed_on_error
    efeed.on_error = api.equityfeed_on_error
    deal.on_error = on_failure
    deal.on_error = api.homedeal_on_error

    # account queries
    margin = api.homeledger.get_margin("1234567", "TWD")
    assert_type(margin, DMarginResponse)
    assert_type(margin.data, DMargin | None)
    assert_type(margin.error, str | Exception)
    positions = api.homeledger.get_position("1234567")
    assert_type(positions, DPositionResponse)
    assert_type(positions.data, list[DPosition] | None)
    assert_type(api.homeledger.get_unliquidation("1234567"), DUnliquidationResponse)
    assert_type(api.homeledger.get_combine("3", "1234567", "TXO", "202612", 22000, "C", "B", 1,
                                           "TXO", "202612", 22100, "C", "S", 1), Response)
    assert_type(api.homeledger.get_net("1234567"), Response)
    assert_type(api.homeledger.on_disconnected, Event)

    # get_margin passes the text to on_error as error=...: a callback set there names its parameter so
    def by_name(error: str) -> None: ...
    def by_position(text: str) -> None: ...
    api.homeledger.on_error = by_name
    api.homeledger.on_error = api.homeledger_on_error
    api.homeledger.on_error = by_position  # type: ignore[assignment]
    api.abroadledger.on_error = by_position
    fmargin = api.abroadledger.get_margin("1234567")
    assert_type(fmargin, FMarginResponse)
    assert_type(fmargin.data, list[FMargin] | None)
    assert_type(api.abroadledger.get_position("1234567"), FPositionResponse)
