"""Builders of foreign order requests, replies and fills for the order-logic tests."""
from tests.broker.abroadorder import FILL_FIELDS, REPLY_FIELDS
from varnex.trade.abroadorderio import Abroadorderio

assert len(REPLY_FIELDS) == 42 and len(FILL_FIELDS) == 33


def items(names, **fields):
    unknown = set(fields) - set(names)
    assert not unknown, unknown
    return [str(fields.get(n, "")) for n in names]


def reply(**fields):
    """A Response310 from field values given by name (numbers are written as text)."""
    base = dict(investoracno="9801234", exchange="CME", symbol="ES", maturitymonthyear="202603", putorcall="F",
                bs="B", ordertype="2", price="5000", orderqty="3", ordercondition="0", opencloseflag="0")
    base.update(fields)
    return Abroadorderio.Response310(items(REPLY_FIELDS, **base))


def fill(**fields):
    base = dict(investoracno="9801234", exchange="CME", symbol="ES", bs="B", exectype="1", matchprice="5000")
    base.update(fields)
    return Abroadorderio.Response311(items(FILL_FIELDS, **base))


def new_request(**fields):
    r = Abroadorderio.Send210()
    r.exectype = "0"
    r.brokerid = "F001000"
    r.investoracno = "9801234"
    r.exchange = "CME"
    r.symbol = "ES"
    r.maturitymonthyear = "202603"
    r.putorcall = "F"
    r.productkind = "1"
    r.bs = "B"
    r.ordertype = "2"
    r.price = 5000
    r.orderqty = 3
    r.ordercondition = "0"
    r.opencloseflag = "0"
    r.pricebase = 0
    r.loginid = "demo"
    for k, v in fields.items():
        setattr(r, k, v)
    return r


def amend_request(exectype, orderno, **fields):
    r = Abroadorderio.Send210()
    r.exectype = exectype
    r.orderno = orderno
    r.investoracno = "9801234"
    r.pricebase = 0
    r.loginid = "demo"
    for k, v in fields.items():
        setattr(r, k, v)
    return r


def working_order(io, orderno="F0001", qty=3, networkid=None):
    """Places a new order and acknowledges it: the record of a working order and its request number."""
    seq, _, _ = io.order_send(new_request(orderqty=qty))
    rec = io.parse_reply(reply(exectype="0", orderno=orderno, networkid=networkid or "N" + orderno, orderqty=qty,
                               leavesqty=qty, cumqty=0), seq.ljust(10))
    return seq, rec
