"""The local test broker's domestic order server, and the order logic against it.

A small client here plays the order client's part (handshake, one "SU1" frame
per account, frames in and out) so that requests numbered and framed by
Homeorderio travel to the fake exchange and its replies, fills and error
answers come back through the order-state machine.
"""
import socket

import pytest

from tests.broker.homeorder import (HEAD_CONNECTED, HEAD_CONNECTING, HEAD_VIPMSG, HEADER, Behaviour, HomeOrderServer,
                              build_frame, join_fields, parse_frame, rotate_left, rotate_right)
from varnex.trade.homeorderio import Homeorderio, _split_body

from tests.trade.orderio_helpers import amend_request, new_request

ACCOUNTS = {"9801234": "F001000", "9805678": "F001000"}


class Client:
    io_class = Homeorderio   # the order logic that numbers and frames its requests

    def __init__(self, server, userid="demo", subscribe=True):
        self.sock = socket.create_connection(server.address, timeout=5)
        self.io = self.io_class()
        self.sock.sendall(build_frame(HEAD_CONNECTING, "0", "", userid.encode()))
        hello = self.read()
        assert hello.head == HEAD_CONNECTED
        self.io.set_beginseq(hello.seq[:5].decode())
        if subscribe:
            for actno, company in server.accounts.items():
                body = f"{company}\x01{actno}\x01\x01*".encode()
                self.sock.sendall(build_frame(HEAD_VIPMSG, self.io.getseq(), "SU1", body))
            server.wait_for(lambda: len(server.subscriptions) >= len(server.accounts))

    def read(self):
        return parse_frame(self.read_raw())

    def read_raw(self):
        raw = b""
        while len(raw) < HEADER:
            chunk = self.sock.recv(HEADER - len(raw))
            assert chunk, "connection closed"
            raw += chunk
        need = HEADER + int.from_bytes(raw[48:50], "big") + 1
        while len(raw) < need:
            chunk = self.sock.recv(need - len(raw))
            assert chunk, "connection closed"
            raw += chunk
        return raw

    def send(self, request):
        seq, frame, _ = self.io.order_send(request)
        self.sock.sendall(frame)
        return seq

    def pump(self, count):
        """Reads `count` frames and applies them as the order client does; returns (function, result) pairs."""
        out = []
        for _ in range(count):
            f = self.read()
            assert f.head == HEAD_VIPMSG and f.end == 0x0A
            fields, bad = _split_body(f.body)
            assert bad == 0
            function = f.function.decode()
            seq = f.seq.decode()
            if function == "300":
                out.append((function, self.io.parse_reply(Homeorderio.Response300(fields), seq)))
            elif function == "301":
                out.append((function, self.io.parse_match(Homeorderio.Response301(fields), seq)))
            else:
                out.append((function, self.io.parse_error(f.returncode.decode(), fields[0], seq.strip())))
        return out

    def close(self):
        self.sock.close()


# The server and client fixtures take the test module's SERVER and Client: the
# foreign order server's tests use them with their own.
SERVER = HomeOrderServer


@pytest.fixture
def server(request):
    with request.module.SERVER(accounts=ACCOUNTS) as s:
        yield s


@pytest.fixture
def client(request, server):
    c = request.module.Client(server)
    yield c
    c.close()


def test_rotation_matches_the_worked_example():
    assert rotate_left(bytes.fromhex("3031813c0a"), 2) == bytes.fromhex("3031401e85")
    assert rotate_right(bytes.fromhex("3031401e85"), 2) == bytes.fromhex("3031813c0a")


def test_handshake_and_subscriptions(server, client):
    assert server.connects == ["demo"]
    assert server.subscriptions == [("demo", "F001000", "9801234"), ("demo", "F001000", "9805678")]
    assert client.io.getseq() == "AGmb80003"


def test_unknown_user_is_refused(server):
    sock = socket.create_connection(server.address, timeout=5)
    sock.sendall(build_frame(HEAD_CONNECTING, "0", "", b"intruder"))
    assert sock.recv(100) == b""
    assert "connect refused for 'intruder'" in server.problems


def test_new_order_acknowledged_then_filled(server, client):
    server.behaviour = Behaviour(fills=(1, 2))
    seq = client.send(new_request(orderqty=5, note="測試"))
    rec = client.io._SeqData[seq]
    (f1, r1), (f2, r2), (f3, r3) = client.pump(3)
    assert (f1, f2, f3) == ("300", "301", "301")
    assert r1 is rec and r2[0] is rec and r3[0] is rec
    assert (rec.orderno, rec.statuscode, rec.orderstatus, rec.note) == ("k0001", "0003", "部份成交", "測試")
    assert (rec.matchqty, rec.nomatchqty, rec.rawstatus) == (3, 2, "1244")
    assert client.io._ordernoData["k0001"] is rec
    _, _, req = server.requests[-1]
    assert (req["exectype"], req["orderqty"], req["price"], req["loginid"]) == ("0", "5", "18000", "demo")


def test_cancel_reduce_and_reprice(server, client):
    server.behaviour = Behaviour(fills=(1,))
    client.send(new_request(orderqty=6))
    rec = client.pump(2)[0][1]
    client.send(amend_request("5", rec.orderno, orderqty=2, investoracno="9801234"))
    assert client.pump(1)[0][1] is rec
    assert (rec.statuscode, rec.delqty, rec.nomatchqty) == ("0001", 2, 3)
    client.send(amend_request("m", rec.orderno, price=17950, ordertype="L", ordercondition="R",
                              investoracno="9801234"))
    client.pump(1)
    assert (rec.statuscode, rec.orderstatus, rec.price) == ("0006", "改價成功", 17950)
    assert server.orders[rec.orderno].price == 17950
    client.send(amend_request("4", rec.orderno, investoracno="9801234"))
    client.pump(1)
    assert (rec.statuscode, rec.orderstatus, rec.delqty, rec.nomatchqty, rec.matchqty) == \
        ("0002", "刪單成功", 5, 0, 1)
    # a second cancel finds nothing left to cancel
    client.send(amend_request("4", rec.orderno, investoracno="9801234"))
    client.pump(1)
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus[-1]) == ("0051", "委託已成交或已刪除", "5")


def test_rejected_order(server, client):
    server.products["TXFL6"] = Behaviour(reject=("0040", "價格超過漲跌停"))
    seq = client.send(new_request())
    (fn, rec), = client.pump(1)
    assert rec is client.io._SeqData[seq]
    assert (rec.statuscode, rec.orderstatus, rec.rawstatus) == ("0040", "價格超過漲跌停", "15")


def test_error_answer(server, client):
    server.behaviour = Behaviour(error=("0000012", "超過委託上限"))
    seq = client.send(new_request())
    (fn, rec), = client.pump(1)
    assert fn == "200" and rec is client.io._SeqData[seq]
    assert (rec.statuscode, rec.orderstatus) == ("9999", "中台回覆錯誤:0000012 超過委託上限")


def test_immediate_or_cancel_leaves_the_rest_cancelled(server, client):
    server.behaviour = Behaviour(fills=(2,))
    client.send(new_request(orderqty=5, ordercondition="I"))
    results = client.pump(3)
    rec = results[0][1]
    assert [f for f, _ in results] == ["300", "301", "300"]
    assert (rec.matchqty, rec.delqty, rec.nomatchqty, rec.statuscode) == (2, 3, 0, "0002")


def test_fill_before_acknowledgement(server, client):
    server.behaviour = Behaviour(fills=(2, 1), fill_first=True)
    seq = client.send(new_request(orderqty=5))
    rec = client.io._SeqData[seq]
    client.pump(3)
    assert (rec.rawstatus, rec.matchqty, rec.nomatchqty, rec.statuscode) == ("14e24", 3, 2, "0003")


def test_requests_are_checked(server, client):
    # a request whose body lost a field
    body = Homeorderio.convert_to_bytes(new_request())[:-1].rsplit(b"\x01", 1)[0] + b"\x01"
    client.sock.sendall(build_frame(HEAD_VIPMSG, client.io.getseq(), "200", body))
    (fn, rec), = client.pump(1)
    assert fn == "200" and rec is None and server.problems[-1] == "欄位數錯誤 28"
    # a signed request whose signed text does not match its fields
    req = new_request(id="A123456789", signdata="c2ln")
    req.oridata = Homeorderio.convert_to_str(req).replace("18000", "18001")
    seq = client.send(req)
    (fn, rec), = client.pump(1)
    assert (fn, rec.statuscode, server.problems[-1]) == ("200", "9999", "簽章原文不符")
    # the right signed text passes
    req.oridata = Homeorderio.convert_to_str(req)
    client.send(req)
    assert client.pump(1)[0][1].statuscode == "0000"
    # another user's account
    seq = client.send(new_request(investoracno="1111111"))
    assert client.pump(1)[0][1].orderstatus == "中台回覆錯誤:0000099 帳號未訂閱"


def test_replies_reach_only_sessions_that_subscribed(server):
    quiet = Client(server, subscribe=False)
    active = Client(server)
    try:
        server.behaviour = Behaviour()
        active.send(new_request())
        assert active.pump(1)[0][0] == "300"
        quiet.sock.settimeout(0.2)
        with pytest.raises(socket.timeout):
            quiet.sock.recv(1)
    finally:
        quiet.close()
        active.close()


def test_history_rows(server, client):
    server.behaviour = Behaviour(fills=(1,))
    client.send(new_request(orderqty=3))
    client.pump(2)
    row, = server.working_rows("9801234")
    assert (row["orderno"], row["nomatchqty"], row["matchqty"], row["price"]) == ("k0001", "2", "1", "18000")
    match, = server.match_rows("9801234")
    assert (match["orderno"], match["matchqty"]) == ("k0001", "1")


def test_frames_applied_whole_as_the_receive_thread_does(server, client):
    server.behaviour = Behaviour(fills=(1, 2))
    seq = client.send(new_request(orderqty=5))
    rec = client.io._SeqData[seq]
    got = [client.io._apply_frame(client.read_raw()) for _ in range(3)]
    assert [g[:2] for g in got] == [("reply", "300"), ("fill", "301"), ("fill", "301")]
    assert all(g[4] is rec for g in got) and got[2][5].matchqty == 2 and got[0][2][20] == "委託成功"
    assert (rec.matchqty, rec.nomatchqty, rec.statuscode) == (3, 2, "0003")
    # the same fill again, an accepted answer, another function
    server.push(build_frame(HEAD_VIPMSG, seq, "301", join_fields(
        ["1", "", "", "1", "", rec.orderno, "", "", "9801234", "", "TXFL6", "B", "18000", "1", "", "", "", "",
         got[1][5].matchseq] + [""] * 13)))
    assert client.io._apply_frame(client.read_raw())[0] == "repeated fill" and rec.matchqty == 3
    server.push(build_frame(HEAD_VIPMSG, seq, "200", join_fields(["ok"]), returncode="0      "))
    assert client.io._apply_frame(client.read_raw())[:2] == ("accepted error", "200")
    server.push(build_frame(HEAD_VIPMSG, seq, "302", b"x\x01"))
    assert client.io._apply_frame(client.read_raw())[:3] == ("other", "302", ["x", ""])
    # a fill whose text is not CP950 still counts
    server.fill(rec.orderno, 1)
    raw = bytearray(rotate_right(client.read_raw()))
    at = raw.index(b"TXFL6")
    raw[at + 4] = 0xFF
    kind, _, fields, bad, order, _ = client.io._apply_frame(rotate_left(bytes(raw)))
    assert (kind, bad, fields[10], order.matchqty) == ("fill", 1, "TXFL\ufffd", 4)
    with pytest.raises(IndexError):
        client.io._apply_frame(b"0" * 40)
    with pytest.raises(IndexError):
        client.io._apply_frame(build_frame(HEAD_VIPMSG, seq, "300", join_fields(["too", "short"])))
