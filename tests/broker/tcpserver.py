"""The part every TCP server of the local test broker shares.

The broker's quote and order servers all speak frames of one shape: a
50-byte header whose bytes 48..49 hold the body length (most significant
byte first), the body, one END byte. `FrameServer` listens on a loopback
port chosen at run time, runs one reader thread per accepted connection,
cuts whole frames from what the client writes and hands each to
`handle(peer, frame)`. When the client goes, the server closes its own end
too (no socket is left half-closed).

The controls a test uses on every server:

- `refuse()` stops listening (new connections are refused), `listen()`
  listens again on the same port;
- `drop(peer=None)` closes one or every client connection from the server's
  side (the server keeps listening);
- `kill()` is both, the server going away; `restart()` kills it and listens
  again on the same port, a server that comes back;
- `wait(predicate)` waits until a predicate over the server's state holds
  (it is checked whenever a subclass calls `changed()`).

Written from the protocol alone; nothing here imports varnex.
"""
from __future__ import annotations

import socket
import threading

HEADER_LENGTH = 50


def frame_length(buf) -> int:
    """Length of the whole frame that begins `buf` (which holds a header)."""
    return HEADER_LENGTH + (buf[48] << 8 | buf[49]) + 1


def cut_frames(buf: bytearray) -> list[bytes]:
    """Takes every whole frame from the front of `buf` (in place)."""
    frames = []
    at = 0
    while len(buf) - at >= HEADER_LENGTH + 1:
        n = frame_length(memoryview(buf)[at:at + HEADER_LENGTH])
        if len(buf) - at < n:
            break
        frames.append(bytes(buf[at:at + n]))
        at += n
    del buf[:at]
    return frames


class Peer:
    """The server's end of one client connection."""

    def __init__(self, server: "FrameServer", sock: socket.socket, addr):
        self.server = server
        self.sock = sock
        self.addr = addr
        self.ended = threading.Event()  # the connection is over and its socket closed
        self._send_lock = threading.Lock()
        self._reader: threading.Thread | None = None

    def send(self, data: bytes) -> bool:
        """Writes `data` whole; False when the connection is gone."""
        with self._send_lock:
            try:
                self.sock.sendall(data)
                return True
            except OSError:
                return False

    def close(self) -> None:
        """Ends the connection from the server's side. Its reader closes the
        socket; from another thread this waits until it has."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        reader = self._reader
        if reader is not None and reader.ident is not None and reader is not threading.current_thread():
            reader.join(5)


class FrameServer:
    """A frame server on a loopback port; subclasses say what frames do."""

    peer_class = Peer
    name = "broker"
    recv_size = 65536

    def __init__(self, host: str = "127.0.0.1", port: int = 0):
        self.host = host
        self.port = port
        self.connections: list = []
        self._cond = threading.Condition()
        self._listener: socket.socket | None = None

    # ---- what a subclass says ---------------------------------------------------

    def accepted(self, peer) -> None:
        """A new connection (before its first frame is read)."""

    def handle(self, peer, frame: bytes) -> None:
        """One whole frame from `peer`."""

    def gone(self, peer) -> None:
        """The connection ended (its socket is closed)."""

    # ---- life ------------------------------------------------------------------

    def start(self):
        self.listen()
        return self

    @property
    def address(self) -> tuple[str, int]:
        return (self.host, self.port)

    def listen(self) -> None:
        """(Re)opens the listening socket on this server's port."""
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.host, self.port))
        s.listen(16)
        self.port = s.getsockname()[1]
        self._listener = s
        threading.Thread(target=self._accept, args=(s,), name=f"{self.name}-accept", daemon=True).start()

    def refuse(self) -> None:
        """Stops listening: new connections are refused until `listen()`."""
        s, self._listener = self._listener, None
        if s is not None:
            try:
                s.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
            except OSError:
                pass
            s.close()

    def drop(self, peer=None) -> None:
        """Closes one client connection, or all of them (the server keeps listening)."""
        if peer is not None:
            peer.close()
            return
        with self._cond:
            peers = list(self.connections)
        for p in peers:
            p.close()

    def kill(self) -> None:
        """The server goes away: no listener, no connection."""
        self.refuse()
        self.drop()

    def restart(self) -> None:
        """The server goes away and comes back on the same port."""
        self.kill()
        self.listen()

    def stop(self) -> None:
        self.kill()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    # ---- state ----------------------------------------------------------------------

    def changed(self) -> None:
        with self._cond:
            self._cond.notify_all()

    def wait(self, predicate, timeout: float = 30.0) -> None:
        """Waits until predicate() (evaluated under the server's lock) holds."""
        with self._cond:
            if not self._cond.wait_for(predicate, timeout):
                raise TimeoutError(f"the {self.name} server waited in vain")

    def wait_for(self, predicate, timeout: float = 30.0) -> None:
        self.wait(predicate, timeout)

    # ---- inside -----------------------------------------------------------------------

    def _accept(self, listener: socket.socket) -> None:
        while True:
            try:
                sock, addr = listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            peer = self.peer_class(self, sock, addr)
            peer._reader = threading.Thread(target=self._read, args=(peer,), name=f"{self.name}-conn",
                                            daemon=True)
            self.accepted(peer)
            with self._cond:
                self.connections.append(peer)
                self._cond.notify_all()
            peer._reader.start()

    def _read(self, peer) -> None:
        buf = bytearray()
        try:
            while True:
                try:
                    chunk = peer.sock.recv(self.recv_size)
                except OSError:
                    break
                if not chunk:
                    break
                buf += chunk
                for f in cut_frames(buf):
                    self.handle(peer, f)
        finally:
            peer.sock.close()
            peer.ended.set()
            with self._cond:
                if peer in self.connections:
                    self.connections.remove(peer)
                self._cond.notify_all()
            self.gone(peer)

