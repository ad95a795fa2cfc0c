"""Every answer binds to the request that caused it, in both markets: a
begin-sequence that the order server gives again does not hand out the
numbers of the lost session's requests a second time, and an order that a
working-order reload filed before its acknowledgement keeps one record, the
one the caller holds."""
import dataclasses
from typing import Callable

import pytest

from tests.broker.abroadorder import AbroadOrderServer
from tests.broker.homeorder import Behaviour, HomeOrderServer

from tests.trade.abroaddeal_helpers import FACCOUNTS, fchange, foreign_reply, forder
from tests.trade.conftest import ACCOUNTS, CERT_PASSWORD, COMPANY, PASSWORD, USER, Recorder, broker_webapi, login_reply
from tests.trade.conftest import wait_until
from tests.trade.deal_helpers import change, new_order


@dataclasses.dataclass
class Market:
    server_class: type
    accounts: list
    login_reply: Callable
    client: str              # the entry object's attribute
    server_attr: str         # the web API's attribute that serves the histories from the order server
    order: Callable          # builds the caller's order object
    change: Callable         # builds the caller's change object


MARKETS = {
    "home": Market(HomeOrderServer, ACCOUNTS, login_reply, "homedeal", "order_server", new_order, change),
    "abroad": Market(AbroadOrderServer, FACCOUNTS, foreign_reply, "abroaddeal", "abroad_order_server", forder,
                     fchange),
}


@dataclasses.dataclass
class Session:
    market: Market
    server: object
    deal: object
    events: Recorder


@pytest.fixture(params=sorted(MARKETS))
def session(request, api, pki, cert):
    """A logged-in order client of the market whose server gives every session the same begin-sequence."""
    m = MARKETS[request.param]
    with m.server_class(users=(USER,), accounts={a: COMPANY for a, _ in m.accounts}, begins=("AGmb8",)) as server:
        with broker_webapi(pki, m.login_reply(server)) as webapi:
            setattr(webapi, m.server_attr, server)
            r = api.login(webapi.url, USER, PASSWORD, cert, CERT_PASSWORD)
            assert r.ok, r
            deal = getattr(api, m.client)
            wait_until(lambda: deal._session_open)
            yield Session(m, server, deal, Recorder(deal))
            api.logout()


def test_a_begin_sequence_given_again_leaves_the_lost_sessions_numbers_to_their_requests(session):
    server, deal, events, place = session.server, session.deal, session.events, session.market.order
    book = deal._replylogic
    server.behaviour = Behaviour(acknowledge=False)
    lost = deal.order(place(orderqty=2, price=100, note="lost"))
    server.wait_for(lambda: len(server.orders) == 1)
    (old,) = server.orders.values()
    for s in list(server.sessions):
        server.drop(s)
    wait_until(lambda: not deal._session_open)
    deal._connect()  # at once, rather than after the link's 5-second wait
    wait_until(lambda: deal._session_open)
    assert [s.begin for s in server.sessions] == ["AGmb8", "AGmb8"]

    new = deal.order(place(orderqty=7, price=200, note="new"))
    assert new.issend and new.seq.startswith("AGmb8") and new.seq != lost.seq
    server.wait_for(lambda: len(server.orders) == 2)
    mine = book._SeqData[new.seq]
    # The lost session's order is answered late, on the new session.
    server.acknowledge(old, old.seq)
    server.fill(old.orderno, 1)
    got = events.wait(3)
    before = book._SeqData[lost.seq]
    assert [k for k, _ in got] == ["reply", "reply", "match"]
    assert all(rec is before for k, rec in got if k == "reply")
    assert (before.orderno, before.orderqty, before.matchqty, before.note) == (old.orderno, 2, 1, "lost")
    # The new order's record shows its own request only.
    assert (mine.orderno, mine.orderqty, mine.price, mine.matchqty, mine.note, mine.statuscode) == (
        "", 7, 200, 0, "new", "STAR")
    assert book._ordernoData[old.orderno] is before


def test_an_order_reloaded_before_its_acknowledgement_reaches_its_final_state_on_the_callers_record(session):
    """The reload files the order's history row; a fill naming no request
    reaches that row before the acknowledgement finds the request by its
    number: from then on the caller's record is the order's only one."""
    server, deal, events, m = session.server, session.deal, session.events, session.market
    book = deal._replylogic
    server.behaviour = Behaviour(acknowledge=False)
    r = deal.order(m.order(orderqty=3, note="own"))
    server.wait_for(lambda: server.orders)
    (o,) = server.orders.values()
    assert deal.reload_working_orders() == 1
    rec = book._SeqData[r.seq]
    row = book._ordernoData[o.orderno]
    assert row is not rec

    server.fill(o.orderno, 1, header_seq="")
    server.acknowledge(o, o.seq)
    server.fill(o.orderno, 1)
    got = events.wait(5)
    assert [k for k, _ in got] == ["reply", "match", "reply", "reply", "match"]
    assert got[0][1] is row and got[2][1] is rec and got[3][1] is rec
    fills = [f for k, f in got if k == "match"]
    assert [f.matchqty for f in fills] == [1, 1]
    assert (rec.orderno, rec.orderqty, rec.matchqty, rec.nomatchqty, rec.delqty, rec.note) == (
        o.orderno, 3, 2, 1, 0, "own")
    assert (rec.statuscode, rec.orderstatus) == ("0003", "部份成交")
    assert book._ordernoData[o.orderno] is rec
    assert all(v is not row for v in book._NetWorkIdTable.values())
    # A cancel finds the caller's record by the order number.
    assert deal.replace_order(m.change("4", o.orderno)).issend
    assert events.wait(6)[5][1] is rec
    assert (rec.nomatchqty, rec.matchqty, rec.delqty) == (0, 2, 1)
