"""A loopback TCP server that a test drives byte by byte.

The test decides everything the server does: send given bytes (whole, or cut
into pieces across several reads), stay silent, close or reset a connection,
refuse new connections and accept again. Everything a client writes is
collected per connection.
"""
import socket
import struct
import threading
import time

HEADER_LENGTH = 50


def frame(head, body=b"", end=b"\n", fill=b" "):
    """One frame: 50-byte header (head, 47 filler bytes, big-endian body length), body, END byte."""
    if isinstance(head, int):
        head = bytes([head])
    assert len(head) == 1
    return head + fill * 47 + struct.pack(">H", len(body)) + body + end


def cut_frames(data):
    """Splits a byte stream into whole frames by their length field; returns (frames, rest)."""
    frames = []
    while len(data) >= HEADER_LENGTH + 1:
        n = HEADER_LENGTH + (data[48] << 8 | data[49]) + 1
        if len(data) < n:
            break
        frames.append(data[:n])
        data = data[n:]
    return frames, data


class Connection:
    """One accepted connection: the server's end."""

    def __init__(self, sock, addr, reading=True):
        self.sock = sock
        self.addr = addr
        self.accepted_at = time.monotonic()
        self._data = bytearray()
        self._cond = threading.Condition()
        self.eof = threading.Event()  # the client closed its end
        self._reader = None
        if reading:
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            with self._cond:
                if chunk:
                    self._data += chunk
                self._cond.notify_all()
            if not chunk:
                self.eof.set()
                return

    def received(self):
        with self._cond:
            return bytes(self._data)

    def wait_received(self, n, timeout=30.0):
        """Waits until at least n bytes came from the client; returns what came."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self._data) < n and not self.eof.is_set():
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return bytes(self._data)

    def send(self, data):
        self.sock.sendall(data)

    def send_split(self, data, cuts, pause=0.05):
        """Sends data cut at the given offsets, pausing between the pieces so that
        each piece reaches the client in a read of its own."""
        last = 0
        for c in list(cuts) + [len(data)]:
            if c > last:
                self.sock.sendall(data[last:c])
                time.sleep(pause)
            last = c

    def close(self):
        """Closes the connection in order (the client reads zero bytes)."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._join_reader()
        self.sock.close()

    def reset(self):
        """Aborts the connection: the client's next read fails with a reset."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.shutdown(socket.SHUT_RD)  # wakes this end's reader, sends nothing
        self._join_reader()
        self.sock.close()

    def _join_reader(self):
        # the descriptor is closed only once no thread reads it any more
        if self._reader and self._reader is not threading.current_thread():
            self._reader.join(5)


class LinkServer:
    """Listens on a loopback port chosen at run time; accepts until refused or closed."""

    def __init__(self, host="127.0.0.1", port=0, rcvbuf=None, reading=True):
        """reading=False: connections never read, so a client's writes back up."""
        self.host = host
        self._rcvbuf = rcvbuf
        self._reading = reading
        self.connections = []
        self._cond = threading.Condition()
        self._listener = None
        self.port = port
        self.listen()

    def listen(self):
        """(Re)opens the listening socket on this server's port."""
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self._rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self._rcvbuf)
        s.bind((self.host, self.port))
        s.listen(16)
        self.port = s.getsockname()[1]
        self._listener = s
        threading.Thread(target=self._accept, args=(s,), daemon=True).start()

    def _accept(self, listener):
        while True:
            try:
                sock, addr = listener.accept()
            except OSError:
                return
            conn = Connection(sock, addr, self._reading)
            with self._cond:
                self.connections.append(conn)
                self._cond.notify_all()

    def refuse(self):
        """Closes the listening socket: new connection attempts are refused."""
        if self._listener:
            self._listener.close()
            self._listener = None

    def wait_connection(self, index=None, timeout=30.0):
        """Waits for connection number `index` (0-based; the next new one when None)."""
        with self._cond:
            if index is None:
                index = len(self.connections)
            ok = self._cond.wait_for(lambda: len(self.connections) > index, timeout)
            if not ok:
                raise TimeoutError(f"no connection #{index} within {timeout} s")
            return self.connections[index]

    def close(self):
        self.refuse()
        with self._cond:
            conns = list(self.connections)
        for c in conns:
            try:
                c.close()
            except OSError:
                pass


def free_port():
    """A loopback port where nothing listens (connections to it are refused)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
