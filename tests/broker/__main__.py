"""Runs the whole local test broker until interrupted (Ctrl-C).

    python -m tests.broker [--env FILE] [--tls] [--checkmode N] [--stream SECONDS] [--fills N ...]

(from the repository root). Starts the web API (with the account service and
the chart-bar routes), the domestic and foreign quote servers, the stock quote
server and the domestic and foreign order servers on loopback ports chosen
now, and prints what a script needs to log in: the URL, user id, password,
certificate file and its password, the account, and the environment lines to
export (`--env FILE` also writes them to FILE, for `. FILE` in a shell). The
quote servers stream real-time frames for whatever is subscribed; the order
servers accept every valid order and fill part of it at once.
"""
import argparse
import shlex
import signal
import sys
import threading

from .local import LocalBroker


def export_lines(env: dict) -> list:
    return [f"export {name}={shlex.quote(value)}" for name, value in env.items()]


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m tests.broker", description=__doc__.split("\n\n")[0])
    parser.add_argument("--env", metavar="FILE", help="also write the export lines to FILE")
    parser.add_argument("--tls", action="store_true", help="serve the web API over https with a test CA")
    parser.add_argument("--checkmode", default="1", help="checkmode of the login reply (default 1: signed)")
    parser.add_argument("--stream", type=float, default=0.5, metavar="SECONDS",
                        help="interval of the real-time quote frames (default 0.5; 0: none)")
    parser.add_argument("--fills", type=int, nargs="*", default=[1], metavar="N",
                        help="lots filled of each new order right away (default 1)")
    args = parser.parse_args(argv)

    broker = LocalBroker(checkmode=args.checkmode, stream=args.stream or None, fills=tuple(args.fills),
                         tls=args.tls)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    with broker:
        env = broker.environment()
        lines = export_lines(env)
        if args.env:
            with open(args.env, "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        print(f"url              {broker.url}")
        print(f"userid           {broker.userid}")
        print(f"password         {broker.password}")
        print(f"certificate      {broker.cert}")
        print(f"cert password    {broker.cert_password}")
        print(f"account          {broker.account}")
        for what, port in broker.ports().items():
            print(f"{what:<17}127.0.0.1:{port}")
        if broker.ca_bundle:
            print(f"https CA         {broker.ca_bundle}")
        print("\n# the environment of a script (VARNEX_*: read by the library; BROKER_*: by the script)")
        print("\n".join(lines))
        print("\n# the broker runs until Ctrl-C")
        sys.stdout.flush()
        try:
            stop.wait()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
