"""Builders of foreign order requests, replies and fills for the order-logic tests."""
from tests.broker.abroadorder import FILL_FIELDS, REPLY_FIELDS
from varnex.trade.abroadorderio import Abroadorderio

from tests.trade.builders import items, message, request  # noqa: F401  (items: the tests take it from here)

assert len(REPLY_FIELDS) == 42 and len(FILL_FIELDS) == 33


def reply(**fields):
    """A Response310 from field values given by name (numbers are written as text)."""
    base = dict(investoracno="9801234", exchange="CME", symbol="ES", maturitymonthyear="202603", putorcall="F",
                bs="B", ordertype="2", price="5000", orderqty="3", ordercondition="0", opencloseflag="0")
    return message(Abroadorderio.Response310, REPLY_FIELDS, base, fields)


def fill(**fields):
    base = dict(investoracno="9801234", exchange="CME", symbol="ES", bs="B", exectype="1", matchprice="5000")
    return message(Abroadorderio.Response311, FILL_FIELDS, base, fields)


def new_request(**fields):
    base = dict(exectype="0", brokerid="F001000", investoracno="9801234", exchange="CME", symbol="ES",
                maturitymonthyear="202603", putorcall="F", productkind="1", bs="B", ordertype="2", price=5000,
                orderqty=3, ordercondition="0", opencloseflag="0", pricebase=0, loginid="demo")
    return request(Abroadorderio.Send210, base, fields)


def amend_request(exectype, orderno, **fields):
    base = dict(exectype=exectype, orderno=orderno, investoracno="9801234", pricebase=0, loginid="demo")
    return request(Abroadorderio.Send210, base, fields)


def working_order(io, orderno="F0001", qty=3, networkid=None):
    """Places a new order and acknowledges it: the record of a working order and its request number."""
    seq, _, _ = io.order_send(new_request(orderqty=qty))
    rec = io.parse_reply(reply(exectype="0", orderno=orderno, networkid=networkid or "N" + orderno, orderqty=qty,
                               leavesqty=qty, cumqty=0), seq.ljust(10))
    return seq, rec
