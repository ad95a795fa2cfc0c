"""Builders of domestic reply and fill messages for the order-logic tests."""
from tests.broker.homeorder import FILL_FIELDS, REPLY_FIELDS
from varnex.trade.homeorderio import Homeorderio

from tests.trade.builders import items, message, request  # noqa: F401  (items: the tests take it from here)

assert len(REPLY_FIELDS) == 36 and len(FILL_FIELDS) == 32


def reply(**fields):
    """A Response300 from field values given by name (texts; numbers are written as text)."""
    base = dict(investoracno="9801234", productid="TXFL6", bs="B", ordertype="L", price="18000",
                ordercondition="R", opencloseflag="0")
    return message(Homeorderio.Response300, REPLY_FIELDS, base, fields)


def fill(**fields):
    base = dict(investoracno="9801234", productid="TXFL6", bs="B", exectype="1", matchprice="18000")
    return message(Homeorderio.Response301, FILL_FIELDS, base, fields)


def new_request(**fields):
    base = dict(exectype="0", productkind="1", brokerid="F001000", investoracno="9801234", productid="TXFL6",
                bs="B", ordertype="L", price=18000, orderqty=5, ordercondition="R", opencloseflag="0",
                loginid="demo")
    return request(Homeorderio.Send200, base, fields)


def amend_request(exectype, orderno, **fields):
    base = dict(exectype=exectype, orderno=orderno, investoracno="9801234", loginid="demo")
    return request(Homeorderio.Send200, base, fields)


def working_order(io, orderno="A0001", qty=5, **fields):
    """Places a new order and acknowledges it: the record of a working order."""
    seq, _, _ = io.order_send(new_request(orderqty=qty))
    rec = io.parse_reply(reply(exectype="0", orderno=orderno, oriseq=seq, orderqty=qty, befsqty=0,
                               leavesqty=qty, orinetworkid="N" + orderno), seq)
    for k, v in fields.items():
        setattr(rec, k, v)
    return seq, rec
