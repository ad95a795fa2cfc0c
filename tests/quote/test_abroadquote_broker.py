"""The local test broker's foreign quote server and foreign chart-bar route,
over real loopback sockets; the frames it sends go through the foreign
stream decoder."""
import json
import socket
import struct
import urllib.error
import urllib.parse
import urllib.request

import pytest

from varnex.quote.abroadfeed import Abroadfeed

from tests.quote.feedhelpers import Collect, FrameClient, Lines
from tests.broker.abroadquote import KINDS, AbroadQuoteServer, Contract, sample_values
from tests.broker.barservice import FMARKET_ROUTE, BarServer, BarService

ES = Contract("CME", "ES", "202603")
GOLD_PUT = Contract("CME", "GC", "202604", "P", "2300")


def request(head, userid="u1", body=b""):
    """A client frame in the quote layout, built here from the protocol."""
    return bytes([head]) + b"123456789" + b" " * 18 + userid.encode().ljust(20) + struct.pack(">H", len(body)) + \
        body + b"\n"


def contract_body(c, function="PT"):
    return "\x01".join([function, c.exchange, c.symbol, c.ym, c.cp, c.strike]).encode()


@pytest.fixture
def server():
    with AbroadQuoteServer() as srv:
        yield srv


@pytest.fixture
def client(server):
    c = FrameClient(server.address)
    c.send(request(0x01))
    assert c.frames(1)[0][0] == 0x02
    yield c
    c.close()


@pytest.fixture
def feed():
    f = Abroadfeed()
    f.logger = Lines()
    f.on_error = Collect()
    return f


def test_logon_keepalive_and_registrations_are_recorded(server, client):
    client.send(request(0x13))
    assert client.frames(1)[0][0] == 0x13
    for head, c in [(0x50, ES), (0x50, GOLD_PUT), (0x50, ES), (0x51, ES), (0x51, Contract("SGX", "CN", "202603"))]:
        client.send(request(head, body=contract_body(c)))
    server.wait_events("unreg", 2)
    conn = server.wait_connection()
    assert conn.userid == "u1" and conn.registrations() == [GOLD_PUT]
    assert [n for n in server.names() if n[0] in ("reg", "unreg")] == [
        ("reg", "PT", ES.key), ("reg", "PT", GOLD_PUT.key), ("reg", "PT", ES.key), ("unreg", "PT", ES.key),
        ("unreg", "PT", ("SGX", "CN", "202603", "F", ""))]


def test_real_time_frames_decode_into_every_kind(server, client, feed):
    got = {k: Collect() for k in KINDS}
    for code, cb in zip(KINDS, ["on_tick_data_trade", "on_tick_data_bid", "on_tick_data_offer",
                                "on_tick_data_implied", "on_tick_data_high_low", "on_tick_data_open_close",
                                "on_tick_data_settle"]):
        setattr(feed, cb, got[code])
    client.send(request(0x50, body=contract_body(ES)) + request(0x50, body=contract_body(GOLD_PUT)))
    conn = server.wait_connection()
    server.wait(lambda: len(conn.contracts) == 2)
    assert server.tick() == 14
    (data,) = client.frames(1)
    assert data[0] == 0x52
    feed._wirelink_on_message(data)
    assert feed.on_error == []
    assert [(r.symbol, r.cp, r.strike) for r in got["P1"]] == [("ES", "F", ""), ("GC", "P", "2300")]
    assert all(len(got[k]) == 2 for k in KINDS)


def test_snapshot_answers(server, client, feed):
    server.snapshots[GOLD_PUT.key] = {"P5": ["2310", "2290"]}
    server.snapshots[ES.key] = None
    client.send(request(0x53, body=contract_body(GOLD_PUT)))
    (answer,) = client.frames(1)
    assert answer[0] == 0x53
    feed._wirelink_on_message(answer)
    (hl,) = [feed.tickdatahighlow_queue.get_nowait()]
    assert (hl.symbol, hl.cp, hl.strike, hl.High, hl.Low) == ("GC", "P", "2300", 2310.0, 2290.0)
    assert feed.tickdatatrade_queue.empty()

    client.send(request(0x53, body=contract_body(ES)))  # no data: the end marker alone
    (end,) = client.frames(1)
    assert end[50:-1].split(b"|")[1][2:3] == b"0"

    server.split_answers = True
    client.send(request(0x53, body=contract_body(Contract("EUREX", "FDAX", "202603"))))
    first, second = client.frames(2)
    feed._wirelink_on_message(first)
    assert feed.tickdatasettle_queue.empty() and feed.tickdatasettle_temp is not None
    feed._wirelink_on_message(second)
    assert feed.tickdatasettle_queue.get_nowait().CurrStl == float(sample_values("P7")[0])

    server.answer_mode = "silent"
    client.send(request(0x53, body=contract_body(ES)))
    server.wait_events("query", 4)
    with pytest.raises(socket.timeout):
        client.frames(1, timeout=0.2)


def test_kill_and_restart(server, client):
    client.send(request(0x50, body=contract_body(ES)))
    server.wait_events("reg")
    port = server.port
    server.kill()
    with pytest.raises((EOFError, ConnectionError)):
        client.frames(1, timeout=2)
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=2)
    server.restart()
    assert server.port == port
    again = FrameClient(("127.0.0.1", port))
    again.send(request(0x01, userid="u2"))
    assert again.frames(1)[0][0] == 0x02
    conn = server.wait_connection()
    assert conn.userid == "u2" and conn.registrations() == []
    again.close()


def test_the_foreign_chart_bar_route():
    with BarServer(BarService(token="tok", route=FMARKET_ROUTE)) as srv:
        def get(route, productid, key="tok"):
            query = urllib.parse.urlencode(dict(interval="1K", fdate="", ftime="1767225600", date="",
                                                time="1767225900", productkind="1", productid=productid, count="3"))
            req = urllib.request.Request(f"{srv.url}{route}?{query}", headers={"X-API-KEY": key})
            with urllib.request.urlopen(req, timeout=5) as reply:
                return json.loads(reply.read())

        answer = get(FMARKET_ROUTE, "CME|ES|202603|F|")
        assert answer["success"] and len(answer["data"]) == 3
        assert {b["productId"] for b in answer["data"]} == {"CME|ES|202603|F|"}
        assert get(FMARKET_ROUTE, "ES") == {"success": False, "message": "商品代碼格式錯誤"}
        with pytest.raises(urllib.error.HTTPError) as e:
            get("/Bar", "CME|ES|202603|F|")
        assert e.value.code == 404
        with pytest.raises(urllib.error.HTTPError) as e:
            get(FMARKET_ROUTE, "CME|ES|202603|F|", key="wrong")
        assert e.value.code == 401
        assert srv.service.requests[0].query["productid"] == ["CME|ES|202603|F|"]
