"""Seeded quote frames and the loopback server that streams them.

The streaming benchmarks measure on frames that vary as a trading day's do:
many products, prices that walk, sizes and detail counts that change, so no
cache of a decoder or of the interpreter hits every time. Each stream is a
generator of frame bodies from a `random.Random`; the same seed gives the
same bytes to the library's client and to the pure-Python baseline.

This module never imports varnex: the server side is written from the wire
format alone (head byte, 47 filler bytes, big-endian body length, body, END).

The "-fixed" streams are the frames the benchmarks streamed before they
measured on varied ones (one frame repeated), for their --classic figures.

Run as a server (the benchmarks start it):

    python feedframes.py STREAM FRAMES ITEMS SEED [PACE]
      prints its port, accepts one connection, waits for the client's log-on
      frame, streams FRAMES frames of ITEMS items each, then closes; with a
      PACE (frames/s, "home-fixed", "abroad" and "stock-fixed") one frame every
      1/PACE s, the send time (monotonic ns) in its time field, taken just
      before the frame is written (the frame is made beforehand).
"""
import random
import socket
import struct
import sys
import time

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


def fixed_trade(i, stamp="084500123456"):
    return ("21TX%03d@%s@22000.5@2@1000@300@280@084500123456@@2@21999@1@22000@1" % (i, stamp)).encode()


def home_fixed_frames(seed, items_per_frame=1):
    return [frame(b"0|" + b"|".join(fixed_trade(k) for k in range(items_per_frame)))] * 1000


# ---- the stock stream: listed-stock ticks ("6") with Chinese names ---------------

STOCK_HEAD = 0xA8
STOCK_END = b"\xaa"
# Listed stocks and their names (CP950; 碁 is an extension pair, 四 ends in 0x7C).
STOCKS = [("2330", "台積電"), ("2353", "宏碁"), ("2303", "聯電"), ("1101", "台泥"), ("2317", "鴻海"),
          ("2454", "聯發科"), ("2882", "國泰金"), ("2412", "中華電"), ("5608", "四維航"), ("2002", "中鋼"),
          ("1301", "台塑"), ("2603", "長榮"), ("3008", "大立光"), ("2891", "中信金"), ("2308", "台達電")]


def stock_tick_fields(code, name, stamp, price, qty, total, spread):
    """The 27 fields of a tick ("6"): the stock's name rides in its status note."""
    fields = [code, stamp, " ", name, str(total), f"{price:.2f}", str(qty)]
    for level in range(5):
        fields += [f"{price - spread * (level + 1):.2f}", str(10 + level * 7)]
    for level in range(5):
        fields += [f"{price + spread * (level + 1):.2f}", str(20 + level * 5)]
    return fields


# More listed stocks: seeded codes and names (two or three characters of
# these, CP950 all), so that the stream carries some 240 codes as a trading
# day does and no cache of the last few codes or names always hits.
NAME_CHARS = "台積電宏碁聯發科國泰金中華鋼塑長榮大立光信達鴻海南亞化纖玉山富邦開發統一遠東新光永豐元大兆豐彰銀航運精密材料生技"
STOCK_COUNT = 240
BASE_EVERY = 10  # one tick in this many is preceded by its stock's basic data (format "1")


def stock_list(rng):
    """STOCK_COUNT listed stocks: the STOCKS above, then seeded codes and names."""
    out = list(STOCKS)
    codes = {code for code, _ in out}
    while len(out) < STOCK_COUNT:
        code = str(rng.randrange(1101, 9958))
        if code not in codes:
            codes.add(code)
            out.append((code, "".join(rng.choice(NAME_CHARS) for _ in range(rng.choice((2, 3, 3, 4))))))
    return out


def stock_base_fields(code, name, reference):
    """The 18 text fields of a listed stock's basic data ("1"): the name padded
    with blanks to 16 bytes (CP950), the prices with four decimals."""
    padded = name + " " * (16 - len(name.encode("cp950")))
    return [code, padded, "24", "0", "0", f"{reference:.4f}", f"{reference * 1.1:.4f}", f"{reference * 0.9:.4f}",
            " ", " ", " ", "A", " ", " ", "0", " ", "1000", "   "]


def stock_parts(rng, count):
    """`count` ticks ("6") of STOCK_COUNT stocks, the busier ones more often (the
    weight of the k-th stock 1/sqrt(k + 1)), prices walking per stock; one tick
    in BASE_EVERY is preceded by its stock's basic data ("1"). Returns the
    parts of each tick (one or two)."""
    listed = stock_list(rng)
    stocks = [(code, name, rng.uniform(20, 900)) for code, name in listed]
    weights = [1 / (k + 1) ** 0.5 for k in range(len(stocks))]
    totals = [0] * len(stocks)
    parts = []
    hh, mm, ss, us = 9, 0, 0, 0
    for k in rng.choices(range(len(stocks)), weights, k=count):
        code, name, price = stocks[k]
        spread = 0.05 if price < 50 else 0.5 if price < 500 else 1.0
        price = max(spread, price + spread * rng.randint(-3, 3))
        stocks[k] = (code, name, price)
        qty = rng.choice((1, 1, 2, 3, 5, 10, 20, 50, 100))
        totals[k] += qty
        us += rng.randint(1, 20000)
        ss, us = ss + us // 1_000_000, us % 1_000_000
        mm, ss = mm + ss // 60, ss % 60
        hh, mm = hh + mm // 60, mm % 60
        stamp = f"{hh:02d}{mm:02d}{ss:02d}{us:06d}"
        tick = "6" + "".join("\x01" + f for f in stock_tick_fields(code, name, stamp, price, qty, totals[k], spread))
        if rng.randrange(BASE_EVERY) == 0:
            base = "1" + "".join("\x01" + f for f in stock_base_fields(code, name, round(price, 1)))
            parts.append(base + "|" + tick)
        else:
            parts.append(tick)
    return parts


def stock_frames(seed, items_per_frame=1):
    rng = random.Random(seed)
    count = POOL // items_per_frame
    parts = stock_parts(rng, count * items_per_frame)
    return [frame("|".join(parts[i:i + items_per_frame]).encode("cp950"), head=STOCK_HEAD, end=STOCK_END)
            for i in range(0, len(parts), items_per_frame)]


def stock_fixed(k, stamp):
    code, name = STOCKS[k % len(STOCKS)]
    return frame(("6" + "".join("\x01" + f for f in stock_tick_fields(code, name, stamp, 512.5, 2, 1000, 0.5)))
                 .encode("cp950"), head=STOCK_HEAD, end=STOCK_END)


def stock_fixed_frames(seed, items_per_frame=1):
    return [stock_fixed(k, "090000123456") for k in range(1000)]


# ---- the foreign stream: real-time trade items ("P1") of foreign contracts --------

ABROAD_HEAD = 0x52
SEP = "\x01"


def abroad_contracts(rng):
    """About 90 contracts: futures of several exchanges and months, options over
    a ladder of strikes, each with a price level and tick of its own."""
    out = []
    for exchange, symbol, base, tick in (("CME", "ES", 5400.0, 0.25), ("CME", "NQ", 19000.0, 0.25),
                                         ("CBT", "ZN", 110.0, 0.015625), ("SGX", "CN", 13500.0, 2.5),
                                         ("EUREX", "FDAX", 18500.0, 0.5), ("HKF", "HSI", 19500.0, 1.0)):
        for m in range(6):
            ym = f"2026{m * 2 + 1:02d}"
            out.append(((exchange, symbol, ym, "", "F", "1", "1"), base * rng.uniform(0.98, 1.02), tick))
    for strike in range(5000, 5800, 25):
        for cp in ("C", "P"):
            out.append((("CME", "ES", "202603", str(strike), cp, "100", "0.01"), rng.uniform(1.0, 400.0), 0.05))
    return out


def abroad_trade_packages(rng, count):
    """`count` real-time packages of one trade item each ("PT", the contract,
    "@", "P1" and its four values), prices walking per contract."""
    contracts = abroad_contracts(rng)
    state = [[price, 0] for _, price, _ in contracts]  # price, total
    out = []
    hh, mm, ss, ms = 8, 45, 0, 0
    for _ in range(count):
        k = rng.randrange(len(contracts))
        contract, _, tick = contracts[k]
        st = state[k]
        st[0] = max(tick, st[0] + tick * rng.randint(-3, 3))
        qty = rng.choice((1, 1, 1, 2, 2, 3, 5, 10, 20, 50))
        st[1] += qty
        ms += rng.randint(1, 2000)
        ss, ms = ss + ms // 1000, ms % 1000
        mm, ss = mm + ss // 60, ss % 60
        hh, mm = hh + mm // 60, mm % 60
        price = f"{st[0]:.6f}".rstrip("0").rstrip(".")
        values = [str(st[1]), price, str(qty), f"{hh:02d}{mm:02d}{ss:02d}{ms:03d}"]
        out.append("PT" + SEP.join(contract) + "@" + SEP.join(["P1", *values]))
    return out


def abroad_frames(seed, items_per_frame=1):
    rng = random.Random(seed)
    count = POOL // items_per_frame
    texts = abroad_trade_packages(rng, count * items_per_frame)
    return [frame(("0|" + "|".join(texts[i:i + items_per_frame])).encode(), head=ABROAD_HEAD)
            for i in range(0, len(texts), items_per_frame)]


def abroad_paced(k, stamp):
    """A paced foreign frame: one trade whose time field holds `stamp`."""
    contract = SEP.join(("CME", "ES", "202603", "", "F", "1", "1"))
    body = "0|PT" + contract + "@" + SEP.join(["P1", str(1000 + k), "5400.25", "2", stamp])
    return frame(body.encode(), head=ABROAD_HEAD)


# ---- the link stream: quote-sized bodies, keep-alives between ---------------------

KEEPALIVE = frame(b"", head=0x13)


def link_frames(seed, items_per_frame=1):
    """Bodies of 40 to 400 digits and letters; every 10 000th frame a keep-alive."""
    rng = random.Random(seed)
    alphabet = b"0123456789@.ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return [KEEPALIVE if i % 10000 == 9999 else frame(bytes(rng.choices(alphabet, k=rng.randint(40, 400))))
            for i in range(20000)]


def link_fixed_frames(seed, items_per_frame=1, body=120):
    return [frame(b"9" * body)] * 9999 + [KEEPALIVE]


# The streams: the frames from a seed (and items per frame), and the length of
# the client's log-on frame that the server waits for before it streams.
STREAMS = {
    "home": (home_frames, 51),
    "home-fixed": (home_fixed_frames, 51),
    "abroad": (abroad_frames, 51),
    "link": (link_frames, 0),
    "link-fixed": (link_fixed_frames, 0),
    "stock": (stock_frames, 51),
    "stock-fixed": (stock_fixed_frames, 51),
}

# Paced frames (the latency runs): frame k with its send time stamp.
PACED = {
    "home-fixed": lambda k, stamp: frame(b"0|" + fixed_trade(k % 1000, stamp)),
    "abroad": abroad_paced,
    "stock-fixed": stock_fixed,
}


def serve(stream, n, items, seed, pace=0.0):
    make, logon = STREAMS[stream]
    pool = make(seed, items)
    blob = b"".join(pool)
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    print(s.getsockname()[1], flush=True)
    c, _ = s.accept()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    got = b""
    while len(got) < logon:
        part = c.recv(logon - len(got))
        if not part:
            return
        got += part
    if pace:
        # Each frame is made before its time, around a place-holder as wide
        # as its stamp; at its time only the stamp goes in. The stamp is then
        # the send itself: making a frame (some 30 us for a stock tick) is no
        # part of the latency measured, nor is a pause of this process while
        # it makes one.
        paced = PACED[stream]
        step = 1e9 / pace
        t = time.monotonic_ns()
        for k in range(n):
            t += step
            width = len("%d" % t)
            head, tail = paced(k, "~" * width).split(b"~" * width)
            while time.monotonic_ns() < t:
                pass
            stamp = b"%d" % time.monotonic_ns()
            c.sendall(head + stamp + tail if len(stamp) == width else paced(k, stamp.decode()))
    else:
        whole, rest = divmod(n, len(pool))
        for _ in range(whole):
            c.sendall(blob)
        c.sendall(b"".join(pool[:rest]))
    c.shutdown(socket.SHUT_WR)
    c.recv(1)
    c.close()


def start(stream, n, items=1, seed=0, pace=0.0):
    """Starts the server process; (process, port)."""
    import subprocess
    p = subprocess.Popen([sys.executable, __file__, stream, str(n), str(items), str(seed), str(pace)],
                         stdout=subprocess.PIPE, text=True)
    assert p.stdout is not None
    return p, int(p.stdout.readline())


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
