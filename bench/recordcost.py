"""Instructions per record of the quote decoders, counted with cachegrind.

What it measures: the instructions the library's decoder (its client's
`_wirelink_on_message`, one frame per call, no socket) and the careful
pure-Python decoder of homefeed.py spend per record on the same seeded
frames, with the strategy callback (reads the price and the size, keeps the
last record) and with a no-op callback. Each figure is the difference of two
runs under `valgrind --tool=cachegrind` that differ only in the number of
frames decoded (from the benchmark's own seeded pool, made once outside
valgrind), divided by the difference in records, so start-up cancels out.
Instruction counts hardly move with the machine's load, which makes this
the figure to compare changes by; the rates of homefeed.py are the ones
the targets are set in. The every-field callback (homefeed.py's: reads
every field of the record into a tuple, then the price and the size from
it, and keeps the record) beside the strategy one counts what reading the
fields beyond those two costs.

    PYTHONPATH=build/rel/stage python bench/recordcost.py [--stream home|abroad|stock|all] [--items N]
                                                          [--callback strategy|every-field|no-op|all]
"""
import argparse
import os
import pickle
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def child(stream_name, items, frames, who, callback, pool_file):
    """Decodes `frames` frames of the pool (the measured run)."""
    sys.path.insert(0, HERE)
    import homefeed
    stream = homefeed.STREAMS[stream_name]
    with open(pool_file, "rb") as f:
        pool = pickle.load(f)
    make = {"strategy": stream.callback, "every-field": stream.every}.get(callback)
    on_trade, result, side = make() if make else homefeed.noop(frames * items)
    if who == "library":
        client = stream.cls()
        stream.attach(client, on_trade, side)
        on_frame = getattr(client, "_wirelink_on_message")
    else:
        on_frame = stream.baseline(on_trade, side)
    k = len(pool)
    for i in range(frames):
        on_frame(pool[i % k])
    print("records", result()[0])


def count(stream, items, frames, who, callback, pool_file):
    """(instructions, records) of one run under cachegrind."""
    sys.path.insert(0, HERE)
    from benchkit import cachegrind_count
    return cachegrind_count(__file__, ["--child", stream, items, frames, who, callback, pool_file], "records")


def per_record(stream, items, who, callback, frames):
    """Instructions per record; the seeded frames (the benchmark's own) are
    made here, outside valgrind, and read by both runs."""
    sys.path.insert(0, HERE)
    import feedframes
    import homefeed
    with tempfile.NamedTemporaryFile(suffix=".pickle") as f:
        pickle.dump(feedframes.STREAMS[homefeed.STREAMS[stream].frames][0](homefeed.SEED, items), f)
        f.flush()
        a, ra = count(stream, items, frames, who, callback, f.name)
        b, rb = count(stream, items, 3 * frames, who, callback, f.name)
    return (b - a) / (rb - ra)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6], sys.argv[7])
        return
    ap = argparse.ArgumentParser(description="Instructions per record (cachegrind), library and pure Python.")
    ap.add_argument("--stream", default="home", help="home, abroad, stock or all")
    ap.add_argument("--items", type=int, default=0, help="items per frame (default: 1 and 8)")
    ap.add_argument("--frames", type=int, default=20000, help="frames of the shorter run")
    ap.add_argument("--library", action="store_true", help="the library alone (no pure-Python figure)")
    ap.add_argument("--callback", choices=["strategy", "every-field", "no-op", "all"], default="all",
                    help="which callbacks (strategy: price and size; every-field: every field of the record)")
    a = ap.parse_args()
    sys.path.insert(0, HERE)
    import homefeed
    names = sorted(homefeed.STREAMS, key=lambda k: k != "home") if a.stream == "all" else [a.stream]
    print("instructions per record (cachegrind): library, pure Python, ratio")
    for name in names:
        for items in ([a.items] if a.items else [1, 8]):
            frames = max(1, a.frames // items)
            for callback in ("strategy", "every-field", "no-op") if a.callback == "all" else (a.callback,):
                lib = per_record(name, items, "library", callback, frames)
                label = f"{name:<7} {items} item{'s' if items > 1 else ' '}/frame {callback:<11}"
                if a.library:
                    print(f"{label} {lib:9.0f}", flush=True)
                    continue
                py = per_record(name, items, "python", callback, frames)
                print(f"{label} {lib:9.0f} {py:9.0f} {py / lib:7.2f} x", flush=True)


if __name__ == "__main__":
    main()
