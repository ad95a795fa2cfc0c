"""Latency of the domestic order client, against pure-Python floors.

The local test broker's order server runs in a separate process. Measured in
the same run:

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
  py-reply   the same for a pure-Python receive loop: recv, cut by length,
             un-rotate, decode, split, look the order up, call back

Measure the build that `pip install .` makes (Release):

    BUILD_TYPE=Release scripts/devbuild build/rel
    PYTHONPATH=build/rel/stage python bench/homedeal.py [--orders N] [--replies N]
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
    port, url = server.stdout.readline().split()
    h = Homedeal()
    h._usersettings = settings(int(port), url)
    errors = []
    h.on_error = errors.append
    h.start()
    wait(lambda: h._session_open)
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
        order_ns.append(h._last_write_ns - t0)  # the request's last byte written (same monotonic clock)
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


def rotate_right(frame, headlen=50):
    tail = frame[headlen:]
    n = len(tail) * 8
    x = int.from_bytes(tail, "little")
    x = ((x << 1) & ((1 << n) - 1)) | (x >> (n - 1))
    return frame[:headlen] + x.to_bytes(len(tail), "little")


def bench_replies(n, gap):
    from varnex.trade.homedeal import Homedeal

    pusher = subprocess.Popen([sys.executable, "-c", PUSHER, ROOT, str(n), str(gap)], stdout=subprocess.PIPE,
                              text=True)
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
    h._usersettings = settings(port, "http://127.0.0.1:9")
    h._usersettings.accounts["1234567"].alloworder = False  # no history reload
    h.on_reply = on_reply
    h.start()
    done.wait(60 + n * gap * 2)
    h.close()
    sent = json.loads(pusher.stdout.readline())
    lat = [g - s for g, s in zip(got, sent) if g]

    # the pure-Python receive loop
    py_got = [0] * n
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"\x01" + b" " * 49 + b"\n")
    records = {}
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
    sent = json.loads(pusher.stdout.readline())
    pusher.wait()
    py_lat = [g - s for g, s in zip(py_got, sent) if g]
    return lat, py_lat


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orders", type=int, default=10_000)
    ap.add_argument("--replies", type=int, default=5_000)
    ap.add_argument("--gap", type=float, default=0.0002, help="seconds between pushed replies")
    a = ap.parse_args()
    os.chdir(tempfile.mkdtemp(prefix="varnex-bench-"))  # the client's logs

    order_ns, return_ns, floor_ns, got, problems, ok = bench_orders(a.orders)
    us = lambda ns: ns / 1000  # noqa: E731
    print(f"{a.orders} orders against the local order server (server received {got} requests, "
          f"{problems} refused; client ok: {ok})")
    o50, o99 = us(pct(order_ns, 50)), us(pct(order_ns, 99))
    f50, f99 = us(pct(floor_ns, 50)), us(pct(floor_ns, 99))
    print(f"order call to last byte written   p50 {o50:7.1f} us   p99 {o99:7.1f} us   mean "
          f"{us(statistics.fmean(order_ns)):7.1f} us")
    print(f"order call to its return          p50 {us(pct(return_ns, 50)):7.1f} us   p99 "
          f"{us(pct(return_ns, 99)):7.1f} us")
    print(f"floor: prebuilt frame, sendall    p50 {f50:7.1f} us   p99 {f99:7.1f} us")
    print(f"ratio order / floor               p50 {o50 / f50:7.2f} x   p99 {o99 / f99:7.2f} x   (target p50 <= 3)")

    lat, py_lat = bench_replies(a.replies, a.gap)
    r50, r99 = us(pct(lat, 50)), us(pct(lat, 99))
    p50, p99 = us(pct(py_lat, 50)), us(pct(py_lat, 99))
    print(f"{a.replies} order replies, one every {a.gap * 1e6:.0f} us")
    print(f"reply arrival to on_reply         p50 {r50:7.1f} us   p99 {r99:7.1f} us   (target p50 < 100)")
    print(f"pure-Python receive loop          p50 {p50:7.1f} us   p99 {p99:7.1f} us")
    print(f"ratio client / pure Python        p50 {r50 / p50:7.2f} x")


if __name__ == "__main__":
    main()
