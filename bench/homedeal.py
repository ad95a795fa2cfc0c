"""Latency of the domestic order client, against pure-Python floors.

What it measures: the time an order takes from the call to its bytes on the
wire, against Python writing the same prebuilt frame; and the time an order
reply takes from the wire to the caller's callback, against a careful
pure-Python client that keeps order state as the library does. The local
test broker's order server runs in a separate process. Measured in the same
run:

  order      from the `Homedeal.order` call to the request's last byte
             written (the client stamps that moment on the monotonic clock
             that time.perf_counter_ns reads), over N orders: validation,
             numbering, the order-state record, the frame, both log lines,
             the write; and to the call's return (the result record made)
  floor      the same prebuilt request frame written by Python's own
             socket.sendall on a plain socket to the same server
  reply      from an order reply's arrival (its send time at the server,
             on the shared monotonic clock) to the caller's `on_reply`: the
             receive thread, un-rotation, CP950 decoding, the order-state
             update and the callback
  py-reply   the same for a careful pure-Python client: reads of 64 KiB,
             frames cut by index, un-rotation, CP950 decoding, split, the
             reply applied to its order's record as the library applies it
             (found by original sequence or order number; quantities, status,
             status trail and the reply's fields), then the callback
             (--classic: the earlier loop, re-slicing its buffer per frame and
             keeping three fields in a dict)

Each figure is the median over --runs runs (3) of that run's percentile,
printed with the smallest and the largest.

Measure the build that `pip install .` makes (Release):

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/homedeal.py [--orders N] [--replies N] [--runs N] [--classic]
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)  # the local test broker (its order server, the reply fields and the bit rotation)

from benchkit import careful_receive, spread  # noqa: E402
from pyconv import parse_number, read_price  # noqa: E402
from tests.broker.homeorder import REPLY_FIELDS, rotate_right  # noqa: E402

SERVER = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
from tests.broker.homeorder import Behaviour, HomeOrderServer
from tests.broker import WebApi
orders = HomeOrderServer(users=("bench",), accounts={"1234567": "F001000"}, begins=("AGmb8", "BHnc9", "CJpd7"))
orders.behaviour = Behaviour(acknowledge=False)     # requests are parsed and kept; nothing is answered
orders.start()
api = WebApi().start()
api.order_server = orders
print(orders.port, api.url, flush=True)
sys.stdin.readline()
print(len(orders.requests), len(orders.problems), flush=True)
"""

# A server that opens the session, then sends N prebuilt order replies (the
# reply's number in its ordertime field, which the order record takes over
# from every reply), noting the send time of each (perf_counter_ns, the
# system's monotonic clock); the times are printed when the client hangs up.
PUSHER = r"""
import json, socket, sys, time
sys.path.insert(0, sys.argv[1])
from tests.broker.homeorder import (HEAD_CONNECTED, HEAD_VIPMSG, REPLY_FIELDS, build_frame, join_fields)
n, gap = int(sys.argv[2]), float(sys.argv[3])
base = dict(exectype="0", orderno="B0001", investoracno="1234567", productid="TXFL6", bs="B", ordertype="L",
            price="18000", orderqty="5", ordercondition="R", opencloseflag="0", befsqty="0", leavesqty="5",
            orderstatus="委託成功", statuscode="0000", oriseq="")
frames = []
for i in range(n):
    base["ordertime"] = str(i)
    frames.append(build_frame(HEAD_VIPMSG, "", "300", join_fields(base[k] if k in base else "" for k in REPLY_FIELDS)))
srv = socket.create_server(("127.0.0.1", 0))
print(srv.getsockname()[1], flush=True)
for _ in range(2):          # the library's client, then the pure-Python one
    c, _ = srv.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    c.recv(4096)
    c.sendall(build_frame(HEAD_CONNECTED, "Pq1x7", encode="0"))
    time.sleep(0.3)         # the account subscriptions
    sent = []
    for f in frames:
        sent.append(time.perf_counter_ns())
        c.sendall(f)
        deadline = time.perf_counter() + gap
        while time.perf_counter() < deadline:
            pass
    try:
        while c.recv(65536):    # until the client hangs up
            pass
    except OSError:
        pass
    c.close()
    print(json.dumps(sent), flush=True)
"""


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


def settings(port, url):
    account = types.SimpleNamespace(company="F001000", actno="1234567", signid="", alloworder=True, groupno="")
    return types.SimpleNamespace(
        homedeal_default_serverip="127.0.0.1", homedeal_default_serverport=port, auth_homedeal=True,
        homedeal_limit_counts=0, url=url + "/DOLMAR_webapi", userid="bench", intervalSeconds=10,
        homedeal_server_list={}, accounts={"1234567": account}, checkmode="0", signid="", ca_path="",
        ca_password="")


def wait(predicate, timeout=10):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise TimeoutError
        time.sleep(0.001)


def bench_orders(n):
    from varnex.core.wirelink import ServiceSpec
    from varnex.trade.homedeal import Homedeal
    from varnex.trade.homeorderio import Homeorderio
    from varnex.trade.hometicks import DOrderObject

    server = subprocess.Popen([sys.executable, "-c", SERVER, ROOT], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    assert server.stdout is not None and server.stdin is not None
    port, url = server.stdout.readline().split()
    h = Homedeal()
    setattr(h, "_usersettings", settings(int(port), url))  # the settings a login would give
    errors: list[str] = []
    h.on_error = errors.append
    h.start()
    wait(lambda: getattr(h, "_session_open"))
    obj = DOrderObject(actno="1234567", productid="TXFL6", bs="B", ordertype="L", price=18000, orderqty=1,
                       ordercondition="R", opencloseflag="0", note="bench")
    r = h.order(obj)
    # the floor: one such request frame, prebuilt, on a plain socket with a session of its own
    plain = socket.create_connection(("127.0.0.1", int(port)))
    plain.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    io = Homeorderio()
    plain.sendall(ServiceSpec.connecting(b"bench"))
    hello = plain.recv(4096)
    io.set_beginseq(hello[10:15].decode())
    su1 = ServiceSpec.msg("SU1", io.getseq().encode(), b"F001000\x011234567\x01\x01*")[0]
    plain.sendall(su1)
    req = io.Send200()
    for k in ("exectype", "productkind", "brokerid", "investoracno", "productid", "bs", "ordertype", "price",
              "orderqty", "ordercondition", "opencloseflag", "note", "loginid"):
        setattr(req, k, {"exectype": "0", "productkind": "1", "brokerid": "F001000", "investoracno": "1234567",
                         "productid": "TXFL6", "bs": "B", "ordertype": "L", "price": 18000, "orderqty": 1,
                         "ordercondition": "R", "opencloseflag": "0", "note": "bench", "loginid": "bench"}[k])
    _, frame, _ = io.order_send(req)
    time.sleep(0.2)

    order_ns, return_ns, floor_ns = [], [], []
    clock = time.perf_counter_ns
    send = plain.sendall
    order = h.order
    for _ in range(n):
        # interleaved, so that both see the same machine
        t0 = clock()
        order(obj)
        t1 = clock()
        send(frame)
        t2 = clock()
        order_ns.append(getattr(h, "_last_write_ns") - t0)  # the request's last byte written (same monotonic clock)
        return_ns.append(t1 - t0)
        floor_ns.append(t2 - t1)
    time.sleep(0.5)  # the server reads what is still on its way
    server.stdin.write("\n")
    server.stdin.flush()
    got, problems = server.stdout.readline().split()
    h.close()
    plain.close()
    server.wait()
    sent_ok = r.issend and not [e for e in errors if "order" in e]
    return order_ns, return_ns, floor_ns, int(got), int(problems), sent_ok




class PyOrder:
    """The pure-Python client's order record."""
    __slots__ = ("productkind", "brokerid", "investoracno", "subact", "productid", "bs", "seq", "orderno",
                 "ordertime", "networkid", "opencloseflag", "ordertype", "ordercondition", "orderqty", "price",
                 "nomatchqty", "delqty", "matchqty", "orderstatus", "statuscode", "rawstatus", "ae", "odrsrc",
                 "odrmedia", "order_src", "tradedate", "op", "aeflag", "loginid")

    def __init__(self):
        self.productkind = self.brokerid = self.investoracno = self.subact = self.productid = self.bs = ""
        self.seq = self.orderno = self.ordertime = self.networkid = self.opencloseflag = ""
        self.ordertype = self.ordercondition = self.orderstatus = self.statuscode = self.rawstatus = ""
        self.ae = self.odrsrc = self.odrmedia = self.order_src = self.tradedate = ""
        self.op = self.aeflag = self.loginid = ""
        self.orderqty = self.nomatchqty = self.delqty = self.matchqty = 0
        self.price = 0.0


R = {name: i for i, name in enumerate(REPLY_FIELDS)}
STATUS = {"0": ("委託成功", "0000"), "4": ("刪單成功", "0002"), "5": ("減量成功", "0001"), "m": ("改價成功", "0006")}


class PyOrderBook:
    """Order state kept as the library keeps it: records found by original
    sequence or order number, quantities, status and the status trail moved
    by each reply, the reply's fields copied over."""

    def __init__(self):
        self.by_seq: dict[str, PyOrder] = {}
        self.by_orderno: dict[str, PyOrder] = {}

    def apply_reply(self, f, seq):
        ex = f[R["exectype"]]
        rec = self.by_seq.get(f[R["oriseq"]]) or self.by_orderno.get(f[R["orderno"]])
        bef, leaves = parse_number(f[R["befsqty"]]), parse_number(f[R["leavesqty"]])
        if rec is None:
            rec = PyOrder()
            for k in ("productkind", "brokerid", "investoracno", "subact", "productid", "bs"):
                setattr(rec, k, f[R[k]])
            rec.seq = seq
            if ex != "8":
                rec.nomatchqty = leaves
                rec.delqty += bef - leaves if ex in ("4", "5") else 0
            rec.rawstatus = "2" if ex == "0" else "3E" if ex in ("4", "5", "m") else ""
            self.by_seq[seq] = rec
        else:
            if ex in ("4", "5"):
                rec.delqty += bef - leaves
                rec.nomatchqty = rec.orderqty - rec.matchqty - rec.delqty
            elif ex == "0" and "e" not in rec.rawstatus:
                rec.nomatchqty = leaves
            rec.rawstatus += "2" if ex == "0" else "3" if ex in ("4", "5", "m") else "5" if ex == "8" else ""
        if ex in STATUS:
            rec.orderstatus, rec.statuscode = STATUS[ex]
        else:
            rec.orderstatus, rec.statuscode = f[R["orderstatus"]], f[R["statuscode"]]
        rec.orderno = f[R["orderno"]]
        rec.ordertime = f[R["ordertime"]]
        rec.networkid = f[R["networkid"]]
        rec.opencloseflag = f[R["opencloseflag"]].strip()
        rec.ordertype = f[R["ordertype"]]
        rec.ordercondition = f[R["ordercondition"]]
        rec.orderqty = parse_number(f[R["orderqty"]])
        rec.price = read_price(f[R["price"]])
        for k in ("ae", "odrsrc", "odrmedia", "order_src", "tradedate", "op", "aeflag", "loginid"):
            setattr(rec, k, f[R[k]])
        self.by_orderno[rec.orderno] = rec
        return rec


def python_client(port, n, clock):
    """The careful pure-Python client: reads of 64 KiB, frames cut by index,
    each reply applied to its order's record as the library does, then the
    callback; the arrival time of each reply."""
    py_got = [0] * n
    seen = 0

    def on_reply(rec):
        py_got[int(rec.ordertime)] = clock()
    book = PyOrderBook()

    def on_frame(frame):
        nonlocal seen
        if frame[33] == 0x31:  # "1": the body is rotated
            frame = rotate_right(frame)
        on_reply(book.apply_reply(frame[50:-1].decode("cp950", "replace").split("\x01"),
                                  frame[10:20].decode().strip()))
        seen += 1
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"\x01" + b" " * 49 + b"\n")
    careful_receive(s, {0x30: on_frame}, until=lambda: seen >= n)
    s.close()
    return py_got


def classic_python_client(port, n, clock):
    """The earlier baseline (--classic): the buffer re-sliced per frame, a
    dict per order with three fields."""
    py_got = [0] * n
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"\x01" + b" " * 49 + b"\n")
    records: dict[str, dict[str, str]] = {}
    buf = b""
    seen = 0
    while seen < n:
        data = s.recv(65536)
        if not data:
            break
        buf += data
        while len(buf) >= 51:
            size = 51 + (buf[48] << 8 | buf[49])
            if len(buf) < size:
                break
            frame, buf = buf[:size], buf[size:]
            if frame[0] != 0x30:
                continue
            if frame[33:34] == b"1":
                frame = rotate_right(frame)
            fields = frame[50:-1].decode("cp950", "replace").split("\x01")
            rec = records.setdefault(fields[5], {})
            rec.update(zip(("exectype", "ordertime", "orderno"), (fields[3], fields[4], fields[5])))
            py_got[int(rec["ordertime"])] = clock()
            seen += 1
    s.close()
    return py_got


def bench_replies(n, gap, classic=False):
    from varnex.trade.homedeal import Homedeal

    pusher = subprocess.Popen([sys.executable, "-c", PUSHER, ROOT, str(n), str(gap)], stdout=subprocess.PIPE,
                              text=True)
    assert pusher.stdout is not None
    port = int(pusher.stdout.readline())
    clock = time.perf_counter_ns

    # the library's client
    got = [0] * n
    count = [0]
    done = threading.Event()

    def on_reply(rec):
        got[int(rec.ordertime)] = clock()
        count[0] += 1
        if count[0] == n:
            done.set()

    h = Homedeal()
    usersettings = settings(port, "http://127.0.0.1:9")
    usersettings.accounts["1234567"].alloworder = False  # no history reload
    setattr(h, "_usersettings", usersettings)
    h.on_reply = on_reply
    h.start()
    done.wait(60 + n * gap * 2)
    h.close()
    sent = json.loads(pusher.stdout.readline())
    lat = [g - s for g, s in zip(got, sent) if g]

    py_got = (classic_python_client if classic else python_client)(port, n, clock)
    sent = json.loads(pusher.stdout.readline())
    pusher.wait()
    py_lat = [g - s for g, s in zip(py_got, sent) if g]
    return lat, py_lat


def line(label, runs, unit="us"):
    """p50 and p99 over the runs: median (min, max) of each run's figure."""
    p50, p99 = spread([r[0] for r in runs]), spread([r[1] for r in runs])
    print(f"{label:<34} p50 {p50[0]:7.1f} {unit} ({p50[1]:.1f}, {p50[2]:.1f})   "
          f"p99 {p99[0]:7.1f} {unit} ({p99[1]:.1f}, {p99[2]:.1f})")
    return p50[0], p99[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orders", type=int, default=10_000)
    ap.add_argument("--replies", type=int, default=5_000)
    ap.add_argument("--gap", type=float, default=0.0002, help="seconds between pushed replies")
    ap.add_argument("--runs", type=int, default=3, help="runs of each figure (median, min, max)")
    ap.add_argument("--classic", action="store_true", help="the earlier pure-Python reply loop")
    a = ap.parse_args()
    os.chdir(tempfile.mkdtemp(prefix="varnex-bench-"))  # the client's logs

    def us(ns):
        return ns / 1000

    order, ret, floor, mean = [], [], [], []
    for _ in range(a.runs):
        order_ns, return_ns, floor_ns, got, problems, ok = bench_orders(a.orders)
        order.append((us(pct(order_ns, 50)), us(pct(order_ns, 99))))
        ret.append((us(pct(return_ns, 50)), us(pct(return_ns, 99))))
        floor.append((us(pct(floor_ns, 50)), us(pct(floor_ns, 99))))
        mean.append(us(statistics.fmean(order_ns)))
        print(f"{a.orders} orders against the local order server (server received {got} requests, "
              f"{problems} refused; client ok: {ok})")
    print(f"{a.runs} runs; median (min, max) of each run's percentile")
    o50, o99 = line("order call to last byte written", order)
    line("order call to its return", ret)
    f50, f99 = line("floor: prebuilt frame, sendall", floor)
    print(f"{'ratio order / floor':<34} p50 {o50 / f50:7.2f} x   p99 {o99 / f99:7.2f} x   (target p50 <= 3)   "
          f"mean order {statistics.median(mean):.1f} us")

    lib, py = [], []
    for _ in range(a.runs):
        lat, py_lat = bench_replies(a.replies, a.gap, a.classic)
        lib.append((us(pct(lat, 50)), us(pct(lat, 99))))
        py.append((us(pct(py_lat, 50)), us(pct(py_lat, 99))))
    print(f"{a.replies} order replies, one every {a.gap * 1e6:.0f} us; {a.runs} runs")
    r50, _ = line("reply arrival to on_reply", lib)
    p50, _ = line("pure-Python client" + (" (classic)" if a.classic else ", order state"), py)
    print(f"{'ratio client / pure Python':<34} p50 {r50 / p50:7.2f} x   (target p50 < 100 us)")


if __name__ == "__main__":
    main()
