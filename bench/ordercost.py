"""Instructions per `order` call of the domestic and foreign order clients, counted with cachegrind.

What it measures: the instructions the client's whole process spends per
`order(obj)` call against the local test broker's order server (a separate
process, not counted): the call on the calling thread, its write, and the
log writer's formatting of the call's two log lines. Each figure is the
difference of two runs under `valgrind --tool=cachegrind` that differ only
in the number of orders placed, divided by the difference in orders, so
start-up and the session's opening cancel out. Instruction counts hardly
move with the machine's load, which makes this the figure to compare
changes of the order path by; homedeal.py gives the times.

    PYTHONPATH=build/rel/stage python bench/ordercost.py [--market home|abroad|both] [--orders N]
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def child(market_name, orders):
    """Places `orders` orders after a short warm-up (the measured run)."""
    sys.path.insert(0, HERE)
    import homedeal
    market = homedeal.MARKETS[market_name]
    homedeal.list_foreign_product()
    server, port, url = homedeal.start_server(market)
    errors: list[str] = []
    h = homedeal.start_client(market, port, url, errors)
    obj = homedeal.load(market.obj)(**market.obj_fields)
    order = h.order
    for _ in range(100):
        order(obj)
    sent = 0
    for _ in range(orders):
        sent += order(obj).issend
    h.close()
    server.stdin.write("\n")
    server.stdin.flush()
    server.stdout.readline()
    server.wait()
    print("orders", sent)


def count(market, orders):
    """(instructions, orders sent) of one run under cachegrind."""
    sys.path.insert(0, HERE)
    from benchkit import cachegrind_count
    return cachegrind_count(__file__, ["--child", market, orders], "orders")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]))
        return
    ap = argparse.ArgumentParser(description="Instructions per order call (cachegrind).")
    ap.add_argument("--market", choices=("home", "abroad", "both"), default="both")
    ap.add_argument("--orders", type=int, default=2000, help="orders of the shorter run (the longer: twice)")
    a = ap.parse_args()
    print("instructions per order call (cachegrind, the client's whole process)")
    for name in (("home", "abroad") if a.market == "both" else (a.market,)):
        i1, n1 = count(name, a.orders)
        i2, n2 = count(name, 2 * a.orders)
        if n1 != a.orders or n2 != 2 * a.orders:
            raise RuntimeError(f"orders refused: {n1} of {a.orders}, {n2} of {2 * a.orders} sent")
        print(f"{name:<7} {(i2 - i1) / (n2 - n1):9.0f}", flush=True)


if __name__ == "__main__":
    main()
