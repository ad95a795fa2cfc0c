"""Builders shared by the order client tests."""
from tests.broker.homeorder import FILL_FIELDS, HEAD_VIPMSG, REPLY_FIELDS, build_frame, join_fields
from tests.support import log_lines as _log_lines
from varnex.trade.hometicks import DOrderObject, DReplaceObject

from builders import record
from conftest import ACT

def new_order(**fields):
    base = dict(actno=ACT, productid="TXFL6", bs="B", ordertype="L", price=18000, orderqty=5, ordercondition="R",
                opencloseflag="0", note="n")
    return record(DOrderObject, base, fields)


def change(kind, orderno, **fields):
    base = dict(replacetype=kind, orderno=orderno, actno=ACT, note="c")
    return record(DReplaceObject, base, fields)


def log_lines(client=None, name="homedeal.txt"):
    """The lines of the order client's log (see tests.support.log_lines)."""
    return _log_lines(name, client)


def reply_frame(seq="", encode="1", **fields):
    """An order reply ("300") of the test's own; unnamed fields are empty."""
    base = dict(exectype="0", investoracno=ACT, productid="TXFL6", bs="B", ordertype="L", price="18000",
                orderqty="5", ordercondition="R", opencloseflag="0", befsqty="0", leavesqty="5", oriseq=seq)
    base.update(fields)
    return build_frame(HEAD_VIPMSG, seq, "300", join_fields(base.get(n, "") for n in REPLY_FIELDS), encode=encode)


def fill_body(**fields):
    base = dict(exectype="1", investoracno=ACT, productid="TXFL6", bs="B", matchprice="18000", matchqty="1",
                leavesqty="4", cumqty="1", execid="E1")
    base.update(fields)
    return join_fields(base.get(n, "") for n in FILL_FIELDS)


def fill_frame(seq="", **fields):
    """A fill ("301") of the test's own; unnamed fields are empty."""
    return build_frame(HEAD_VIPMSG, seq, "301", fill_body(**fields))
