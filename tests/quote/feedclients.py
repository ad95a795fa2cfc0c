"""The three quote clients side by side, for the tests of the steps they share
(server choice, snapshot gates): each client's class, its quote server, its
settings and what tells it apart where the shared step answers in its own shape.

A test module takes the fixtures by importing them: `client` (a QuoteClient),
`qserver` (its quote server), `qharness` (a Harness of the client on it) and
`qfeed` (the started client)."""
import dataclasses
from typing import Any, Callable

import pytest

from tests.broker import abroadquote, equityquote, homequote
from tests.quote.feedhelpers import Harness, abroad_settings, equity_settings, settings
from varnex.product.abroadline import Abroadlines
from varnex.quote.abroadfeed import Abroadfeed
from varnex.quote.equityfeed import Equityfeed
from varnex.quote.homefeed import Homefeed

ES = abroadquote.Contract("CME", "ES", "202603")


@dataclasses.dataclass(frozen=True)
class QuoteClient:
    name: str                                   # the prefix of its settings' keys, and its log's name
    cls: type
    server_class: type                          # its quote server in the local test broker
    settings: Callable[..., Any]                # settings(**overrides): what it reads of the session settings
    callback: str                               # a real-time callback
    push: Callable[[Any], None]                 # push(server): a real-time frame that reaches `callback`
    query: Callable[[Any], Any]                 # query(feed): a snapshot query
    server_refused: Any                         # what set_sever_by_name returns for an unknown name
    server_moved: Any                           # and for a known one
    server_disabled: Any                        # and when the client may not operate
    logs_refused_choice: bool                   # whether that refused call is logged
    error_label: str                            # the head of a link failure's report
    error_logged_first: bool                    # a link failure is logged before it is reported

    def harness(self, server, **overrides):
        return Harness(server, self.cls, self.settings, self.name, **overrides)


CLIENTS = {c.name: c for c in (
    QuoteClient("homefeed", Homefeed, homequote.HomeQuoteServer, settings, "on_tick_data_trade",
                lambda srv: srv.push(["21" + "@".join(homequote.sample_fields("20", "TXFG5"))]),
                lambda feed: feed.query_tick_data_trade("TXFG5"),
                server_refused=(False, "查無主機"), server_moved=(True, ""),
                server_disabled=(False, "不允許操作!"), logs_refused_choice=False,
                error_label="wirelink_on_connected -Exception ", error_logged_first=False),
    QuoteClient("abroadfeed", Abroadfeed, abroadquote.AbroadQuoteServer, abroad_settings, "on_tick_data_trade",
                lambda srv: srv.push([abroadquote.package(ES, [abroadquote.item(
                    "P1", abroadquote.sample_values("P1"))])]),
                lambda feed: feed.query_tick_data_trade(ES.exchange, ES.symbol, ES.ym, ES.strike, ES.cp),
                server_refused=False, server_moved=True, server_disabled=None, logs_refused_choice=True,
                error_label="wirelink_on_message -Exception ", error_logged_first=True),
    QuoteClient("equityfeed", Equityfeed, equityquote.EquityQuoteServer, equity_settings, "on_tick_data",
                lambda srv: srv.push([equityquote.part(6, equityquote.sample_fields(0x06, "2330"))]),
                lambda feed: feed.query_tick_data("2330"),
                server_refused=False, server_moved=True, server_disabled=None, logs_refused_choice=True,
                error_label="wirelink_on_message -Exception ", error_logged_first=False),
)}


@pytest.fixture
def catalogue():
    """The foreign catalogue holds the contract of the foreign client's query."""
    saved = Abroadlines.Abroadlines
    Abroadlines.Abroadlines = {"CME|ES": None}
    yield
    Abroadlines.Abroadlines = saved


@pytest.fixture(params=list(CLIENTS.values()), ids=list(CLIENTS))
def client(request):
    return request.param


@pytest.fixture
def qserver(client):
    with client.server_class() as server:
        yield server


@pytest.fixture
def qharness(workdir, client, qserver):
    h = client.harness(qserver)
    yield h
    h.close()


@pytest.fixture
def qfeed(qharness):
    return qharness.start()
