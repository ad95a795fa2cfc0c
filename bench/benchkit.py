"""What the benchmarks share: the careful pure-Python receive loop their
baselines run, the way a figure of several runs is shown, and a run
counted under cachegrind."""
import os
import re
import statistics
import subprocess
import sys
import tempfile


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


def cachegrind_count(script, args, marker):
    """(instructions, number) of `python script args...` under cachegrind, in a
    directory of its own: the number is the one the run prints after `marker`."""
    env = dict(os.environ)
    # The run goes on elsewhere: a relative PYTHONPATH (build/rel/stage) must
    # still name the tree measured.
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep)
                                        if p)
    with tempfile.TemporaryDirectory() as tmp:
        out = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", f"--cachegrind-out-file={tmp}/cg.out",
                              sys.executable, os.path.abspath(script), *map(str, args)],
                             capture_output=True, text=True, cwd=tmp, env=env, check=True)
    refs = re.search(r"I\s+refs:\s+([\d,]+)", out.stderr)
    number = re.search(re.escape(marker) + r" (\d+)", out.stdout)
    if refs is None or number is None:
        raise RuntimeError("cachegrind gave no count:\n" + out.stderr[-2000:])
    return int(refs.group(1).replace(",", "")), int(number.group(1))
