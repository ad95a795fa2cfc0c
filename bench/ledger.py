"""A position answer of 10 000 rows turned into records, against a careful
pure-Python client of the same request in the same run.

The local test broker's web API with its account service runs in a separate
process (its work does not share this interpreter). Measured here:

  varnex     Homeledger.get_position: the limiter, the begin, send and
             response log lines, the request, the answer's rows checked and
             turned into DPosition records
  python     the same request with http.client on a kept-alive connection:
             the form body, json.loads, the envelope's return code, one
             __slots__ record per row filled from its TAG keys

The runs alternate (varnex, python, varnex, ...), so a stretch in which
the machine's other work slows everything falls on both clients alike.
Each prints median, min and max over its runs of the wall time and of the
CPU time of the client (this process's time, all its threads: the server
is another process), and the ratios: of the medians, and the median of
the ratios of the runs taken side by side (with min and max).

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/ledger.py [--rows N] [--runs N]
"""
import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import types
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

SERVER = r"""
import sys
sys.path.insert(0, sys.argv[1])
from tests.broker import AccountService, WebApi
from tests.broker.accountservice import make_rows
api = WebApi().start()
service = AccountService().mount(api)
service.set_rows("103", "1234567", make_rows("DPosition", int(sys.argv[2])))
print(api.url, flush=True)
sys.stdin.readline()
"""


def python_client(url, rows_expected):
    """The pure-Python client: returns a function doing one query."""
    from tests.broker.accountservice import FIELDS
    names = [n for n, _ in FIELDS["DPosition"]]
    src = "def __init__(self, row):\n" + "".join(f"    self.{n} = row['TAG{i}']\n" for i, n in enumerate(names))
    ns: dict = {}
    exec(src, ns)
    DPosition = type("DPosition", (), {"__slots__": tuple(names), "__init__": ns["__init__"]})
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port)

    def query():
        envelope = {"ROOT": {"HEAD": {"TIME": time.strftime("%H%M%S") + "000", "FUNCTION": "103",
                                      "SYSTEMCODE": "API", "RETURECODE": ""},
                             "BODY": {"TAG0": "1234567", "TAG1": "F001000", "TAG2": "", "TAG3": "", "TAG4": "",
                                      "TAG5": ""}}}
        body = urllib.parse.urlencode({"data": json.dumps(envelope)})
        conn.request("POST", "/WS_GetJson", body, {"Content-Type": "application/x-www-form-urlencoded"})
        reply = conn.getresponse()
        text = reply.read().decode("utf-8")
        if reply.status != 200:
            raise RuntimeError(text)
        root = json.loads(text)["ROOT"]
        if root["HEAD"]["RETURNCODE"] != "0":
            raise RuntimeError(root.get("BODY"))
        rows = root["BODY"]["DATA"]
        if not isinstance(rows, list):
            raise TypeError("rows are not a list")
        out = [DPosition(row) for row in rows]
        assert len(out) == rows_expected
        return out

    return query


def varnex_client(url, rows_expected):
    from varnex.account.homeledger import Homeledger
    client = Homeledger()
    # the session's settings, as login hands them to every client
    setattr(client, "_usersettings", types.SimpleNamespace(
        abroadledger_default_serverip=url, auth_homeledger=True, homeledger_limit_counts=0,
        homeledger_server_list={},
        accounts={"1234567": types.SimpleNamespace(company="F001000", groupno="")}))
    client.start()

    def query():
        r = client.get_position("1234567")
        assert r.ok and r.data is not None and len(r.data) == rows_expected, r.error
        return r.data

    return query, client


def timed(query):
    """(wall seconds, CPU seconds of this process) of one query. The CPU time
    runs on until the process is quiet again (its threads' work after the
    call returns, such as log lines still being written, is the client's
    too, not the next query's)."""
    c, t = time.process_time(), time.perf_counter()
    query()
    wall = time.perf_counter() - t
    for _ in range(100):
        quiet = time.process_time()
        time.sleep(0.01)
        if time.process_time() - quiet < 0.0002:
            break
    return wall, time.process_time() - c


def measure(queries, runs):
    """Each query's (wall, cpu) per run, the queries taking turns in every run."""
    for query in queries:
        query()  # warm: connection, caches
    out: list[list[tuple[float, float]]] = [[] for _ in queries]
    for _ in range(runs):
        for query, times in zip(queries, out):
            times.append(timed(query))
    return out


def show(name, times, what):
    ms = [t * 1000 for t in times]
    print(f"{name:8s} {what:4s} median {statistics.median(ms):8.2f} ms   min {min(ms):8.2f}   max {max(ms):8.2f}")


def ratios(label, ours, theirs):
    """python / varnex: of the medians, and the median (min, max) of the runs' pairs."""
    pairs = sorted(b / a for a, b in zip(ours, theirs))
    print(f"ratio {label} (python / varnex): medians {statistics.median(theirs) / statistics.median(ours):.2f}x,"
          f" pairs {statistics.median(pairs):.2f}x (min {pairs[0]:.2f}, max {pairs[-1]:.2f})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=9)
    args = ap.parse_args()
    os.chdir(tempfile.mkdtemp(prefix="varnex-bench-ledger-"))  # the client's log goes here
    server = subprocess.Popen([sys.executable, "-c", SERVER, ROOT, str(args.rows)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    assert server.stdin is not None and server.stdout is not None
    try:
        url = server.stdout.readline().strip()
        ours, client = varnex_client(url, args.rows)
        baseline = python_client(url, args.rows)
        a, b = measure([ours, baseline], args.runs)
        client.close()
    finally:
        server.stdin.write("\n")
        server.stdin.flush()
        server.wait(10)
    print(f"position answer of {args.rows} rows, {args.runs} runs each, alternating; load {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} CPUs")
    for i, what in ((0, "wall"), (1, "cpu")):
        show("varnex", [t[i] for t in a], what)
        show("python", [t[i] for t in b], what)
    ratios("wall", [t[0] for t in a], [t[0] for t in b])
    ratios("cpu", [t[1] for t in a], [t[1] for t in b])


if __name__ == "__main__":
    main()
