"""Speed of the library's CP950 decoder against the host's own cp950 codec.

Both decode the same stock quote bodies (CP950 text with Chinese names,
fields cut by 0x01, parts by "|") into a str, strictly:

  host      bytes.decode("cp950")
  library   varnex.quote.equityticks._decode_cp950 (the stock stream's decoder,
            reached through its internal test entry: one call, one str)

for three bodies: a real-time tick (mostly digits), a basic-data answer
(a Chinese name among short texts) and a text of Chinese only. Each run
decodes every body many times; the figures are the median, min and max of
several runs, in MB/s of input, and the ratio library / host (at least 1
is the target).

Measure the build that `pip install .` makes (Release):

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/cp950.py [--runs N] [--quick]
"""
import argparse
import statistics
import time

from varnex.quote.equityticks import _decode_cp950  # type: ignore[attr-defined]  # internal, not in the stubs


def bodies():
    tick = "6\x012353\x01133000123456\x01 \x010\x0112345\x0138.55\x0112" + "".join(
        f"\x01{38.5 - k * 0.05:.2f}\x01{10 + k}" for k in range(5)) + "".join(
        f"\x01{38.6 + k * 0.05:.2f}\x01{20 + k}" for k in range(5))
    base = "|".join(f"1\x01{code}\x01{name}    \x0124\x01  \x010\x01{p}.0000\x01{p * 1.1:.4f}\x01{p * 0.9:.4f}"
                    "\x01 \x010\x010\x01A\x01Y\x01Y\x015\x01N\x011000\x01TWD"
                    for code, name, p in [("2353", "宏碁", 38), ("2330", "台積電", 580), ("2303", "聯電", 50)])
    chinese = "臺股指數櫃買指數宏碁台積電聯電環球晶中美晶元太台泥" * 8
    return {"tick": tick.encode("cp950"), "basic": base.encode("cp950"), "chinese": chinese.encode("cp950")}


def rate(fn, data, loops):
    t0 = time.perf_counter()
    for _ in range(loops):
        fn(data)
    return len(data) * loops / (time.perf_counter() - t0) / 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    runs = 3 if args.quick else args.runs
    loops = 20000 if args.quick else 100000

    def host(b):
        return b.decode("cp950")

    print(f"{'body':8} {'bytes':>5}  {'host MB/s (med min max)':>26}  {'library MB/s (med min max)':>28}  ratio")
    for name, data in bodies().items():
        assert _decode_cp950(data) == data.decode("cp950")
        figures = {}
        for label, fn in (("host", host), ("library", _decode_cp950)):
            rate(fn, data, loops // 10)  # warm up
            figures[label] = [rate(fn, data, loops) for _ in range(runs)]
        h, lib = figures["host"], figures["library"]
        ratio = statistics.median(lib) / statistics.median(h)
        print(f"{name:8} {len(data):5}  {statistics.median(h):8.1f} {min(h):8.1f} {max(h):8.1f}  "
              f"{statistics.median(lib):9.1f} {min(lib):8.1f} {max(lib):8.1f}  {ratio:5.2f}x")


if __name__ == "__main__":
    main()
