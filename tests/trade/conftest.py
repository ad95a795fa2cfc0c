"""Fixtures of the order client tests: the local test broker (web API with
the order and fill history routes, domestic order server), a customer
certificate, and a logged-in session whose order client has opened its
order session."""
import contextlib
import os
import threading

import pytest

from tests.broker import WebApi
from tests.broker.homeorder import HomeOrderServer
from tests.support import CERT_PASSWORD, SIGNID, WAIT, wait_until  # noqa: F401 (the trade tests take them from here)

USER, PASSWORD = "u1", "pw-1"
COMPANY = "F001000"
# Two accounts that may order and one that may not, in the login reply's order.
ACCOUNTS = [("1234567", True), ("5550001", True), ("7654321", False)]
ACT, ACT2, NOORDER = (a for a, _ in ACCOUNTS)


@pytest.fixture(autouse=True)
def workdir(workdir):
    return workdir  # every test in a directory of its own: logs go to <cwd>/logs


@pytest.fixture
def orders():
    # a new begin-sequence for every session, as the exchange gives them
    begins = ("AGmb8", "BHnc9", "CJpd7", "DKqe6", "ELrf5")
    with HomeOrderServer(users=(USER,), accounts={a: COMPANY for a, _ in ACCOUNTS}, begins=begins) as server:
        yield server


def login_reply(orders, **overrides):
    reply = dict(
        homedeal_default_serverip="127.0.0.1", homedeal_default_serverport=orders.port,
        homedeal_limit_counts=0, api_intervalseconds=10,
        homedeal_server_list=[{"name": "main", "ip": "127.0.0.1", "port": orders.port}],
        accounts=[{"company": COMPANY, "actno": a, "signid": SIGNID, "alloworder": ok, "groupno": "G"}
                  for a, ok in ACCOUNTS])
    reply.update(overrides)
    return reply


@contextlib.contextmanager
def broker_webapi(pki, reply):
    """The local test broker's web API with the test user, whose login reply is `reply`."""
    from varnex.core import crypto
    with WebApi(aes_key=crypto._DEFAULT_AES_KEY, sign_suffix=os.environ["VARNEX_LOGIN_SIGN_SUFFIX"],
                pki=pki) as api:
        api.add_user(USER, PASSWORD, signid=SIGNID, **reply)
        yield api


@pytest.fixture
def webapi(pki, orders):
    with broker_webapi(pki, login_reply(orders)) as api:
        api.order_server = orders
        yield api


class Recorder:
    """Collects what the order client delivers: ("reply", record) and ("match", record)."""

    def __init__(self, client):
        self.events = []
        self.cond = threading.Condition()
        client.on_reply = lambda rec: self._add("reply", rec)
        client.on_match = lambda rec: self._add("match", rec)

    def _add(self, kind, rec):
        with self.cond:
            self.events.append((kind, rec))
            self.cond.notify_all()

    def wait(self, count, timeout=WAIT):
        """Waits until `count` events arrived in all; returns them."""
        with self.cond:
            assert self.cond.wait_for(lambda: len(self.events) >= count, timeout), self.events
            return list(self.events)


def open_session(api, webapi, cert, orders=None, client="homedeal"):
    """Logs in and waits until the order client `client` has opened its session; returns it."""
    r = api.login(webapi.url, USER, PASSWORD, cert, CERT_PASSWORD)
    assert r.ok, r
    deal = getattr(api, client)
    wait_until(lambda: deal._session_open)
    return deal


@pytest.fixture
def deal(api, webapi, cert, orders):
    return open_session(api, webapi, cert, orders)


@pytest.fixture
def events(deal):
    return Recorder(deal)
