"""The foreign order records of varnex.trade.abroadticks."""
import pytest

from tests.broker.abroadorder import MATCH_ROW_KEYS, ORDER_ROW_KEYS
from varnex.trade.abroadticks import (FMatchReply, FOrderObject, FOrderReply, FOrderResponse, FQueryMatchResponse,
                                      FQueryReplyResponse, FReplaceObject)

# The history rows carry every field but op (orders) and productkind, mdate (fills), in the records' order.
ORDER_FIELDS = ORDER_ROW_KEYS[:35] + ["op"] + ORDER_ROW_KEYS[35:]
FILL_FIELDS = MATCH_ROW_KEYS[:6] + ["productkind"] + MATCH_ROW_KEYS[6:] + ["mdate"]
NUMBERS = {"price", "stopprice", "orderqty", "nomatchqty", "matchqty", "delqty", "pricebase", "matchprice"}


@pytest.mark.parametrize("cls, fields", [(FOrderReply, ORDER_FIELDS), (FMatchReply, FILL_FIELDS)])
def test_state_records(cls, fields):
    assert len(fields) == {FOrderReply: 43, FMatchReply: 25}[cls]
    r = cls()
    assert [getattr(r, f) for f in fields] == [0 if f in NUMBERS else "" for f in fields]
    text = repr(r)
    assert [p.split("=")[0] for p in text[len(cls.__name__) + 1:-1].split(", ")] == fields
    other = cls()
    assert r == other
    other.note = "x"
    assert r != other and r != (FMatchReply() if cls is FOrderReply else FOrderReply())
    with pytest.raises(TypeError):
        hash(r)


def test_request_and_result_records():
    o = FOrderObject(actno="9801234", exchange="CME", symbol="ES", maturitymonthyear="202603", putorcall="F",
                     symbol2="ES", maturitymonthyear2="202606", putorcall2="F", bs="B", price=1.25, stopprice=0,
                     orderqty=1, homedeal="N", note="n")
    assert (o.actno, o.subactno, o.symbol2, o.price, o.side1, o.homedeal) == ("9801234", "", "ES", 1.25, "", "N")
    r = FReplaceObject(replacetype="m", orderno="F1", actno="9801234", price=5000, ordertype="1")
    assert (r.replacetype, r.orderqty, r.stopprice, r.ordercondition, r.note) == ("m", 0, 0, "", "")
    resp = FOrderResponse()
    assert (resp.issend, resp.errorcode, resp.errormsg, resp.note, resp.seq) == (False, "", "", "", "")
    assert FQueryReplyResponse(ok=True, error="", data=[]).data == []
    assert FQueryMatchResponse(ok=False, error="e", data=None) == FQueryMatchResponse(False, "e", None)
    with pytest.raises(TypeError):
        FQueryReplyResponse(ok=True)
