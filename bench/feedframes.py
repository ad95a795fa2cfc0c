"""Seeded quote frames and the loopback server that streams them.

The streaming benchmarks measure on frames that vary as a trading day's do:
many products, prices that walk, sizes and detail counts that change, so no
cache of a decoder or of the interpreter hits every time. Each stream is a
generator of frame bodies from a `random.Random`; the same seed gives the
same bytes to the library's client and to the pure-Python baseline.

This module never imports varnex: the server side is written from the wire
format alone (head byte, 47 filler bytes, big-endian body length, body, END).

Run as a server (the benchmarks start it):

    python feedframes.py STREAM FRAMES ITEMS SEED
      prints its port, accepts one connection, waits for the client's log-on
      frame, streams FRAMES frames of ITEMS items each, then closes.
"""
import random
import socket
import struct
import sys

POOL = 50_000  # distinct items per stream; the stream cycles through their frames


def frame(body, head=0x23, end=b"\n"):
    return bytes([head]) + b"0" * 47 + struct.pack(">H", len(body)) + body + end


# ---- the domestic stream: trade items ("21") -----------------------------------

MONTHS = "ABCDEFGHIJKL"


def home_products(rng):
    """About 270 products: futures of several symbols and months, options
    over a ladder of strikes, each with a price level of its own."""
    out = []
    for sym, base in (("TXF", 22000.0), ("MXF", 22000.0), ("TE", 1100.0), ("TF", 1800.0), ("CDF", 1050.0)):
        for m in range(6):
            out.append((f"{sym}{MONTHS[m]}{6 + m // 12}", base * rng.uniform(0.98, 1.02), 1.0 if base > 5000 else 0.05))
    for strike in range(19000, 25000, 50):
        for cp, months in (("C", "ABC"), ("P", "MNO")):
            m = rng.randrange(3)
            out.append((f"TXO{strike:05d}{months[m]}6", rng.uniform(0.5, 900.0), 0.5))
    return out


def home_trade_items(rng, count):
    """`count` trade item texts ("21" + the '@' fields), prices walking per product."""
    products = home_products(rng)
    state = [[price, 0, 0, 0] for _, price, _ in products]  # price, total qty, buy count, sell count
    items = []
    hh, mm, ss, us = 8, 45, 0, 0
    for _ in range(count):
        k = rng.randrange(len(products))
        pid, _, tick = products[k]
        st = state[k]
        st[0] = max(tick, st[0] + tick * rng.randint(-3, 3))
        qty = rng.choice((1, 1, 1, 2, 2, 3, 5, 10, 20, 50))
        st[1] += qty
        st[2] += rng.randint(0, 2)
        st[3] += rng.randint(0, 2)
        us += rng.randint(1, 20000)
        ss, us = ss + us // 1_000_000, us % 1_000_000
        mm, ss = mm + ss // 60, ss % 60
        hh, mm = hh + mm // 60, mm % 60
        stamp = f"{hh:02d}{mm:02d}{ss:02d}{us:06d}"
        price = f"{st[0]:.2f}".rstrip("0").rstrip(".")
        fields = [pid, stamp, price, str(qty), str(st[1]), str(st[2]), str(st[3]), stamp, ""]
        details = rng.choice((0, 0, 1, 1, 2, 3, 5))
        fields.append(str(details))
        for d in range(details):
            fields.append(f"{st[0] - tick * d:.2f}".rstrip("0").rstrip("."))
            fields.append(str(rng.randint(1, 10)))
        items.append("21" + "@".join(fields))
    return items


def home_frames(seed, items_per_frame=1):
    rng = random.Random(seed)
    count = POOL // items_per_frame
    texts = home_trade_items(rng, count * items_per_frame)
    return [frame(("0|" + "|".join(texts[i:i + items_per_frame])).encode())
            for i in range(0, len(texts), items_per_frame)]


# The streams: frames from a seed, and the length of the client's log-on
# frame that the server waits for before it streams.
STREAMS = {
    "home": (home_frames, 51),
}


def serve(stream, n, items, seed):
    make, logon = STREAMS[stream]
    pool = make(seed, items)
    blob = b"".join(pool)
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    print(s.getsockname()[1], flush=True)
    c, _ = s.accept()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
    got = b""
    while len(got) < logon:
        part = c.recv(logon - len(got))
        if not part:
            return
        got += part
    whole, rest = divmod(n, len(pool))
    for _ in range(whole):
        c.sendall(blob)
    c.sendall(b"".join(pool[:rest]))
    c.shutdown(socket.SHUT_WR)
    c.recv(1)
    c.close()


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
