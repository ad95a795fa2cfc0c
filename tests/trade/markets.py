"""The two order clients side by side, for the tests of the steps they share
(the order of the refusals, waiting for the session, the throttles): what such
a test needs of each market, and fixtures parametrised over both.

A test module takes the fixtures by importing them: `market` (a Market),
`mserver` (its order server), `mwebapi` (the web API whose login reply points
the client at it), `mdeal` (the logged-in client with its session open) and
`mevents` (a Recorder on it)."""
import dataclasses
import types
from typing import Any, Callable

import pytest

from tests.broker.abroadorder import Behaviour as ForeignBehaviour
from tests.broker.abroadorder import REPLY_FIELDS as FOREIGN_REPLY_FIELDS
from tests.broker.homeorder import Behaviour as HomeBehaviour
from tests.broker.homeorder import HEAD_VIPMSG, build_frame, join_fields
from tests.support import log_lines
from tests.trade.abroaddeal_helpers import FACT, FACT2, FNOORDER, fchange, forder, forders, fwebapi  # noqa: F401
from tests.trade.conftest import ACT, ACT2, NOORDER, Recorder, open_session
from tests.trade.deal_helpers import change, new_order, reply_frame
from varnex.trade.abroaddeal import Abroaddeal
from varnex.trade.homedeal import Homedeal


@dataclasses.dataclass(frozen=True)
class Market:
    name: str                           # the client's attribute on the entry object, its log, its reports
    client: type                        # the client class
    order: Callable[..., Any]           # order(**fields): an order object of the account `act`
    change: Callable[..., Any]          # change(kind, orderno, **fields): a change of the account `act`
    act: str                            # an account that may order
    act2: str                           # a second one
    noorder: str                        # an account that may not order
    server: str                         # the fixture of the order server
    webapi: str                         # the fixture of the web API
    port_key: str                       # the login reply's key of the order server's port
    ack: Callable[..., bytes]           # ack(seq, orderno, note): the server's acknowledgement of a request
    order_report: Callable[[str], str]  # what on_error receives when order() refuses with a text
    behaviour: type                     # the order server's Behaviour
    text_field: str                     # a text field of its order objects besides the note

    def deal(self, api):
        return getattr(api, self.name)

    def log(self, client=None):
        return log_lines(f"{self.name}.txt", client)

    def report(self, text):
        """What on_error receives for the client's report `text`."""
        return f"{self.name}_on_error {text}"

    @property
    def order_class(self):
        return type(self.order()).__name__

    @property
    def change_class(self):
        return type(self.change("4", "X")).__name__


def _home_ack(seq, orderno, note):
    return reply_frame(seq, orderno=orderno, note=note)


def _foreign_ack(seq, orderno, note):
    ack = dict(exectype="0", orderno=orderno, investoracno=FACT, leavesqty="1", orderqty="1", price="1",
               stopprice="0", cumqty="0", befsqty="0", pricebase="0", note=note)
    return build_frame(HEAD_VIPMSG, seq, "310", join_fields(ack.get(n, "") for n in FOREIGN_REPLY_FIELDS))


def _foreign_order_report(text):
    # the foreign client names the call without a dash, and a failed send by its text alone
    return "abroaddeal_on_error " + (text if text.startswith("orderSend ") else "order " + text)


HOME = Market(name="homedeal", client=Homedeal, order=new_order, change=change, act=ACT, act2=ACT2,
              noorder=NOORDER, server="orders", webapi="webapi", port_key="homedeal_default_serverport",
              ack=_home_ack, order_report=lambda text: "homedeal_on_error order - " + text,
              behaviour=HomeBehaviour, text_field="productid")
ABROAD = Market(name="abroaddeal", client=Abroaddeal, order=forder, change=fchange, act=FACT, act2=FACT2,
                noorder=FNOORDER, server="forders", webapi="fwebapi", port_key="abroaddeal_default_serverport",
                ack=_foreign_ack, order_report=_foreign_order_report, behaviour=ForeignBehaviour,
                text_field="maturitymonthyear")
MARKETS = (HOME, ABROAD)


@pytest.fixture(params=MARKETS, ids=lambda m: m.name)
def market(request):
    return request.param


@pytest.fixture
def mserver(request, market):
    return request.getfixturevalue(market.server)


@pytest.fixture
def mwebapi(request, market):
    return request.getfixturevalue(market.webapi)


@pytest.fixture
def mdeal(market, api, mwebapi, cert):
    return open_session(api, mwebapi, cert, client=market.name)


@pytest.fixture
def mevents(mdeal):
    return Recorder(mdeal)


def bare_client(cls, interval=10):
    """A client of class `cls` whose callbacks run without a link: settings and log only.
    Returns it, the list its on_error fills and the list of its on_disonnected calls."""
    h = cls()
    h._usersettings = types.SimpleNamespace(intervalSeconds=interval)
    reports, downs = [], []
    h.on_error = reports.append
    h.on_disonnected = lambda: downs.append(1)
    return h, reports, downs
