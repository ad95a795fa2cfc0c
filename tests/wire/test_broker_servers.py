"""The local test broker's TCP servers: what every one of them does with a
connection (the shared base in tests/broker/tcpserver.py)."""
import socket
import struct

import pytest

from tests.broker.homeorder import HomeOrderServer
from tests.broker.homequote import HomeQuoteServer


def alive_frame():
    return b"\x13" + b" " * 47 + struct.pack(">H", 0) + b"\n"


SERVERS = [HomeQuoteServer, HomeOrderServer]


def connect(server):
    sock = socket.create_connection(server.address, timeout=5)
    sock.sendall(alive_frame())
    server.wait(lambda: len(server.connections) == 1)
    return sock


@pytest.mark.parametrize("cls", SERVERS)
def test_a_finished_connection_is_closed_on_both_ends(cls):
    with cls() as server:
        sock = connect(server)
        peer = server.connections[0]
        assert sock.recv(64)  # the keep-alive answer
        sock.close()
        assert peer.ended.wait(5)
        assert peer.sock.fileno() == -1  # no socket left half-closed
        assert server.connections == []


@pytest.mark.parametrize("cls", SERVERS)
def test_drop_kill_and_restart(cls):
    with cls() as server:
        sock = connect(server)
        server.drop()
        sock.settimeout(5)
        while sock.recv(65536):
            pass  # until the server's end is closed
        sock.close()

        port = server.port
        server.kill()
        with pytest.raises(OSError):
            socket.create_connection(server.address, timeout=2)
        server.restart()
        assert server.port == port
        connect(server).close()
