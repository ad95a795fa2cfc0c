"""Builders shared by the order client tests."""
import threading
import time

from tests.broker.homeorder import FILL_FIELDS, HEAD_VIPMSG, REPLY_FIELDS, build_frame, join_fields
from tests.support import log_lines as _log_lines
from varnex.trade.hometicks import DOrderObject, DReplaceObject

from tests.trade.builders import record
from tests.trade.conftest import ACT, wait_until

def new_order(**fields):
    base = dict(actno=ACT, productid="TXFL6", bs="B", ordertype="L", price=18000, orderqty=5, ordercondition="R",
                opencloseflag="0", note="n")
    return record(DOrderObject, base, fields)


def change(kind, orderno, **fields):
    base = dict(replacetype=kind, orderno=orderno, actno=ACT, note="c")
    return record(DReplaceObject, base, fields)


def log_lines(client=None, name="homedeal.txt"):
    """The lines of the order client's log (see tests.support.log_lines)."""
    return _log_lines(name, client)


def reply_frame(seq="", encode="1", **fields):
    """An order reply ("300") of the test's own; unnamed fields are empty."""
    base = dict(exectype="0", investoracno=ACT, productid="TXFL6", bs="B", ordertype="L", price="18000",
                orderqty="5", ordercondition="R", opencloseflag="0", befsqty="0", leavesqty="5", oriseq=seq)
    base.update(fields)
    return build_frame(HEAD_VIPMSG, seq, "300", join_fields(base.get(n, "") for n in REPLY_FIELDS), encode=encode)


def fill_body(**fields):
    base = dict(exectype="1", investoracno=ACT, productid="TXFL6", bs="B", matchprice="18000", matchqty="1",
                leavesqty="4", cumqty="1", execid="E1")
    base.update(fields)
    return join_fields(base.get(n, "") for n in FILL_FIELDS)


def fill_frame(seq="", **fields):
    """A fill ("301") of the test's own; unnamed fields are empty."""
    return build_frame(HEAD_VIPMSG, seq, "301", fill_body(**fields))


def hold_a_write(client, server, place, answer):
    """Holds an order's write on the wire and answers it meanwhile.

    The server stops reading, and `place()` orders until one order's write is
    held up by the full socket; `answer(seq)` then has the server send an
    answer naming that order's number. The interpreter must stay free while
    that answer waits for the order's record: this thread sleeps a moment
    (less than a second, far below the send time-out), then the server reads
    again. Returns the held order's result.
    """
    reading = threading.Event()
    handle = server.handle

    def paused(session, raw):
        reading.wait()
        handle(session, raw)

    server.handle = paused
    state = {"calling": None, "stop": False, "results": []}

    def flood():
        while not state["stop"]:
            state["calling"] = time.monotonic()
            state["results"].append(place())
            state["calling"] = None

    writer = threading.Thread(target=flood, daemon=True)
    writer.start()
    try:
        wait_until(lambda: state["calling"] is not None and time.monotonic() - state["calling"] > 0.3, timeout=20)
        state["stop"] = True
        book = client._replylogic
        seq = book._beginseq + f"{book._order_current_serial:04d}"
        answer(seq)
        started = time.monotonic()
        time.sleep(0.05)
        stalled = time.monotonic() - started
    finally:
        reading.set()
        server.handle = handle
    writer.join(10)
    assert stalled < 1.0
    # on a slow machine the writer may have started one more order meanwhile
    held = [r for r in state["results"] if r.seq == seq]
    assert len(held) == 1 and held[0].issend
    return held[0]


def reload_before_acknowledgement(client, events, server, place):
    """A new order that the working-order reload finds in the history before
    its acknowledgement: its acknowledgement and fill then land on the record
    the caller holds. `place(**fields)` places the order."""
    from tests.broker.homeorder import Behaviour
    server.behaviour = Behaviour(acknowledge=False)
    r = place(orderqty=2, note="own")
    server.wait_for(lambda: server.orders)
    (o,) = server.orders.values()
    assert client.reload_working_orders() == 1
    book = client._replylogic
    rec = book._SeqData[r.seq]
    server.acknowledge(o, o.seq)
    server.fill(o.orderno, 1)
    got = events.wait(3)
    assert [k for k, _ in got] == ["reply", "reply", "match"]
    assert all(e is rec for k, e in got if k == "reply")
    assert book._ordernoData[o.orderno] is rec and (rec.matchqty, rec.nomatchqty, rec.note) == (1, 1, "own")
