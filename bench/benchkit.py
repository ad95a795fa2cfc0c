"""What the benchmarks share: the careful pure-Python receive loop their
baselines run, and the way a figure of several runs is shown."""
import statistics


def careful_receive(sock, handlers, chunk=65536, until=None):
    """The receive loop a good engineer writes in pure Python: blocking reads
    of `chunk` bytes, frames cut by their length field by index (the buffer
    is re-sliced once per read, not per frame), each whole frame (as bytes)
    handed to the handler of its head byte; frames of other heads are passed
    over. Returns at the end of the stream, or after a read once `until()`
    is true."""
    recv = sock.recv
    get = handlers.get
    buf = b""
    while True:
        data = recv(chunk)
        if not data:
            return
        buf = buf + data if buf else data
        pos, end = 0, len(buf)
        while end - pos >= 51:
            size = 51 + (buf[pos + 48] << 8 | buf[pos + 49])
            if end - pos < size:
                break
            handler = get(buf[pos])
            if handler is not None:
                handler(buf[pos:pos + size])
            pos += size
        buf = buf[pos:]
        if until is not None and until():
            return


def spread(values):
    """(median, smallest, largest) of the runs' figures."""
    v = sorted(values)
    return statistics.median(v), v[0], v[-1]


def show(label, values, unit, scale=1e6, width=34):
    """Prints `label  median unit (min, max)`; returns the median."""
    med, lo, hi = spread(values)
    print(f"{label:<{width}} {med / scale:6.2f} {unit}   (min {lo / scale:.2f}, max {hi / scale:.2f})")
    return med
