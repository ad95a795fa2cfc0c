"""The domestic order records."""
import pytest

from varnex.trade.hometicks import (DMatchReply, DOrderObject, DOrderReply, DOrderResponse, DQueryMatchResponse,
                                    DQueryReplyResponse, DReplaceObject)

ORDER_FIELDS = ("brokerid investoracno networkid ordertime orderno subact productkind productid bs ordertype price "
                "orderqty nomatchqty matchqty delqty ordercondition opencloseflag ae odrsrc odrmedia order_src "
                "tradedate note op aeflag loginid mdate orderstatus statuscode seq rawstatus").split()


def test_order_reply_defaults_and_text_form():
    r = DOrderReply()
    assert [getattr(r, f) for f in ORDER_FIELDS] == [0 if f in ("orderqty", "nomatchqty", "matchqty", "delqty")
                                                      else "" for f in ORDER_FIELDS]
    r.price = 18000.5
    r.note = "備註"
    text = repr(r)
    assert text.startswith("DOrderReply(brokerid='', investoracno='', ")
    assert "price=18000.5, orderqty=0," in text and text.endswith("seq='', rawstatus='')")
    assert [p.split("=")[0] for p in text[len("DOrderReply("):-1].split(", ")] == ORDER_FIELDS


def test_order_records_are_data_records():
    a, b = DOrderReply(), DOrderReply()
    assert a == b and not (a != b)
    b.orderqty = 1.0
    a.orderqty = 1
    assert a == b
    b.note = "x"
    assert a != b and a != DMatchReply()
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        hash(DMatchReply())


@pytest.mark.parametrize("value", [None, True, 7, 2.5, "文字"])
def test_fields_hold_history_values(value):
    r = DOrderReply()
    r.orderno = value
    assert r.orderno == value and type(r.orderno) is type(value)


def test_fields_refuse_other_values():
    r = DOrderReply()
    with pytest.raises(TypeError, match="price takes text"):
        r.price = [1]
    with pytest.raises(AttributeError):
        r.unknown = 1


def test_fill_record_fields():
    m = DMatchReply()
    assert repr(m) == ("DMatchReply(brokerid='', investoracno='', networkid='', matchtime='', orderno='', subact='', "
                       "productkind='', productid='', bs='', matchprice='', matchqty='', matchseq='', "
                       "matchpricefoot1='', matchpricefoot2='', note='', mdate='')")


def test_request_and_result_records():
    o = DOrderObject(actno="9801234", productid="TXFL6", bs="B", ordertype="L", price=18000, orderqty=1,
                     ordercondition="R", opencloseflag="0", homedeal="N", note="n")
    assert (o.actno, o.subactno, o.price, o.homedeal) == ("9801234", "", 18000, "N")
    assert repr(DReplaceObject(replacetype="4", orderno="A1")).startswith("DReplaceObject(replacetype='4', "
                                                                          "orderno='A1', orderqty=0,")
    resp = DOrderResponse()
    assert (resp.issend, resp.errorcode, resp.errormsg, resp.note, resp.seq) == (False, "", "", "", "")
    q = DQueryReplyResponse(ok=True, error="", data=[])
    assert (q.ok, q.error, q.data) == (True, "", [])
    assert DQueryMatchResponse(ok=False, error="e", data=None) == DQueryMatchResponse(False, "e", None)
    with pytest.raises(TypeError):
        DQueryReplyResponse(ok=True)
