"""Latency of the domestic and the foreign order clients, against pure-Python floors.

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
             socket.sendall on a plain socket to the same server; before
             anything is timed, the server's copy of the first request of
             each connection shows that the floor's frame is byte for byte
             the request `order` wrote (but for the header's time and
             request number, each frame's own)
  CPU time   beside the times: the calling thread's CPU time per order call
             and per floor write (thread_time), and the whole process's per
             pair (the log writer's and the receive thread's share included)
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

  stress     (foreign) --stress orders placed from 4 threads against the
             foreign order server, each acknowledged and filled in two
             fills: every fill reaches on_match exactly once and is applied
             once to its order (a check, not a timed figure)

The order and reply figures run for both clients in the same run (domestic
first, then foreign); the foreign pure-Python reply client decodes, splits
and keeps the reply's fields per order (the foreign state rules are not
rewritten in Python). Each figure is the median over --runs runs (3) of that
run's percentile, printed with the smallest and the largest.

Measure the build that `pip install .` makes (Release):

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/homedeal.py [--orders N] [--replies N] [--runs N] [--classic]
                                                        [--stress N] [--market home|abroad|both]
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
from tests.broker.abroadorder import REPLY_FIELDS as ABROAD_REPLY_FIELDS  # noqa: E402
from tests.broker.homeorder import REPLY_FIELDS, rotate_right  # noqa: E402

# What differs between the two clients in this benchmark.
MARKETS = {
    "home": types.SimpleNamespace(
        label="domestic", prefix="homedeal", server="HomeOrderServer", server_module="homeorder",
        client=("varnex.trade.homedeal", "Homedeal"), orderio=("varnex.trade.homeorderio", "Homeorderio"),
        obj=("varnex.trade.hometicks", "DOrderObject"), request="Send200",
        obj_fields=dict(actno="1234567", productid="TXFL6", bs="B", ordertype="L", price=18000, orderqty=1,
                        ordercondition="R", opencloseflag="0", note="bench"),
        request_fields=dict(exectype="0", productkind="1", brokerid="F001000", investoracno="1234567",
                            productid="TXFL6", bs="B", ordertype="L", price=18000, orderqty=1, ordercondition="R",
                            opencloseflag="0", note="bench", loginid="bench"),
        reply_function="300",
        reply=dict(exectype="0", orderno="B0001", investoracno="1234567", productid="TXFL6", bs="B",
                   ordertype="L", price="18000", orderqty="5", ordercondition="R", opencloseflag="0",
                   befsqty="0", leavesqty="5", orderstatus="委託成功", statuscode="0000", oriseq=""),
        reply_fields=REPLY_FIELDS),
    "abroad": types.SimpleNamespace(
        label="foreign", prefix="abroaddeal", server="AbroadOrderServer", server_module="abroadorder",
        client=("varnex.trade.abroaddeal", "Abroaddeal"), orderio=("varnex.trade.abroadorderio", "Abroadorderio"),
        obj=("varnex.trade.abroadticks", "FOrderObject"), request="Send210",
        obj_fields=dict(actno="1234567", exchange="CME", symbol="ES", maturitymonthyear="202612", putorcall="F",
                        side1="B", bs="B", ordertype="L", price=5000.25, orderqty=1, ordercondition="R",
                        opencloseflag="0", note="bench"),
        request_fields=dict(exectype="0", productkind="1", brokerid="F001000", investoracno="1234567",
                            exchange="CME", symbol="ES", maturitymonthyear="202612", putorcall="F", side1="B",
                            bs="B", ordertype="L", price=5000.25, orderqty=1, ordercondition="R",
                            opencloseflag="0", pricebase=0, note="bench", loginid="bench"),
        reply_function="310",
        reply=dict(exectype="0", orderno="B0001", investoracno="1234567", exchange="CME", symbol="ES",
                   maturitymonthyear="202612", putorcall="F", side1="B", bs="B", ordertype="L",
                   price="5000.2500000", stopprice="0", orderqty="5", ordercondition="R", opencloseflag="0",
                   befsqty="5", leavesqty="5", cumqty="0", orderstatus="委託成功", statuscode="0000",
                   pricebase="0"),
        reply_fields=ABROAD_REPLY_FIELDS),
}


def load(module_and_name):
    import importlib
    module, name = module_and_name
    return getattr(importlib.import_module(module), name)


def list_foreign_product():
    """The catalogue entry that the foreign order check looks for (a login would load it)."""
    from varnex.product.abroadline import Abroadlines
    Abroadlines.Abroadlines["CME|ES"] = None

SERVER = r"""
import importlib, json, sys, time
sys.path.insert(0, sys.argv[1])
from tests.broker.homeorder import Behaviour
from tests.broker import WebApi
Server = getattr(importlib.import_module("tests.broker." + sys.argv[2]), sys.argv[3])
orders = Server(users=("bench",), accounts={"1234567": "F001000"}, begins=("AGmb8", "BHnc9", "CJpd7"))
# parsed and kept, nothing answered; or (stress) acknowledged and filled in two fills
orders.behaviour = Behaviour(fills=(1, 1)) if sys.argv[4] == "fill" else Behaviour(acknowledge=False)
first = {}                  # each connection's first request frame, as received
handle = orders.handle


def keep(session, raw):
    if raw[:1] == b"0" and raw[20:23] == orders.request_function.encode():
        first.setdefault(id(session), raw)
    handle(session, raw)


orders.handle = keep
orders.start()
api = WebApi().start()
api.order_server = api.abroad_order_server = orders
print(orders.port, api.url, flush=True)
while sys.stdin.readline() == "frames\n":
    print(json.dumps([raw.hex() for raw in first.values()]), flush=True)
print(len(orders.requests), len(orders.problems), flush=True)
"""

# A server that opens the session, then sends N prebuilt order replies (the
# reply's number in its ordertime field, which the order record takes over
# from every reply), noting the send time of each (perf_counter_ns, the
# system's monotonic clock); the times are printed when the client hangs up.
PUSHER = r"""
import json, socket, sys, time
sys.path.insert(0, sys.argv[1])
from tests.broker.homeorder import HEAD_CONNECTED, HEAD_VIPMSG, build_frame, join_fields
n, gap = int(sys.argv[2]), float(sys.argv[3])
function, base, fields = json.loads(sys.argv[4])
frames = []
for i in range(n):
    base["ordertime"] = str(i)
    frames.append(build_frame(HEAD_VIPMSG, "", function, join_fields(base[k] if k in base else "" for k in fields)))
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


def settings(market, port, url):
    account = types.SimpleNamespace(company="F001000", actno="1234567", signid="", alloworder=True, groupno="")
    p = market.prefix
    return types.SimpleNamespace(**{
        f"{p}_default_serverip": "127.0.0.1", f"{p}_default_serverport": port, f"auth_{p}": True,
        f"{p}_limit_counts": 0, f"{p}_server_list": {}}, url=url + "/DOLMAR_webapi", userid="bench",
        intervalSeconds=10, accounts={"1234567": account}, checkmode="0", signid="", ca_path="", ca_password="")


def wait(predicate, timeout=10):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            raise TimeoutError
        time.sleep(0.001)


def start_server(market, behaviour="silent"):
    server = subprocess.Popen([sys.executable, "-c", SERVER, ROOT, market.server_module, market.server, behaviour],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert server.stdout is not None and server.stdin is not None
    port, url = server.stdout.readline().split()
    return server, int(port), url


def start_client(market, port, url, errors):
    h = load(market.client)()
    setattr(h, "_usersettings", settings(market, port, url))  # the settings a login would give
    h.on_error = errors.append
    h.start()
    wait(lambda: getattr(h, "_session_open"))
    return h


def check_floor_frame(market, server, frame):
    """The floor's prebuilt frame is byte for byte the request that `order()` wrote, but for the header's time
    and request number (each frame's own): the server's first request of each connection, un-rotated,
    compared before anything is timed. Exits when they differ."""
    server.stdin.write("frames\n")
    server.stdin.flush()
    deadline = time.monotonic() + 10
    while True:
        got = [bytes.fromhex(h) for h in json.loads(server.stdout.readline())]
        if len(got) >= 2 or time.monotonic() > deadline:
            break
        time.sleep(0.05)
        server.stdin.write("frames\n")
        server.stdin.flush()
    if len(got) != 2:
        sys.exit(f"{market.label}: the server received {len(got)} first requests, not 2 (the order's and the floor's)")
    library, floor = got

    def comparable(raw):
        plain = rotate_right(raw) if raw[33:34] == b"1" else raw
        return plain[:1] + plain[20:]  # without the header's time and request number

    if floor != frame or comparable(library) != comparable(frame):
        sys.exit(f"{market.label}: the floor's frame is not what order() wrote:\n  order() {library!r}\n"
                 f"  floor   {frame!r}\n  server  {floor!r}")
    print(f"{market.label}: the floor's frame ({len(frame)} bytes) is what order() wrote, but for the header's time "
          "and request number")


def bench_orders(market, n):
    from varnex.core.wirelink import ServiceSpec

    server, port, url = start_server(market)
    errors: list[str] = []
    h = start_client(market, port, url, errors)
    obj = load(market.obj)(**market.obj_fields)
    r = h.order(obj)
    # the floor: one such request frame, prebuilt, on a plain socket with a session of its own
    plain = socket.create_connection(("127.0.0.1", port))
    plain.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    io = load(market.orderio)()
    plain.sendall(ServiceSpec.connecting(b"bench"))
    hello = plain.recv(4096)
    io.set_beginseq(hello[10:15].decode())
    su1 = ServiceSpec.msg("SU1", io.getseq().encode(), b"F001000\x011234567\x01\x01*")[0]
    plain.sendall(su1)
    req = getattr(io, market.request)()
    for k, v in market.request_fields.items():
        setattr(req, k, v)
    _, frame, _ = io.order_send(req)
    plain.sendall(frame)
    check_floor_frame(market, server, frame)

    order_ns, return_ns, floor_ns, order_cpu, floor_cpu = [], [], [], [], []
    clock, cpu = time.perf_counter_ns, time.thread_time_ns
    send = plain.sendall
    order = h.order
    process0 = time.process_time_ns()
    for _ in range(n):
        # interleaved, so that both see the same machine
        c0 = cpu()
        t0 = clock()
        order(obj)
        t1 = clock()
        c1 = cpu()
        t1b = clock()
        send(frame)
        t2 = clock()
        c2 = cpu()
        order_ns.append(getattr(h, "_last_write_ns") - t0)  # the request's last byte written (same monotonic clock)
        return_ns.append(t1 - t0)
        floor_ns.append(t2 - t1b)
        order_cpu.append(c1 - c0)
        floor_cpu.append(c2 - c1)
    process_ns = time.process_time_ns() - process0
    time.sleep(0.5)  # the server reads what is still on its way
    server.stdin.write("\n")
    server.stdin.flush()
    got, problems = server.stdout.readline().split()
    h.close()
    plain.close()
    server.wait()
    sent_ok = r.issend and not [e for e in errors if "order" in e]
    cpu_ns = (order_cpu, floor_cpu, process_ns / n)
    return order_ns, return_ns, floor_ns, cpu_ns, int(got), int(problems), sent_ok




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


def receive_replies(port, on_frame, until):
    """A baseline's session with the pusher: connects, sends the connect frame and hands each reply frame to
    `on_frame` (64 KiB reads, frames cut by index) until `until()`."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"\x01" + b" " * 49 + b"\n")
    careful_receive(s, {0x30: on_frame}, until=until)
    s.close()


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
    receive_replies(port, on_frame, until=lambda: seen >= n)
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


def fields_python_client(port, n, clock, fields):
    """The foreign baseline: reads of 64 KiB, frames cut by index,
    un-rotation, CP950 decoding, split, the reply's fields kept per order
    number, then the callback."""
    orderno = fields.index("orderno")
    py_got = [0] * n
    seen = 0
    records: dict[str, dict[str, str]] = {}

    def on_frame(frame):
        nonlocal seen
        if frame[33] == 0x31:
            frame = rotate_right(frame)
        f = frame[50:-1].decode("cp950", "replace").split("\x01")
        rec = records.setdefault(f[orderno], {})
        rec.update(zip(fields, f))
        py_got[int(rec["ordertime"])] = clock()
        seen += 1
    receive_replies(port, on_frame, until=lambda: seen >= n)
    return py_got


def bench_replies(market, n, gap, classic=False):
    replies = json.dumps([market.reply_function, market.reply, market.reply_fields])
    pusher = subprocess.Popen([sys.executable, "-c", PUSHER, ROOT, str(n), str(gap), replies], stdout=subprocess.PIPE,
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

    h = load(market.client)()
    usersettings = settings(market, port, "http://127.0.0.1:9")
    usersettings.accounts["1234567"].alloworder = False  # no history reload
    setattr(h, "_usersettings", usersettings)
    h.on_reply = on_reply
    h.start()
    done.wait(60 + n * gap * 2)
    h.close()
    sent = json.loads(pusher.stdout.readline())
    lat = [g - s for g, s in zip(got, sent) if g]

    if market.reply_function != "300":
        py_got = fields_python_client(port, n, clock, market.reply_fields)
    else:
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


def bench_stress(market, n, threads=4):
    """n orders from `threads` threads, each acknowledged and filled in two
    fills: (fills delivered, distinct fills, fills applied, orders fully filled, seconds)."""
    server, port, url = start_server(market, "fill")
    errors: list[str] = []
    h = start_client(market, port, url, errors)
    fills, lock = [], threading.Lock()

    def on_match(m):
        with lock:
            fills.append(m.matchseq)
    h.on_match = on_match
    obj = load(market.obj)(**dict(market.obj_fields, orderqty=2))
    seqs: list[str] = []

    def place(count):
        mine = []
        for _ in range(count):
            r = h.order(obj)
            if r.issend:
                mine.append(r.seq)
        with lock:
            seqs.extend(mine)
    t0 = time.perf_counter()
    workers = [threading.Thread(target=place, args=(n // threads,)) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    try:
        wait(lambda: len(fills) >= 2 * len(seqs), timeout=120)
    except TimeoutError:
        pass
    seconds = time.perf_counter() - t0
    io = getattr(h, "_replylogic")
    full = sum(1 for s in seqs if io._SeqData[s].matchqty == 2 and io._SeqData[s].nomatchqty == 0)
    applied = len(io._matchData)
    h.close()
    server.stdin.write("\n")
    server.stdin.flush()
    server.stdout.readline()
    server.wait()
    return len(seqs), len(fills), len(set(fills)), applied, full, seconds


def run_market(market, a, us):
    print(f"---- {market.label} order client ----")
    order, ret, floor, mean, cpu = [], [], [], [], []
    for _ in range(a.runs):
        order_ns, return_ns, floor_ns, cpu_ns, got, problems, ok = bench_orders(market, a.orders)
        order.append((us(pct(order_ns, 50)), us(pct(order_ns, 99))))
        ret.append((us(pct(return_ns, 50)), us(pct(return_ns, 99))))
        floor.append((us(pct(floor_ns, 50)), us(pct(floor_ns, 99))))
        cpu.append((us(statistics.fmean(cpu_ns[0])), us(statistics.fmean(cpu_ns[1])), us(cpu_ns[2])))
        mean.append(us(statistics.fmean(order_ns)))
        print(f"{a.orders} orders against the local order server (server received {got} requests, "
              f"{problems} refused; client ok: {ok})")
    print(f"{a.runs} runs; median (min, max) of each run's percentile")
    o50, o99 = line("order call to last byte written", order)
    line("order call to its return", ret)
    f50, f99 = line("floor: prebuilt frame, sendall", floor)
    print(f"{'ratio order / floor':<34} p50 {o50 / f50:7.2f} x   p99 {o99 / f99:7.2f} x   (target p50 <= 3)   "
          f"mean order {statistics.median(mean):.1f} us")
    oc, fc, pc = (spread([c[i] for c in cpu]) for i in range(3))
    print(f"{'CPU time, calling thread (mean)':<34} order call {oc[0]:.1f} us ({oc[1]:.1f}, {oc[2]:.1f}), "
          f"floor {fc[0]:.1f} us ({fc[1]:.1f}, {fc[2]:.1f}), ratio {oc[0] / fc[0]:.2f} x")
    print(f"{'CPU time, whole process':<34} {pc[0]:.1f} us ({pc[1]:.1f}, {pc[2]:.1f}) per order and floor write "
          "(the log writer's lines included)")

    lib, py = [], []
    for _ in range(a.runs):
        lat, py_lat = bench_replies(market, a.replies, a.gap, a.classic)
        lib.append((us(pct(lat, 50)), us(pct(lat, 99))))
        py.append((us(pct(py_lat, 50)), us(pct(py_lat, 99))))
    print(f"{a.replies} order replies, one every {a.gap * 1e6:.0f} us; {a.runs} runs")
    r50, _ = line("reply arrival to on_reply", lib)
    if market.reply_function == "300":
        label = "pure-Python client" + (" (classic)" if a.classic else ", order state")
    else:
        label = "pure-Python client, fields kept"
    p50, _ = line(label, py)
    print(f"{'ratio client / pure Python':<34} p50 {r50 / p50:7.2f} x   (target p50 < 100 us)")

    if market.reply_function != "300" and a.stress:
        sent, delivered, distinct, applied, full, seconds = bench_stress(market, a.stress)
        ok = delivered == distinct == applied == 2 * sent and full == sent == a.stress
        print(f"{a.stress} orders from 4 threads, each filled in two fills: {sent} sent, {delivered} fills "
              f"delivered ({distinct} distinct), {applied} applied, {full} orders fully filled in "
              f"{seconds:.1f} s: {'every fill applied exactly once' if ok else 'MISMATCH'}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orders", type=int, default=10_000)
    ap.add_argument("--replies", type=int, default=5_000)
    ap.add_argument("--gap", type=float, default=0.0002, help="seconds between pushed replies")
    ap.add_argument("--runs", type=int, default=3, help="runs of each figure (median, min, max)")
    ap.add_argument("--classic", action="store_true", help="the earlier pure-Python reply loop (domestic)")
    ap.add_argument("--stress", type=int, default=10_000, help="foreign orders from 4 threads (0: none)")
    ap.add_argument("--market", choices=("home", "abroad", "both"), default="both")
    a = ap.parse_args()
    os.chdir(tempfile.mkdtemp(prefix="varnex-bench-"))  # the client's logs
    list_foreign_product()

    def us(ns):
        return ns / 1000

    for name in (("home", "abroad") if a.market == "both" else (a.market,)):
        run_market(MARKETS[name], a, us)


if __name__ == "__main__":
    main()
