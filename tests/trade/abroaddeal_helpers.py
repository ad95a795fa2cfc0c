"""Fixtures and builders of the foreign order client tests: the foreign order
server of the local test broker, a web API whose login reply points the
foreign order client at it (and serves its histories), and a logged-in
session whose foreign order client has opened its order session."""
import pytest

from tests.broker.abroadorder import AbroadOrderServer
from tests.support import SIGNID, log_lines as _log_lines
from varnex.trade.abroadticks import FOrderObject, FReplaceObject

from tests.trade.builders import record
from tests.trade.conftest import COMPANY, PASSWORD, USER, Recorder, broker_webapi, open_session  # noqa: F401

# Two accounts that may order and one that may not, in the login reply's order.
FACCOUNTS = [("9801234", True), ("9805678", True), ("9807777", False)]
FACT, FACT2, FNOORDER = (a for a, _ in FACCOUNTS)


def foreign_reply(server, **overrides):
    reply = dict(
        abroaddeal_default_serverip="127.0.0.1", abroaddeal_default_serverport=server.port,
        abroaddeal_limit_counts=0, api_intervalseconds=10,
        abroaddeal_server_list=[{"name": "main", "ip": "127.0.0.1", "port": server.port}],
        homedeal_default_serverip=None,
        accounts=[{"company": COMPANY, "actno": a, "signid": SIGNID, "alloworder": ok, "groupno": "G"}
                  for a, ok in FACCOUNTS])
    reply.update(overrides)
    return reply


@pytest.fixture
def forders():
    begins = ("AGmb8", "BHnc9", "CJpd7", "DKqe6")
    with AbroadOrderServer(users=(USER,), accounts={a: COMPANY for a, _ in FACCOUNTS}, begins=begins) as server:
        yield server


@pytest.fixture
def fwebapi(pki, forders):
    with broker_webapi(pki, foreign_reply(forders)) as api:
        # A Eurex product besides the catalogue's CME and SGX ones.
        api.abroadlines.append({"exchange": "EUREX", "symbol": "FDAX", "type": "F", "name": "DAX",
                                "shortname": "DAX", "country": "DE", "currency": "EUR"})
        api.abroad_order_server = forders
        yield api


def open_foreign(api, webapi, cert):
    return open_session(api, webapi, cert, client="abroaddeal")


@pytest.fixture
def fdeal(api, fwebapi, cert):
    return open_foreign(api, fwebapi, cert)


@pytest.fixture
def fevents(fdeal):
    return Recorder(fdeal)


def forder(**fields):
    base = dict(actno=FACT, exchange="CME", symbol="ES", maturitymonthyear="202612", putorcall="F", side1="B",
                bs="B", ordertype="L", price=5000.25, orderqty=5, ordercondition="R", opencloseflag="0", note="n")
    return record(FOrderObject, base, fields)


def spread(**fields):
    base = dict(symbol2="ES", maturitymonthyear2="202703", putorcall2="F", side2="S", price=12.5)
    base.update(fields)
    return forder(**base)


def fchange(kind, orderno, **fields):
    base = dict(replacetype=kind, orderno=orderno, actno=FACT, note="c")
    return record(FReplaceObject, base, fields)


def flog(client=None):
    return _log_lines("abroaddeal.txt", client)


def foreign_errors(errors):
    head = "abroaddeal_on_error "
    return [e[len(head):] for e in errors if isinstance(e, str) and e.startswith(head)]
