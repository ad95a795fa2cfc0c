"""Builders of domestic reply and fill messages for the order-logic tests."""
from varnex.trade.homeorderio import Homeorderio

REPLY_FIELDS = (
    "tradeseq networkid orinetworkid exectype ordertime orderno productkind brokerid investoracno subact "
    "productid bs ordertype price orderqty ordercondition opencloseflag befsqty leavesqty statuscode "
    "orderstatus ordernoserialno orderreplyserialno ae odrsrc odrmedia order_src flowgroup tradedate "
    "acccountdate note op aeflag loginid sourcecode oriseq"
).split()

FILL_FIELDS = (
    "tradeseq networkid orinetworkid exectype matchtime orderno productkind brokerid investoracno subact "
    "productid bs matchprice matchqty opencloseflag befsqty leavesqty cumqty execid ae productid1 bs1 "
    "matchprice1 matchqty1 productid2 bs2 matchprice2 matchqty2 cuttype flowgroup tradedate accountdate"
).split()

assert len(REPLY_FIELDS) == 36 and len(FILL_FIELDS) == 32


def items(names, **fields):
    unknown = set(fields) - set(names)
    assert not unknown, unknown
    return [str(fields.get(n, "")) for n in names]


def reply(**fields):
    """A Response300 from field values given by name (texts; numbers are written as text)."""
    base = dict(investoracno="9801234", productid="TXFL6", bs="B", ordertype="L", price="18000",
                ordercondition="R", opencloseflag="0")
    base.update(fields)
    return Homeorderio.Response300(items(REPLY_FIELDS, **base))


def fill(**fields):
    base = dict(investoracno="9801234", productid="TXFL6", bs="B", exectype="1", matchprice="18000")
    base.update(fields)
    return Homeorderio.Response301(items(FILL_FIELDS, **base))


def new_request(**fields):
    r = Homeorderio.Send200()
    r.exectype = "0"
    r.productkind = "1"
    r.brokerid = "F001000"
    r.investoracno = "9801234"
    r.productid = "TXFL6"
    r.bs = "B"
    r.ordertype = "L"
    r.price = 18000
    r.orderqty = 5
    r.ordercondition = "R"
    r.opencloseflag = "0"
    r.loginid = "demo"
    for k, v in fields.items():
        setattr(r, k, v)
    return r


def amend_request(exectype, orderno, **fields):
    r = Homeorderio.Send200()
    r.exectype = exectype
    r.orderno = orderno
    r.investoracno = "9801234"
    r.loginid = "demo"
    for k, v in fields.items():
        setattr(r, k, v)
    return r


def working_order(io, orderno="A0001", qty=5, **fields):
    """Places a new order and acknowledges it: the record of a working order."""
    seq, _, _ = io.order_send(new_request(orderqty=qty))
    rec = io.parse_reply(reply(exectype="0", orderno=orderno, oriseq=seq, orderqty=qty, befsqty=0,
                               leavesqty=qty, orinetworkid="N" + orderno), seq)
    for k, v in fields.items():
        setattr(rec, k, v)
    return seq, rec
