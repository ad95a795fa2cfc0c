"""Quote records built per second from the text of quote messages.

What it measures: how fast the library turns message texts into records,
against a pure-Python record class a good engineer would write. Three ways
over the same message bytes (seeded, varied: products, prices, sizes and
detail counts change from message to message), in one run:
  fast      the decoders' C++ path: split, convert, fill the record (one call per batch)
  ctor      Python splits each message, the record's constructor converts
  python    a __slots__ record class doing the same conversions (the baseline;
            a plain number reads at once, only a failing text is looked at again)

Prints records per second, the median of --runs runs (7) with the smallest and
the largest, and the ratio of each way's median against the baseline's.
`--classic` prints the figures printed before (messages that differ only in a
counter, the best of 5 runs).
Run on the Release build (`BUILD_TYPE=Release scripts/devbuild build/rel`):
    PYTHONPATH=build/rel/stage .venv/bin/python bench/quote_records.py [N] [--runs N] [--classic]
"""
import argparse
import random
import statistics
import time

from varnex.quote import equityticks, hometicks

from pyconv import parse_float, parse_number, read_price


def python_record_class(name, layout, price="parse_float"):
    """A slotted record class whose __init__ converts field by field, written
    out as a hand-made class would be."""
    conv = {"t": "{}", "p": price + "({})", "c": "parse_number({})", "r": "float({})", "w": "int({})"}
    body = "\n".join(f"        self.{n} = {conv[k].format(f'data[{p}]')}" for n, p, k in layout)
    src = (f"class {name}:\n    __slots__ = {tuple(n for n, _, _ in layout)!r}\n"
           f"    def __init__(self, data):\n{body}\n"
           f"    def __eq__(self, other):\n"
           f"        return type(other) is type(self) and all(getattr(self, n) == getattr(other, n) for n in self.__slots__)\n"
           f"    __hash__ = None\n")
    scope = {"parse_float": parse_float, "read_price": read_price, "parse_number": parse_number}
    exec(src, scope)
    return scope[name]


def python_trade_class(price="parse_float"):
    """The pure-Python trade record with its detail lists."""
    base: type = python_record_class("PyTradeBase", TRADE, price)
    convert = read_price if price == "read_price" else parse_float

    class PyDTickDataTrade(base):
        __slots__ = ("matchpricedata", "matchqtydata")

        def __init__(self, data):
            super().__init__(data)
            self.matchpricedata, self.matchqtydata = [], []
            if len(data) >= 12:
                for i in range(parse_number(data[9])):
                    self.matchpricedata.append(convert(data[10 + 2 * i]))
                    if 11 + 2 * i < len(data):
                        self.matchqtydata.append(parse_number(data[11 + 2 * i]))

    return PyDTickDataTrade


BOOK = [("commodityid", 0, "t")] + [(f"bp{k}", 2 * k - 1, "p") for k in range(1, 6)] + \
    [(f"bq{k}", 2 * k, "c") for k in range(1, 6)] + [(f"sp{k}", 2 * k + 9, "p") for k in range(1, 6)] + \
    [(f"sq{k}", 2 * k + 10, "c") for k in range(1, 6)]
TRADE = [("commodityid", 0, "t"), ("infotime", 1, "t"), ("matchprice", 2, "p"), ("matchquantity", 3, "c"),
         ("matchtotalqty", 4, "c"), ("matchbuycnt", 5, "c"), ("matchsellcnt", 6, "c"), ("matchtime", 7, "t")]
TICK = [("stock_code", 0, "t"), ("match_time", 1, "t"), ("limit_up_down_note", 2, "t"), ("status_note", 3, "t"),
        ("cumulative_volume", 4, "w"), ("trade_price", 5, "r"), ("trade_volume", 6, "w")] + \
    [(f"best_{s}_{w}_{k}", 7 + (10 if s == "ask" else 0) + 2 * (k - 1) + (w == "volume"), "w" if w == "volume" else "r")
     for s in ("bid", "ask") for k in range(1, 6) for w in ("price", "volume")]


def message(i, kind):
    """The earlier messages (--classic): only a counter changes."""
    if kind == "book":
        return "@".join(["TXFL4"] + [f"{17000 + i % 50 + k}.0@{1 + k}" for k in range(10)]) + "\n"
    if kind == "trade":  # with two detail trades
        return f"TXFL4@084500{i:06d}@{17250 + i % 50}@3@{1000 + i}@52@48@084500123@@2@17250@1@17251@2\n"
    return "\x01".join(["2330", "133000", " ", "0", str(3000 + i), "580.0000", "5"] +
                       [f"{580 + k}.0000\x01{10 + k}" for k in range(10)])


PRODUCTS = [f"{s}{m}{y}" for s in ("TXF", "MXF", "TE", "TF") for m in "ABCDEFGHIJKL" for y in (6, 7)] + \
    [f"TXO{k:05d}{m}6" for k in range(19000, 25000, 100) for m in "AM"]
STOCKS = [str(1101 + 7 * k) for k in range(300)]


def varied(rng, i, kind):
    """A message of `kind` from the seeded generator: product, price level,
    sizes and detail count change from message to message."""
    p = rng.uniform(50, 23000)
    px = lambda x: f"{x:.2f}".rstrip("0").rstrip(".")  # noqa: E731
    if kind == "book":
        levels = [f"{px(p - k)}@{rng.randint(1, 300)}" for k in range(5)] + \
            [f"{px(p + 1 + k)}@{rng.randint(1, 300)}" for k in range(5)]
        return "@".join([rng.choice(PRODUCTS)] + levels) + "\n"
    if kind == "trade":
        details = rng.choice((0, 1, 1, 2, 3, 5))
        tail = "".join(f"@{px(p - k)}@{rng.randint(1, 10)}" for k in range(details))
        return (f"{rng.choice(PRODUCTS)}@0845{i % 10000:04d}{rng.randint(0, 999999):06d}@{px(p)}@{rng.randint(1, 50)}"
                f"@{rng.randint(1, 10 ** 6)}@{rng.randint(1, 9999)}@{rng.randint(1, 9999)}@084500123@@{details}{tail}\n")
    q = rng.uniform(10, 1000)
    return "\x01".join([rng.choice(STOCKS), f"13{rng.randint(0, 2959):04d}", " ", "0", str(rng.randint(1, 10 ** 7)),
                        f"{q:.4f}", str(rng.randint(1, 500))] +
                       [f"{q + k * 0.5:.4f}\x01{rng.randint(1, 900)}" for k in range(10)])


CASES = [
    ("domestic book (21 fields)", hometicks, hometicks.DTickDataBidOffer, "book", "@", BOOK),
    ("domestic trade (8 fields, 2 detail trades)", hometicks, hometicks.DTickDataTrade, "trade", "@", TRADE),
    ("stock tick (27 fields)", equityticks, equityticks.TickData, "tick", "\x01", TICK),
]


def rates(fn, n, repeat):
    out = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        out.append(n / (time.perf_counter() - t0))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("n", type=int, nargs="?", default=20000, help="messages per run")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--classic", action="store_true", help="the figures printed before")
    a = ap.parse_args()
    n = a.n
    if a.classic:
        print(f"{n} messages per run, best of 5; records per second (ratio against pure Python)")
    else:
        print(f"{n} seeded messages per run, {a.runs} runs; records per second, median (min, max), "
              f"and the ratio of the medians against pure Python")
    rng = random.Random(20261217)
    price = "parse_float" if a.classic else "read_price"
    for title, mod, cls, kind, sep, layout in CASES:
        raw = [(message(i, kind) if a.classic else varied(rng, i, kind)).encode() for i in range(n)]
        pycls = python_trade_class(price) if kind == "trade" else \
            python_record_class("Py" + cls.__name__, layout, price)
        check = getattr(mod, "_from_messages")(cls, raw[:50])
        for rec, m in zip(check, raw):
            assert rec == cls(m.decode().split(sep))
            assert all(getattr(rec, name) == getattr(pycls(m.decode().split(sep)), name)
                       for name in [f for f, _, _ in layout] +
                       (["matchpricedata", "matchqtydata"] if kind == "trade" else []))

        from_messages = getattr(mod, "_from_messages")
        ways = (("fast", lambda: from_messages(cls, raw)),
                ("ctor", lambda: [cls(m.decode().split(sep)) for m in raw]),
                ("python", lambda: [pycls(m.decode().split(sep)) for m in raw]))
        got = {label: rates(fn, n, 5 if a.classic else a.runs) for label, fn in ways}
        print(f"{title}:")
        base = max(got["python"]) if a.classic else statistics.median(got["python"])
        for label, rs in got.items():
            if a.classic:
                print(f"  {label:7s} {max(rs):12,.0f} /s   x{max(rs) / base:5.2f}")
            else:
                med = statistics.median(rs)
                print(f"  {label:7s} {med:12,.0f} /s   (min {min(rs):,.0f}, max {max(rs):,.0f})   x{med / base:5.2f}")


if __name__ == "__main__":
    main()
