"""Order entry and order changes: the domestic client's own checks (the
refusals both order clients share are in test_deal_steps); signing; a request
that cannot go out leaves no trace."""
import base64
import os
import socket

import pytest

from tests.broker.homeorder import HEAD_CONNECTED, HEADER, build_frame, parse_frame
from varnex.trade.homedeal import Homedeal

from tests.trade.conftest import ACT, SIGNID, USER, Recorder, wait_until
from tests.trade.deal_helpers import change, log_lines, new_order


def test_a_client_never_started_refuses_everything():
    h = Homedeal()
    seen = []
    h.on_error = seen.append
    r = h.order(new_order(note="x"))
    assert (r.issend, r.errorcode, r.errormsg, r.note, r.seq) == (False, "MSG011", "不允許操作!", "", "")
    r = h.replace_order(change("4", "A1", note="x"))
    assert (r.errorcode, r.errormsg, r.note) == ("MSG011", "不允許操作!", "")
    assert seen == ["order - 不允許操作!", "replace_order - 不允許操作!"]
    q = h.query_reply(ACT, 0, "", "", "", "")
    assert (q.ok, q.error, q.data) == (False, "不允許操作!", None)
    assert h.query_match(ACT, 0, "", "", "", "").error == "不允許操作!"
    assert seen[2:] == ["query_reply - 不允許操作!", "query_match - Exception 不允許操作!"]
    assert h.reload_working_orders() == 0
    assert h.get_current_server() == (False, "不允許操作!")


def test_order_errors_before_sending_reach_the_caller(deal, orders):
    with pytest.raises(TypeError, match="expected str, got int"):
        deal.order(new_order(productid=12345))
    with pytest.raises(AttributeError):
        deal.order(object())
    assert orders.requests == []


@pytest.mark.parametrize("flag, given, sent", [("Y", "0", "2"), ("N", "0", "0"), ("y", "1", "1"), ("", "", "")])
def test_day_trade_flag(deal, orders, flag, given, sent):
    assert deal.order(new_order(homedeal=flag, opencloseflag=given)).issend
    orders.wait_for(lambda: orders.requests)
    r = orders.requests[0][2]
    assert (r["opencloseflag"], r["id"], r["oridata"], r["signdata"]) == (sent, "N", "", "")
    assert (r["productkind"], r["brokerid"], r["loginid"], r["odrsrc"], r["order_src"]) == ("1", "F001000", USER,
                                                                                            "s", "A")


@pytest.fixture
def working(deal, events, orders):
    """A working order of ACT: its record."""
    r = deal.order(new_order(orderqty=5))
    events.wait(1)
    return deal._replylogic._SeqData[r.seq]


def test_a_cancel_resends_the_stored_order(deal, working, orders):
    r = deal.replace_order(change("4", working.orderno, price=1, orderqty=9, ordertype="M", ordercondition="F"))
    assert r.issend and r.seq.endswith("0005")
    orders.wait_for(lambda: len(orders.requests) == 2)
    req = orders.requests[-1][2]
    assert (req["exectype"], req["orderno"], req["price"], req["orderqty"], req["ordertype"],
            req["ordercondition"], req["note"]) == ("4", working.orderno, "18000.0", "5", "L", "R", "c")


def test_signed_orders(api, webapi, cert, orders, pki, errors):
    webapi.users[USER].reply["checkmode"] = "1"

    def verify(signid, oridata, signdata):
        content, signer = pki.verify_pkcs7(base64.b64decode(signdata))
        return signid == SIGNID and content == oridata.encode()

    orders.verify_signature = verify
    assert api.login(webapi.url, USER, "pw-1", cert, "cert-pw-1").ok
    h = api.homedeal
    wait_until(lambda: h._session_open)
    events = Recorder(h)
    r = h.order(new_order())
    events.wait(1)
    assert r.issend and orders.problems == [] and orders.requests[0][2]["id"] == SIGNID
    # a certificate that belongs to someone else: nothing is sent, no number is used
    h._usersettings.ca_path = pki.issue("B987654321", "other-pw")
    h._usersettings.ca_password = "other-pw"
    serial = h._replylogic._order_current_serial
    r = h.order(new_order())
    assert (r.issend, r.errorcode) == (False, "MSG016")
    assert r.errormsg.startswith("orderSend -sign error  憑證資訊不正確A********9 ")
    assert h._replylogic._order_current_serial == serial and len(orders.requests) == 1
    # a wrong certificate password: the toolkit's code
    h._usersettings.ca_path, h._usersettings.ca_password = cert, "wrong"
    r = h.replace_order(change("4", h._replylogic._SeqData[orders.requests[0][1]].orderno))
    assert r.errorcode == "MSG016" and r.errormsg.startswith("replace_order -sign error 50")
    assert h._replylogic._order_current_serial == serial
    # the signing id, the signed text and the signature never reach the logs in the clear
    api.logout()
    for name in os.listdir("logs"):
        with open(os.path.join("logs", name), encoding="utf-8") as f:
            assert SIGNID not in f.read(), name


class Session:
    """A minimal order server that opens the session and then only reads."""

    def __init__(self):
        self.srv = socket.create_server(("127.0.0.1", 0))
        self.port = self.srv.getsockname()[1]

    def accept(self):
        self.conn, _ = self.srv.accept()
        head = self.conn.recv(HEADER + 100)
        assert parse_frame(head).head == 0x01
        self.conn.sendall(build_frame(HEAD_CONNECTED, "Zz9a1", encode="0"))

    def close(self):
        self.conn.close()
        self.srv.close()


@pytest.mark.parametrize("request_kind", ["order", "replace_order"])
def test_a_request_that_cannot_be_written_leaves_no_trace(api, webapi, cert, orders, errors, request_kind):
    server = Session()
    webapi.users[USER].reply["homedeal_default_serverport"] = server.port
    try:
        assert api.login(webapi.url, USER, "pw-1", cert, "cert-pw-1").ok
        server.accept()
        h = api.homedeal
        wait_until(lambda: h._session_open)
        # a working order known to the client
        from varnex.trade.hometicks import DOrderReply
        rec = DOrderReply()
        rec.orderno, rec.investoracno, rec.price, rec.orderqty = "W1", ACT, 100.0, 2
        rec.statuscode, rec.orderstatus, rec.rawstatus = "0000", "委託成功", "2"
        h._replylogic._ordernoData = {"W1": rec}
        # the connection can no longer take data, while it still looks up
        fd = os.dup(h._wirelink.socket.fileno())
        socket.socket(fileno=fd).shutdown(socket.SHUT_WR)
        if request_kind == "order":
            r = h.order(new_order())
            assert (r.issend, r.errorcode) == (False, "MSG016")
            assert r.errormsg.startswith("orderSend -Exception [Errno 32]")
            assert len(h._replylogic._SeqData) == 0
        else:
            r = h.replace_order(change("m", "W1", price=99, ordertype="L", ordercondition="R"))
            assert (r.issend, r.errorcode) == (False, "MSG016")
            assert r.errormsg.startswith("replace_order -Exception [Errno 32]")
            assert (rec.statuscode, rec.orderstatus, rec.rawstatus, rec.price, rec.note) == (
                "0000", "委託成功", "2", 100.0, "")
            assert len(h._replylogic._NewSeqData) == 0
        assert errors[-1] == f"homedeal_on_error {request_kind} - " + r.errormsg
        # the failed write failed the connection: no more requests until a new session opens
        wait_until(lambda: not h._session_open)
    finally:
        server.close()


class FailingLogger:
    """A logger of the caller's own that fails on the request's sequence line."""

    def __init__(self):
        self.lines = []

    def log(self, text):
        if " -seq " in text:
            raise RuntimeError("disk full")
        self.lines.append(text)

    def close(self):
        pass


def test_a_failure_between_numbering_and_writing_takes_the_request_back(deal, orders):
    deal.logger = FailingLogger()
    r = deal.order(new_order())
    assert (r.errorcode, r.errormsg) == ("MSG016", "orderSend -Exception disk full")
    assert len(deal._replylogic._SeqData) == 0 and orders.requests == []
    assert deal.logger.lines[-1] == "orderSend -Exception disk full"


def test_a_text_without_utf8_form_is_refused_not_raised(deal, working, orders, errors):
    """A lone surrogate cannot go on the wire: the call is refused with MSG016
    as a failed send is, in the place of the checks, and nothing is numbered
    or sent."""
    encode = "'utf-8' codec can't encode character '\\ud800'"
    no = working.orderno
    cases = [
        (deal.order, new_order(note="\ud800"), "orderSend -Exception " + encode, "\ud800"),
        (deal.order, new_order(productid="TX\ud800"), "orderSend -Exception " + encode, "n"),
        (deal.order, new_order(price="\ud800"), "orderSend -Exception " + encode, "n"),
        (deal.order, new_order(actno="\ud800"), "該帳號不允許操作!", "n"),  # the account check comes first
        (deal.replace_order, change("m", no, price="1\ud800"), "replace_order -Exception " + encode, "c"),
        (deal.replace_order, change("4", no, note="\ud800"), "replace_order -Exception " + encode, "\ud800"),
        (deal.replace_order, change("4", "\ud800"), "委託單不存在", "c"),
        (deal.replace_order, change("\ud800", no), "修改方式不正確", "c"),
    ]
    serial = deal._replylogic._order_current_serial
    sent = len(orders.requests)
    for call, obj, text, note in cases:
        r = call(obj)
        code = "MSG005" if text.startswith("該") else "MSG016"
        assert (r.issend, r.errorcode, r.note) == (False, code, note), obj
        assert r.errormsg.startswith(text), r.errormsg
        assert errors[-1].endswith(" - " + r.errormsg)
    assert deal._replylogic._order_current_serial == serial and len(orders.requests) == sent
    assert (working.statuscode, working.rawstatus) == ("0000", "12")
    assert sum(1 for line in log_lines(deal) if "-Exception 'utf-8'" in line) == 5
    assert deal.order(new_order()).issend  # the client goes on
