"""Where a quote frame's latency goes, frame by frame (a diagnosis, not a benchmark).

The paced stream of bench/homefeed.py's latency run (10 000 frames/s, each
frame stamped by the sender as it writes it) goes to the library's client
while `perf` records, on the monotonic clock, the scheduler's wake-ups and
switches and a probe on the link's read (`varnex::link::Reader::read`). Each
frame's latency, stamp to callback, is then split into

  sent -> woken     the sender's write, the kernel's loopback path, until the
                    receive thread is woken
  woken -> read     the woken receive thread waiting for a CPU
  read -> callback  the client: the read, the GIL, decoding, the callback
                    (and the frames before it in the same read)
  preempted         the part of read -> callback the receive thread spent
                    switched out while runnable

and printed as p50 / p99 / p99.9 / max, with the share of each part in the
frames over 1 ms. On a virtual machine, time its host takes a CPU away is
not seen by the guest's scheduler: it shows inside whichever part it falls
in, as a thread that runs and yet is late.

Needs root (a uprobe and system-wide scheduler events) and a Release build:

    PYTHONPATH=build/rel/stage python bench/latsplit.py [--stream abroad] [--frames 30000] [--realtime]
"""
import argparse
import bisect
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

READ_SYMBOL = "_ZN6varnex4link6Reader4readEv"
EVENT = "vxlatread"


def child(stream_name, n, realtime, out):
    """Runs the latency stream; writes each frame's stamp and callback time."""
    import feedframes
    import homefeed
    stream = homefeed.STREAMS[stream_name]
    p, port = feedframes.start(stream.paced, n, 1, homefeed.SEED, 10_000)
    if realtime:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))  # the client's threads inherit it
    client = stream.new(port)
    stamps: list[int] = []
    arrivals: list[int] = []
    done = threading.Event()
    field = stream.stamp

    def on_trade(rec):
        now = time.monotonic_ns()
        stamps.append(int(getattr(rec, field)))
        arrivals.append(now)
    setattr(client, stream.slot, on_trade)
    client.on_disonnected = lambda: done.set()
    client.start()
    if realtime:
        os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
    done.wait(600)
    client.close()
    client.logger.close()
    p.wait()
    with open(out, "w") as f:
        json.dump({"stamps": stamps, "arrivals": arrivals}, f)


def library_path():
    import varnex
    return os.path.realpath(os.path.join(os.path.dirname(varnex.__file__), "_libs", "libvarnexcore.so"))


def read_address(lib):
    for line in subprocess.run(["nm", "-D", "--defined-only", lib], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        parts = line.split()
        if parts and parts[-1] == READ_SYMBOL:
            return int(parts[0], 16)
    raise SystemExit(f"{READ_SYMBOL} not found in {lib}")


def events(script_text):
    """(receive thread id, its read times, its wake-up times, times it was
    preempted, times it was switched in), all in ns."""
    reads, wakes, preempted, back = [], [], [], []
    lines = script_text.splitlines()
    tid = next((int(ln.split()[0]) for ln in lines if EVENT in ln), None)
    if tid is None:
        raise SystemExit("the probe on the link's read never fired")
    for ln in lines:
        f = ln.split()
        if len(f) < 3:
            continue
        t = round(float(f[1].rstrip(":")) * 1e9)
        if EVENT in ln:
            if int(f[0]) == tid:
                reads.append(t)
        elif "sched_wakeup" in ln:
            if f" pid={tid} " in ln:
                wakes.append(t)
        elif "sched_switch" in ln:
            if f"prev_pid={tid} " in ln and "prev_state=R" in ln:
                preempted.append(t)
            if f"next_pid={tid} " in ln:
                back.append(t)
    return tid, sorted(reads), sorted(wakes), sorted(preempted), sorted(back)


def split(stamps, arrivals, reads, wakes, preempted, back):
    """Each frame's (total, sent->woken, woken->read, read->callback, preempted) in ns."""
    def off_cpu(a, b):
        total = 0
        i = bisect.bisect_left(preempted, a)
        while i < len(preempted) and preempted[i] < b:
            j = bisect.bisect_right(back, preempted[i])
            total += min(back[j] if j < len(back) else b, b) - preempted[i]
            i += 1
        return total
    rows = []
    for s, r in zip(stamps, arrivals):
        i = bisect.bisect_left(reads, r) - 1
        if i < 0:
            continue
        read = reads[i]  # the read that brought the frame: the last one before its callback
        j = bisect.bisect_left(wakes, read) - 1
        woken = max(wakes[j] if j >= 0 else s, s)
        read = max(read, woken)
        away = off_cpu(read, r)
        rows.append((r - s, woken - s, read - woken, r - read - away, away))
    return rows


def show(rows):
    names = ["total", "sent -> woken", "woken -> read (CPU wait)", "read -> callback (client)",
             "preempted in the client"]

    def q(col, f):
        return sorted(col)[min(len(col) - 1, int(len(col) * f))] / 1e3
    print(f"{'us':<28}{'p50':>9}{'p99':>9}{'p99.9':>9}{'max':>9}")
    for k, name in enumerate(names):
        col = [x[k] for x in rows]
        print(f"{name:<28}{q(col, .5):9.1f}{q(col, .99):9.1f}{q(col, .999):9.1f}{max(col) / 1e3:9.1f}")
    tail = [x for x in rows if x[0] > 1_000_000]
    if tail:
        whole = sum(x[0] for x in tail)
        print(f"{len(tail)} frames over 1 ms; their latency: " +
              ", ".join(f"{names[k]} {sum(x[k] for x in tail) / whole:.0%}" for k in range(1, len(names))))


def main():
    ap = argparse.ArgumentParser(description="Splits quote latency into the sender and kernel, waiting for a CPU "
                                             "and the client (see the module's documentation).")
    ap.add_argument("--stream", default="abroad", choices=["home", "abroad", "stock"])
    ap.add_argument("--frames", type=int, default=30_000)
    ap.add_argument("--realtime", action="store_true", help="the client's threads SCHED_FIFO")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    a = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    if a.child:
        child(a.stream, a.frames, a.realtime, a.child)
        return
    lib = library_path()
    # The run happens elsewhere: the child must find the same package.
    os.environ["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in
                                               os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
    work = tempfile.mkdtemp(prefix="varnex-latsplit-")
    os.chdir(work)  # the client's logs go here
    try:
        text, d = record(a, lib, work)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)  # perf's record grows by some 100 MB a minute
    _, reads, wakes, preempted, back = events(text)
    print(f"{a.stream}: {len(d['stamps'])} frames at 10 000 frames/s{', client SCHED_FIFO' if a.realtime else ''}; "
          f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
    show(split(d["stamps"], d["arrivals"], reads, wakes, preempted, back))


def record(a, lib, work):
    """Runs the child under perf; (perf's script text, the child's frames)."""
    subprocess.run(["perf", "probe", "-q", "-d", f"*:{EVENT}"], capture_output=True)  # one left by an interrupted run
    subprocess.run(["perf", "probe", "-q", "-x", lib, "--add", f"{EVENT}=0x{read_address(lib):x}"], check=True)
    try:
        group = next(ln.split()[0] for ln in subprocess.run(["perf", "probe", "-l"], capture_output=True,
                                                            text=True).stdout.splitlines() if EVENT in ln)
        data, frames = os.path.join(work, "perf.data"), os.path.join(work, "frames.json")
        cmd = [sys.executable, os.path.abspath(__file__), "--stream", a.stream, "--frames", str(a.frames),
               "--child", frames] + (["--realtime"] if a.realtime else [])
        subprocess.run(["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-a", "-o", data, "-e", group,
                        "-e", "sched:sched_wakeup", "-e", "sched:sched_switch", "--"] + cmd, check=True)
        text = subprocess.run(["perf", "script", "-i", data, "-F", "tid,time,event,trace"], capture_output=True,
                              text=True, check=True).stdout
    finally:
        subprocess.run(["perf", "probe", "-q", "-d", f"*:{EVENT}"], check=False)
    with open(frames) as f:
        return text, json.load(f)


if __name__ == "__main__":
    main()
