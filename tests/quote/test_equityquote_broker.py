"""The local test broker's stock quote server on real sockets.

A plain socket client speaks to it with the library's own frame builders
(`EquityfeedSpec`), and what the server sends is read back through the
library's stock quote decoder (`_decode_frame`): the fake and the library
were written apart, so each checks the other.
"""
import socket
import time

import pytest

from tests.broker.equityquote import (HEAD_ALIVE, HEAD_CONNECTED, HEAD_REAL, HEAD_REPLY, EquityQuoteServer, part,
                                      sample_fields)
from varnex.core.wirelink import EquityfeedSpec as Frames
from varnex.quote import equityticks as e
from varnex.quote.equityticks import _decode_frame

from tests.quote.feedhelpers import FrameClient

T = Frames.TransCode


class Client(FrameClient):
    """The bare socket client, with the stock quote registration frames."""

    def __init__(self, server):
        super().__init__(server.address)

    def register(self, head, codes, item):
        for code in codes:
            self.send(Frames.data("u1", head, code, item))


@pytest.fixture
def server():
    with EquityQuoteServer() as s:
        yield s


@pytest.fixture
def client(server):
    c = Client(server)
    c.send(Frames.connecting("u1"))
    server.wait_connection()
    yield c
    c.close()


STOCK = [T.Data01, T.Data06, T.Data12]
OTC = [T.OTC_Data01, T.OTC_Data06, T.OTC_Data11]


def test_log_on_and_keep_alive_are_answered(server, client):
    assert server.connections[0].userid == "u1"
    client.send(Frames.alive("API"))
    heads = [f[0] for f in client.frames(2)]
    assert heads == [HEAD_CONNECTED, HEAD_ALIVE]
    assert [n for n, _, _ in server.names()] == ["logon", "alive"]


def test_registrations_are_kept_per_market_and_code(server, client):
    client.register(Frames.REG_ITEM, STOCK, "2330")
    client.register(Frames.REG_ITEM, OTC, "2330")
    client.register(Frames.REG_ITEM, [T.Data10], "IX0001")
    client.register(Frames.REG_ITEM, [T.Data06], "2330")          # again: kept once
    client.register(Frames.UNREG_ITEM, OTC, "2330")               # the OTC market only
    server.wait_events("unreg", 3)
    conn = server.connections[0]
    assert conn.registered == {("listed", "2330"): [0x01, 0x06, 0x0C], ("listed", "IX0001"): [0x0A]}
    assert server.names()[1:4] == [("reg", "Data01", "2330"), ("reg", "Data06", "2330"), ("reg", "Data12", "2330")]


def test_real_time_frames_carry_big5_names_and_decode_into_records(server, client):
    client.register(Frames.REG_ITEM, STOCK, "2353")
    client.register(Frames.REG_ITEM, OTC, "6488")
    client.register(Frames.REG_ITEM, [T.OTC_Data12], "IX0043")
    server.wait_events("reg", 7)
    client.frames(1)  # the log-on answer
    assert server.tick() == 7
    (data,) = client.frames(1)
    assert data[0] == HEAD_REAL and data[-1] == 0xAA
    assert "宏碁".encode("cp950") == b"\xa7\xbb\xf9\xd6" and b"\xa7\xbb\xf9\xd6" in data
    got = _decode_frame(data)
    assert [(reply, code, type(rec).__name__) for reply, code, rec in got] == [
        (False, "1", "BaseData"), (False, "6", "TickData"), (False, "12", "TickDataOpenClose"),
        (False, "22", "OTCBaseData"), (False, "27", "TickData"), (False, "32", "TickDataOpenClose"),
        (False, "33", "IndexData")]
    base, otc_base = got[0][2], got[3][2]
    assert (base.stock_code, base.product_name.rstrip(), base.trading_currency_code) == ("2353", "宏碁", "TWD")
    assert (otc_base.stock_code, otc_base.product_name.rstrip()) == ("6488", "環球晶")
    tick = got[1][2]
    assert tick.stock_code == "2353" and tick.best_bid_volume_1 == 10 and tick.best_ask_price_5 > tick.trade_price
    assert got[6][2].index_code == "IX0043" and isinstance(got[6][2].latest_index, float)


def test_a_name_whose_second_byte_is_the_separator_keeps_its_frame_whole(server, client):
    # 四維航: 四 is a5 7c. The frame has three parts; none is cut inside the name.
    client.register(Frames.REG_ITEM, [T.Data01, T.Data06], "5608")
    client.register(Frames.REG_ITEM, [T.Data10], "IX0001")
    server.wait_events("reg", 3)
    client.frames(1)
    server.tick()
    (data,) = client.frames(1)
    assert b"\xa5|\xba\xfb" in data and data.count(b"|") == 3
    got = _decode_frame(data)
    assert [code for _, code, _ in got] == ["1", "6", "10"]
    assert got[0][2].product_name.rstrip() == "四維航" and got[1][2].stock_code == "5608"


def test_queries_are_answered_with_the_asked_code_and_market(server, client):
    client.frames(1)
    client.send(Frames.data("u1", Frames.HEAD_QUERY, T.OTC_Data06, "6488"))
    (data,) = client.frames(1)
    assert data[0] == HEAD_REPLY
    [(reply, code, rec)] = _decode_frame(data)
    assert (reply, code, rec.stock_code) == (True, "27", "6488")
    # A snapshot set by the test: two answer parts in one frame.
    server.snapshots[(0x0A, "IX0001")] = [["IX0001", "133000", "17000.5"], ["IX0001", "133001", "17001"]]
    client.send(Frames.data("u1", Frames.HEAD_QUERY, T.Data10, "IX0001"))
    got = _decode_frame(client.frames(1)[0])
    assert [r.latest_index for _, _, r in got] == [17000.5, 17001.0]
    # No answer at all, then a late one.
    server.snapshots[(0x01, "2330")] = None
    client.send(Frames.data("u1", Frames.HEAD_QUERY, T.Data01, "2330"))
    server.answer_delay = 0.2
    client.send(Frames.data("u1", Frames.HEAD_QUERY, T.Data12, "2330"))
    t0 = time.monotonic()
    [(_, code, rec)] = _decode_frame(client.frames(1)[0])
    assert code == "12" and time.monotonic() - t0 >= 0.15
    assert [n for n, _, _ in server.names()].count("query") == 4


def test_kill_and_restart(server, client):
    client.register(Frames.REG_ITEM, STOCK, "2330")
    server.wait_events("reg", 3)
    port = server.port
    server.kill()
    with pytest.raises((EOFError, ConnectionError)):
        client.frames(5)
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(server.address, timeout=1)
    server.listen()
    assert server.port == port
    again = Client(server)
    again.send(Frames.connecting("u2"))
    assert server.wait_connection().userid == "u2"
    assert server.connections[0].registered == {}  # a new connection holds nothing yet
    server.restart()
    with pytest.raises((EOFError, ConnectionError)):
        again.frames(5)
    again.close()
    third = Client(server)
    third.send(Frames.connecting("u3"))
    assert server.wait_connection().userid == "u3"
    third.close()


def test_stream_ticks_in_the_background(server, client):
    client.register(Frames.REG_ITEM, [T.Data10], "IX0001")
    server.wait_events("reg")
    client.frames(1)
    server.stream(0.02)
    frames = client.frames(3)
    server.stop_stream()
    assert all(_decode_frame(f)[0][2].index_code == "IX0001" for f in frames)


def test_sample_fields_make_every_record():
    for transcode, cls in [(0x01, e.BaseData), (0x16, e.OTCBaseData), (0x06, e.TickData), (0x1B, e.TickData),
                           (0x0C, e.TickDataOpenClose), (0x20, e.TickDataOpenClose), (0x0A, e.IndexData),
                           (0x21, e.IndexData)]:
        cls(sample_fields(transcode, "2330"))
    assert part(0x1B, ["a", "b"]) == "27\x01a\x01b"
