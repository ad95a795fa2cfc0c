"""Quote records built per second from the text of quote messages.

Three ways over the same message bytes, in one run:
  fast      the decoders' C++ path: split, convert, fill the record (one call per batch)
  ctor      Python splits each message, the record's constructor converts
  python    a pure-Python record class doing the same conversions (the baseline)

Prints records per second and the ratio of each way against the baseline.
Run on the Release build (`BUILD_TYPE=Release scripts/devbuild build/rel`):
    PYTHONPATH=build/rel/stage .venv/bin/python bench/quote_records.py
"""
import sys
import time

from varnex.quote import equityticks, hometicks

from pyconv import parse_float, parse_number


def python_record_class(name, layout):
    """A slotted record class whose __init__ converts field by field, written
    out as a hand-made class would be."""
    conv = {"t": "{}", "p": "parse_float({})", "c": "parse_number({})", "r": "float({})", "w": "int({})"}
    body = "\n".join(f"        self.{n} = {conv[k].format(f'data[{p}]')}" for n, p, k in layout)
    src = (f"class {name}:\n    __slots__ = {tuple(n for n, _, _ in layout)!r}\n"
           f"    def __init__(self, data):\n{body}\n"
           f"    def __eq__(self, other):\n"
           f"        return type(other) is type(self) and all(getattr(self, n) == getattr(other, n) for n in self.__slots__)\n"
           f"    __hash__ = None\n")
    scope = {"parse_float": parse_float, "parse_number": parse_number}
    exec(src, scope)
    return scope[name]


def python_trade_class():
    """The pure-Python trade record with its detail lists."""
    base = python_record_class("PyTradeBase", TRADE)

    class PyDTickDataTrade(base):
        __slots__ = ("matchpricedata", "matchqtydata")

        def __init__(self, data):
            super().__init__(data)
            self.matchpricedata, self.matchqtydata = [], []
            if len(data) >= 12:
                for i in range(parse_number(data[9])):
                    self.matchpricedata.append(parse_float(data[10 + 2 * i]))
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
    if kind == "book":
        return "@".join(["TXFL4"] + [f"{17000 + i % 50 + k}.0@{1 + k}" for k in range(10)]) + "\n"
    if kind == "trade":  # with two detail trades
        return f"TXFL4@084500{i:06d}@{17250 + i % 50}@3@{1000 + i}@52@48@084500123@@2@17250@1@17251@2\n"
    return "\x01".join(["2330", "133000", " ", "0", str(3000 + i), "580.0000", "5"] +
                       [f"{580 + k}.0000\x01{10 + k}" for k in range(10)])


CASES = [
    ("domestic book (21 fields)", hometicks, hometicks.DTickDataBidOffer, "book", "@", BOOK),
    ("domestic trade (8 fields, 2 detail trades)", hometicks, hometicks.DTickDataTrade, "trade", "@", TRADE),
    ("stock tick (27 fields)", equityticks, equityticks.TickData, "tick", "\x01", TICK),
]


def best_rate(fn, n, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return n / best


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    print(f"{n} messages per run, best of 5; records per second (ratio against pure Python)")
    for title, mod, cls, kind, sep, layout in CASES:
        raw = [message(i, kind).encode() for i in range(n)]
        pycls = python_trade_class() if kind == "trade" else python_record_class("Py" + cls.__name__, layout)
        check = mod._from_messages(cls, raw[:1])[0]
        assert check == cls(raw[0].decode().split(sep))
        assert all(getattr(check, name) == getattr(pycls(raw[0].decode().split(sep)), name)
                   for name in [f for f, _, _ in layout] + (["matchpricedata", "matchqtydata"] if kind == "trade" else []))

        fast = best_rate(lambda: mod._from_messages(cls, raw), n)
        ctor = best_rate(lambda: [cls(m.decode().split(sep)) for m in raw], n)
        python = best_rate(lambda: [pycls(m.decode().split(sep)) for m in raw], n)
        print(f"{title}:")
        for label, rate in (("fast", fast), ("ctor", ctor), ("python", python)):
            print(f"  {label:7s} {rate:12,.0f} /s   x{rate / python:5.2f}")


if __name__ == "__main__":
    main()
