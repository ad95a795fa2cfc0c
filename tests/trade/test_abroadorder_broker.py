"""The local test broker's foreign order server, and the foreign order logic against it.

The domestic broker test's small client plays the order client's part
(handshake, one "SU1" frame per account, frames in and out); here it numbers
and frames requests with Abroadorderio and applies every answer through the
same path as the order client's receive thread.
"""
import json
import urllib.request

from tests.broker import WebApi
from tests.broker.abroadorder import MATCH_ROW_KEYS, ORDER_ROW_KEYS, AbroadOrderServer, Behaviour
from tests.broker.homeorder import HEAD_VIPMSG, build_frame
from varnex.trade.abroadorderio import Abroadorderio

from tests.trade.abroadio_helpers import amend_request, new_request
from tests.trade.test_homeorder_broker import Client as HomeClient, client, server  # noqa: F401 (fixtures)

SERVER = AbroadOrderServer


class Client(HomeClient):
    io_class = Abroadorderio

    def pump(self, count):
        """Applies `count` frames as the order client's receive thread does: [(kind, order record, fill record)]."""
        out = []
        for _ in range(count):
            kind, _, _, bad, order, match = self.io._apply_frame(self.read_raw())
            assert bad == 0
            out.append((kind, order, match))
        return out


def test_handshake_and_subscriptions(server, client):
    assert server.connects == ["demo"]
    assert server.subscriptions == [("demo", "F001000", "9801234"), ("demo", "F001000", "9805678")]


def test_acknowledge_partial_fill_and_fill(server, client):
    server.behaviour = Behaviour(fills=(1, 2))
    seq = client.send(new_request(orderqty=3, price=5000.25, note="測試"))
    rec = client.io._SeqData[seq]
    got = client.pump(3)
    assert [k for k, _, _ in got] == ["reply", "fill", "fill"] and all(o is rec for _, o, _ in got)
    assert (rec.orderno, rec.statuscode, rec.orderstatus, rec.note, rec.rawstatus) == (
        "F00001", "0004", "完全成交", "測試", "1222")
    assert (rec.nomatchqty, rec.matchqty, rec.delqty, rec.price) == (0, 3, 0, 5000.25)
    assert [m.matchqty for _, _, m in got[1:]] == [1, 2] and got[2][2].matchprice == 5000.25
    assert client.io._ordernoData["F00001"] is rec and client.io._NetWorkIdTable["00000001"] is rec
    _, _, req = server.requests[-1]
    assert (req["exectype"], req["orderqty"], req["price"], req["pricebase"], req["productkind"]) == (
        "0", "3", "5000.25", "0", "1")


def test_reduce_reprice_and_cancel(server, client):
    server.behaviour = Behaviour(fills=(1,))
    client.send(new_request(orderqty=5))
    rec = client.pump(2)[0][1]
    assert (rec.nomatchqty, rec.matchqty, rec.statuscode) == (4, 1, "0003")
    client.send(amend_request("5", rec.orderno, orderqty=2))
    assert client.pump(1)[0][1] is rec
    assert (rec.statuscode, rec.orderstatus, rec.nomatchqty, rec.delqty) == ("0001", "減量成功", 2, 2)
    client.send(amend_request("m", rec.orderno, price=4990.5, stopprice=4980, ordertype="1", ordercondition="3"))
    client.pump(1)
    assert (rec.statuscode, rec.orderstatus, rec.price, rec.stopprice, rec.ordertype) == (
        "0006", "改價成功", 4990.5, 4980.0, "1")
    client.send(amend_request("4", rec.orderno))
    client.pump(1)
    assert (rec.statuscode, rec.orderstatus, rec.nomatchqty, rec.matchqty, rec.delqty) == (
        "0002", "刪單成功", 0, 1, 4)
    # nothing left to cancel: the exchange refuses, the order's quantities stay
    client.send(amend_request("4", rec.orderno))
    client.pump(1)
    assert (rec.statuscode, rec.orderstatus, rec.delqty) == ("0051", "委託已成交或已刪除", 4)


def test_refused_amendments_keep_the_order(server, client):
    client.send(new_request(orderqty=2, price=5000))
    rec = client.pump(1)[0][1]
    client.send(amend_request("5", rec.orderno, orderqty=9))
    client.pump(1)
    assert (rec.statuscode, rec.orderstatus, rec.nomatchqty, rec.delqty) == ("0052", "減量口數錯誤", 2, 0)
    server.fill(rec.orderno, 2)
    client.pump(1)
    client.send(amend_request("m", rec.orderno, price=5100, ordertype="1", ordercondition="3"))
    assert rec.price == 5100
    client.pump(1)
    assert (rec.statuscode, rec.orderstatus) == ("0051", "委託已成交或已刪除")
    assert (rec.price, rec.ordertype, rec.ordercondition, rec.matchqty) == (5000, "2", "0", 2)


def test_rejection_and_error_answer(server, client):
    server.products["NQ"] = Behaviour(reject=("0040", "價格超過限制"))
    seq = client.send(new_request(symbol="NQ"))
    (kind, rec, _), = client.pump(1)
    assert kind == "reply" and rec is client.io._SeqData[seq]
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus, rec.orderno) == ("0040", "價格超過限制", "12", "")
    assert "" not in client.io._ordernoData
    server.products["NQ"] = Behaviour(error=("0000012", "超過委託上限"))
    seq = client.send(new_request(symbol="NQ"))
    (kind, rec, _), = client.pump(1)
    assert kind == "error" and rec is client.io._SeqData[seq]
    assert (rec.statuscode, rec.orderstatus) == ("9999", "中台回覆錯誤:0000012 超過委託上限")


def test_spread_order(server, client):
    server.behaviour = Behaviour(fills=(2,))
    seq = client.send(new_request(symbol2="ES", maturitymonthyear2="202606", putorcall2="F", side1="B", side2="S",
                                  productkind="3", price=0.75, orderqty=2))
    rec = client.io._SeqData[seq]
    client.pump(2)
    assert (rec.productkind, rec.symbol2, rec.maturitymonthyear2, rec.statuscode, rec.matchqty) == (
        "3", "ES", "202606", "0004", 2)
    _, _, req = server.requests[-1]
    assert (req["symbol2"], req["side2"], req["productkind"]) == ("ES", "S", "3")


def test_requests_are_checked(server, client):
    body = Abroadorderio.convert_to_bytes(new_request())[:-1].rsplit(b"\x01", 1)[0] + b"\x01"
    client.sock.sendall(build_frame(HEAD_VIPMSG, client.io.getseq(), "210", body))
    (kind, rec, _), = client.pump(1)
    assert (kind, rec, server.problems[-1]) == ("error", None, "欄位數錯誤 39")
    client.send(new_request(productkind="2"))
    assert client.pump(1)[0][1].orderstatus == "中台回覆錯誤:0000099 商品種類不符 2"
    req = new_request(id="New", signdata="c2ln")
    req.oridata = Abroadorderio.convert_to_str(req).replace("5000", "5001")
    client.send(req)
    assert client.pump(1)[0][1].statuscode == "9999" and server.problems[-1] == "簽章原文不符"
    req.oridata = Abroadorderio.convert_to_str(req)
    client.send(req)
    assert client.pump(1)[0][1].statuscode == "0000"
    client.send(new_request(investoracno="1111111"))
    assert client.pump(1)[0][1].orderstatus == "中台回覆錯誤:0000099 帳號未訂閱"
    client.sock.sendall(build_frame(HEAD_VIPMSG, client.io.getseq(), "200", body))
    assert client.pump(1)[0][0] == "error" and server.problems[-1] == "國內委託不得送至國外主機"


def test_header_carries_the_padded_request_number(server, client):
    seq = client.send(new_request())
    assert client.read_raw()[10:20] == seq.ljust(10).encode()


def post(api, route, **query):
    url = f"{api.url}/DOLMAR_webapi{route}?" + "&".join(f"{k}={v}" for k, v in query.items())
    req = urllib.request.Request(url, data=b'""', method="POST", headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=5) as r:
        return json.loads(r.read())


def test_history_routes(server, client):
    server.behaviour = Behaviour(fills=(1,))
    client.send(new_request(orderqty=3))
    client.pump(2)
    with WebApi() as api:
        api.abroad_order_server = server
        q = dict(investorNo="9801234", maxcount=0, networkid_st="", networkid_ed="")
        rows = post(api, "/FOrderReply", begin_order_time="", end_order_time="", workingorder="Y", **q)
        row, = rows
        assert list(row) == ORDER_ROW_KEYS
        assert (row["orderno"], row["nomatchqty"], row["matchqty"], row["price"]) == ("F00001", "2", "1",
                                                                                       "5000.0000000")
        fill, = post(api, "/FMatchReply", beginMatchTime="", endMatchTime="", **q)
        assert list(fill) == MATCH_ROW_KEYS and (fill["orderno"], fill["matchqty"]) == ("F00001", "1")
        assert post(api, "/DOrderReply", begin_order_time="", end_order_time="", workingorder="", **q) == []
