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

Each prints median, min and max over the runs, and the ratio of the medians.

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


def measure(query, runs):
    query()  # warm: connection, caches
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        query()
        times.append(time.perf_counter() - t)
    return times


def show(name, times):
    ms = [t * 1000 for t in times]
    print(f"{name:8s} median {statistics.median(ms):8.2f} ms   min {min(ms):8.2f}   max {max(ms):8.2f}")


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
        a = measure(ours, args.runs)
        b = measure(baseline, args.runs)
        client.close()
    finally:
        server.stdin.write("\n")
        server.stdin.flush()
        server.wait(10)
    print(f"position answer of {args.rows} rows, {args.runs} runs each")
    show("varnex", a)
    show("python", b)
    print(f"ratio (python / varnex, medians): {statistics.median(b) / statistics.median(a):.2f}x")


if __name__ == "__main__":
    main()
