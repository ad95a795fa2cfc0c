"""The foreign stream decoder: real-time packages to the callbacks, snapshot
answers to the pending slots and answer queues, and its failures."""
import random

import pytest

from varnex.quote.abroadfeed import Abroadfeed
from varnex.quote.abroadticks import (FContract, FTickDataBid, FTickDataHighLow, FTickDataImplied, FTickDataOffer,
                                      FTickDataOpenclose, FTickDataSettle, FTickDataTrade)

from tests.quote.feedhelpers import Collect, Lines, collecting
from tests.broker.abroadquote import (KINDS, SEP, Contract, answer_frame, end_package, item, package, real_frame,
                                      sample_values)
from tests.broker.homequote import frame

PREFIX = "wirelink_on_message -Exception "
ES = Contract("CME", "ES", "202603")
NQ_CALL = Contract("CME", "NQ", "202606", "C", "18000", "4", "0.25")

# kind code, callback, pending slot / queue prefix, record
TABLE = [
    ("P1", "on_tick_data_trade", "tickdatatrade", FTickDataTrade),
    ("P2", "on_tick_data_bid", "tickdatabid", FTickDataBid),
    ("P3", "on_tick_data_offer", "tickdataoffer", FTickDataOffer),
    ("P4", "on_tick_data_implied", "tickdataimplied", FTickDataImplied),
    ("P5", "on_tick_data_high_low", "tickdatahighlow", FTickDataHighLow),
    ("P6", "on_tick_data_open_close", "tickdataopenclose", FTickDataOpenclose),
    ("P7", "on_tick_data_settle", "tickdatasettle", FTickDataSettle),
]


@pytest.fixture
def feed():
    f = Abroadfeed()
    f.got = collecting(f, [cb for _, cb, _, _ in TABLE])
    f.errors = Collect()
    f.on_error = f.errors
    f.logger = Lines()
    return f


def expected(cls, contract, code, values):
    """The record the Part describes, made by the record's own constructor."""
    return cls(FContract(contract.exchange, contract.symbol, contract.ym, contract.strike, contract.cp,
                         contract.display_denominator, contract.display_multiply), [code, *values])


def queued(f, prefix):
    q = getattr(f, prefix + "_queue")
    out = []
    while not q.empty():
        out.append(q.get_nowait())
    return out


# ---- real time -------------------------------------------------------------------------

def test_every_kind_reaches_its_callback_with_its_contract(feed):
    items = [item(code, sample_values(code, 3)) for code, *_ in TABLE]
    feed._wirelink_on_message(real_frame([package(NQ_CALL, items)]))
    assert feed.errors == []
    for code, cb, _, cls in TABLE:
        values = sample_values(code, 3)
        if code == "P7":  # the last field of the frame keeps the END character
            values = values[:-1] + [values[-1] + "\n"]
        assert feed.got[cb] == [expected(cls, NQ_CALL, code, values)], code
    trade = feed.got["on_tick_data_trade"][0]
    assert (trade.cp, trade.strike, trade.display_denominator, trade.display_multiply) == ("C", "18000", 4.0, 0.25)
    assert feed.logger.lines == []  # nothing is logged on the normal path


def test_fields_read_late_are_those_of_their_own_package(feed):
    # A trade's total and its contract's display factors are made on first
    # read: a record kept unread while the decoder refills the ones let go
    # shows its own package's values, read one by one or compared whole.
    kept = []
    feed.on_tick_data_trade = kept.append
    contracts = [Contract("CME", "小道瓊" if k == 4 else "ES", "2026%02d" % k, "C", str(5000 + k), str(k + 1),
                          "0.%d5" % k) for k in range(9)]
    for k, c in enumerate(contracts):
        feed._wirelink_on_message(real_frame([package(c, [item("P1", [str(10 ** k + k), "5400.25", "2", "T"])])]))
        if k % 2:
            kept.pop()
    assert feed.errors == []
    for t in kept:
        k = int(t.ym[-2:])
        assert (t.total, t.display_denominator, t.display_multiply) == (10 ** k + k, k + 1.0, float("0.%d5" % k))
        assert t == expected(FTickDataTrade, contracts[k], "P1", [str(10 ** k + k), "5400.25", "2", "T\n"])


def contract_package(c, total, extra=()):
    """A package of one trade of contract `c`, its contract item carrying
    `extra` fields after its seven."""
    return "PT" + SEP.join([c.item(), *extra]) + "@" + item("P1", [str(total), "5400.25", "2", "T"])


TRADE_FIELDS = ("exchage", "symbol", "ym", "cp", "strike", "display_denominator", "display_multiply", "total",
                "lastprice", "lastvolume", "time")


@pytest.mark.parametrize("keep", [True, False], ids=["kept", "read-in-callback"])
def test_records_take_their_own_contract_among_many(feed, keep):
    # More contracts than the decoder keeps the values of, each streamed
    # several times in a shuffled order, some with contract items too long
    # or of too many fields to keep: every record shows its own contract,
    # kept while the others come, or read in its callback and let go (so
    # that the next one refills it).
    kept = []
    feed.on_tick_data_trade = kept.append if keep else lambda t: kept.append([getattr(t, f) for f in TRADE_FIELDS])
    contracts = [Contract("CME" if k % 3 else "交易所", "S%d" % (k % 40), "2026%02d" % (k % 12 + 1), "CP"[k % 2],
                          str(5000 + k), str(k % 7 + 1), "0.%02d" % (k % 97 + 1)) for k in range(400)]
    extras = {k: ["x" * 60] if k % 50 == 7 else ["e"] * 12 if k % 50 == 9 else [] for k in range(400)}
    order = [k for k in range(400) for _ in range(3)]
    random.Random(7).shuffle(order)
    for n, k in enumerate(order):
        feed._wirelink_on_message(real_frame([contract_package(contracts[k], n, extras[k])]))
    assert feed.errors == []
    assert len(kept) == len(order)
    for n, (k, t) in enumerate(zip(order, kept)):
        want = expected(FTickDataTrade, contracts[k], "P1", [str(n), "5400.25", "2", "T\n"])
        assert t == (want if keep else [getattr(want, f) for f in TRADE_FIELDS]), k


def test_a_decode_inside_a_callback_leaves_the_package_its_contract(feed):
    # A callback that feeds the decoder frames of many other contracts does
    # not change the contract of the items after it in its own package.
    es = Contract("CME", "ES", "202603", "F", "", "4", "0.25")
    others = [Contract("SGX", "CN%d" % k, "202606") for k in range(300)]
    got = []

    def on_trade(t):
        got.append(t)
        if len(got) == 1:
            for n, c in enumerate(others):
                feed._wirelink_on_message(real_frame([contract_package(c, n)]))
    feed.on_tick_data_trade = on_trade
    trades = [item("P1", [str(n), "5400.25", "2", "T"]) for n in range(3)]
    rounds = []
    for _ in range(2):  # the second time, from what the first kept
        got.clear()
        feed._wirelink_on_message(real_frame([package(es, trades)]))
        assert feed.errors == []
        mine = [t for t in got if t.symbol == "ES"]
        assert [(t.total, t.exchage, t.ym, t.display_denominator, t.display_multiply) for t in mine] == [
            (n, "CME", "202603", 4.0, 0.25) for n in range(3)]
        assert [t.symbol for t in got if t.symbol != "ES"] == [c.symbol for c in others]
        rounds.append(mine)
    # (the inner decodes kept nothing: the contract's values, made once, are
    # every record's)
    assert len({id(t.exchage) for r in rounds for t in r}) == 1


def test_packages_in_order_and_the_filters(feed):
    body = "|".join([
        "anything before the first bar",
        package(ES, [item("P5", ["10", "5"])]),
        package(ES, [item("P5", ["11", "6"])], fmt="XX"),        # not "PT": skipped
        package(NQ_CALL, [item("P6", ["7", "8"]), "", item("Q1", ["1"]), item("P5", ["12", "4"])]),
        "PT\n",                                                      # END alone: skipped
    ]).encode()
    feed._wirelink_on_message(frame(0x52, body[:-1]))
    assert feed.errors == []
    assert [(r.symbol, r.High, r.Low) for r in feed.got["on_tick_data_high_low"]] == [("ES", 10.0, 5.0),
                                                                                      ("NQ", 12.0, 4.0)]
    assert [(r.symbol, r.Opening) for r in feed.got["on_tick_data_open_close"]] == [("NQ", 7.0)]


@pytest.mark.parametrize("body", [b"", b"no bar at all", b"PT" + package(ES, [item("P1", ["1", "2", "3", "t"])]).encode()])
def test_a_body_without_a_bar_yields_nothing(feed, body):
    for head in (0x52, 0x53):
        feed._wirelink_on_message(frame(head, body))
    assert feed.errors == [] and all(v == [] for v in feed.got.values())
    assert all(getattr(feed, p + "_temp") is None for _, _, p, _ in TABLE)


def test_end_character_and_number_rules(feed):
    # The END byte stays in the last field: a number still converts, a text keeps it.
    feed._wirelink_on_message(real_frame([package(ES, [item("P1", ["12", "1,234.5", "x", "0845"])])]))
    (trade,) = feed.got["on_tick_data_trade"]
    assert (trade.total, trade.lastprice, trade.lastvolume, trade.time) == (12, 1234.5, 0, "0845\n")
    feed._wirelink_on_message(real_frame([package(ES, [item("P5", ["", "2.5"])])]))
    (hl,) = feed.got["on_tick_data_high_low"]
    assert (hl.High, hl.Low) == (0, 2.5) and type(hl.High) is int


@pytest.mark.parametrize("extra", [2, 12])  # a contract of 9 fields, and one of more than 16
def test_contract_with_more_fields_and_an_unset_callback(feed, extra):
    feed.on_tick_data_trade = None
    long_contract = ES.item() + "".join(f"\x01extra{k}" for k in range(extra))
    body = f"0|PT{long_contract}@{item('P1', ['1'])}@{item('P7', ['1', '2'])}".encode()
    feed._wirelink_on_message(frame(0x52, body))
    # The short trade item builds no record while its callback is unset.
    assert feed.errors == []
    assert [(r.exchage, r.CurrStl, r.NewStl) for r in feed.got["on_tick_data_settle"]] == [("CME", 1.0, 2.0)]


# ---- failures --------------------------------------------------------------------------

@pytest.mark.parametrize("body, text", [
    (b"0|PT", "the contract item has 1 fields; 7 are needed"),
    (b"0|PTCME\x01ES|", "the contract item has 2 fields; 7 are needed"),
    (("0|" + package(ES, [item("P2", ["1", "2"])])).encode(), "quote field 3 is missing: the message has 3 fields"),
    (b"0|PT\xff", "'utf-8' codec can't decode byte 0xff in position 4: invalid start byte"),
])
def test_a_bad_frame_is_reported_and_logged(feed, body, text):
    feed._wirelink_on_message(frame(0x52, body, end=b""))
    assert feed.errors == [PREFIX + text]
    assert feed.logger.lines == [PREFIX + text]


@pytest.mark.parametrize("fault", [b"\xff", b"\xe5\xb0", b"\xed\xa0\x80", b"\xc0\xaf"])
def test_a_body_that_is_not_utf8_delivers_nothing(feed, fault):
    # The check covers the whole body before any package is read: a fault
    # after good packages (or inside a later item's field) still fails the
    # frame first, worded as the interpreter's decoder words it.
    good = package(NQ_CALL, [item("P5", ["1", "2"]), item("P1", ["1", "2", "3", "t"])])
    for body in ("0|" + good + "|").encode() + fault, ("0|" + good).encode()[:-3] + fault + b"\x01x":
        feed._wirelink_on_message(frame(0x52, body))
        try:
            (body + b"\n").decode("utf-8")
        except UnicodeDecodeError as e:
            reason = str(e)
        assert feed.errors[-1] == PREFIX + reason
    assert len(feed.errors) == 2 and all(v == [] for v in feed.got.values())


def test_a_failure_ends_the_frame_but_not_the_link(feed):
    good = package(ES, [item("P5", ["1", "2"])])
    feed._wirelink_on_message(real_frame([good, "PT", good]))
    assert len(feed.got["on_tick_data_high_low"]) == 1 and len(feed.errors) == 1

    def boom(record):
        raise ValueError("callback says no")
    feed.on_tick_data_high_low = boom
    feed._wirelink_on_message(real_frame([good, good]))
    assert feed.errors[1:] == [PREFIX + "callback says no"]
    # on_error has the text; the log entry also has where the caller's code broke
    entry = feed.logger.lines[-1].split("\n")
    assert entry[0] == PREFIX + "callback says no" and entry[1] == "Traceback (most recent call last):"
    assert entry[-2].endswith(", in boom") or entry[-3].endswith(", in boom")
    assert entry[-1] == "ValueError: callback says no"
    feed.on_tick_data_high_low = feed.got["on_tick_data_high_low"]
    feed._wirelink_on_message(real_frame([good]))
    assert len(feed.got["on_tick_data_high_low"]) == 2 and len(feed.errors) == 2


def test_short_frames_and_other_heads(feed):
    feed._wirelink_on_message(b"\x52" * 10)
    feed._wirelink_on_message(bytearray(real_frame([package(ES, [item("P5", ["1", "2"])])])))
    feed._wirelink_on_message(frame(0x23, ("0|" + package(ES, [item("P5", ["1", "2"])])).encode()))
    feed._wirelink_on_message("text")
    assert feed.errors == [PREFIX + "unpack requires a buffer of 50 bytes",
                           PREFIX + "a bytes-like object is required, not 'str'"]
    assert len(feed.got["on_tick_data_high_low"]) == 1


def test_a_failing_on_error_leaves_the_handler(feed):
    def raising(text):
        raise RuntimeError("relay down")
    feed.on_error = raising
    with pytest.raises(RuntimeError, match="relay down"):
        feed._wirelink_on_message(frame(0x52, b"0|PT|"))
    assert feed.logger.lines == []


# ---- snapshot answers ---------------------------------------------------------------------

def test_an_answer_is_queued_at_its_end_marker(feed):
    full = [item(code, sample_values(code)) for code, *_ in TABLE]
    feed._wirelink_on_message(answer_frame([package(ES, full, fmt="  ")]))
    assert all(getattr(feed, p + "_temp") is not None for _, _, p, _ in TABLE)
    assert all(getattr(feed, p + "_queue").empty() for _, _, p, _ in TABLE)
    # The end marker comes in the next frame; the format is not read.
    feed._wirelink_on_message(answer_frame(["??0 rest is ignored"]))
    for code, _, prefix, cls in TABLE:
        assert queued(feed, prefix) == [expected(cls, ES, code, sample_values(code))]
        assert getattr(feed, prefix + "_temp") is None
    assert all(v == [] for v in feed.got.values()) and feed.errors == []


def test_later_items_of_a_kind_win_and_an_empty_answer_queues_nothing(feed):
    feed._wirelink_on_message(answer_frame([end_package()]))
    assert all(getattr(feed, p + "_queue").empty() for _, _, p, _ in TABLE)
    feed._wirelink_on_message(answer_frame([
        package(ES, [item("P1", ["1", "1", "1", "a"]), item("P1", ["2", "2", "2", "b"])]),
        package(NQ_CALL, [item("P1", ["3", "3", "3", "c"])]),
        end_package(),
    ]))
    assert [(r.symbol, r.total) for r in queued(feed, "tickdatatrade")] == [("NQ", 3)]
    assert queued(feed, "tickdatabid") == []


def test_a_contract_beginning_with_zero_ends_the_answer(feed):
    feed._wirelink_on_message(answer_frame([package(ES, [item("P5", ["1", "2"])])]))
    zero = Contract("0XCH", "ES", "202603")
    feed._wirelink_on_message(answer_frame([package(zero, [item("P5", ["3", "4"])])]))
    assert [r.exchage for r in queued(feed, "tickdatahighlow")] == ["CME"]
    assert feed.tickdatahighlow_temp is None


def test_a_failing_answer_keeps_what_was_pending(feed):
    feed._wirelink_on_message(answer_frame([package(ES, [item("P6", ["1", "2"])])]))
    feed._wirelink_on_message(answer_frame([package(ES, [item("P7", ["1", "2"])]), "PT", end_package()]))
    assert feed.errors == [PREFIX + "a snapshot package without detail"]
    assert feed.tickdataopenclose_temp.Opening == 1.0 and feed.tickdatasettle_temp.CurrStl == 1.0
    assert feed.tickdataopenclose_queue.empty()
    feed._wirelink_on_message(answer_frame([end_package()]))
    assert len(queued(feed, "tickdataopenclose")) == 1 and len(queued(feed, "tickdatasettle")) == 1


def test_kinds_of_the_real_stream_are_the_answer_kinds():
    assert [code for code, *_ in TABLE] == list(KINDS)


def test_mangled_frames_never_escape_the_handler(feed):
    """Frames cut short, bytes changed, separators moved: every outcome is a
    record, a report or nothing, never an exception out of the handler."""
    import random
    rng = random.Random(20261217)
    full = [item(code, sample_values(code)) for code in KINDS]
    seeds = [real_frame([package(NQ_CALL, full), package(ES, full[:2])]),
             answer_frame([package(ES, full), end_package()])]
    specials = b"|@\x01\n0P7\xff\xc3"
    for n in range(3000):
        data = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(data))
            choice = rng.random()
            if choice < 0.4:
                data[at] = rng.choice(specials)
            elif choice < 0.7:
                del data[at:at + rng.randint(1, 8)]
            else:
                data[at:at] = bytes([rng.choice(specials)])
        if n % 7 == 0:
            data = data[:rng.randrange(len(data) + 1)]
        feed._wirelink_on_message(bytes(data))
    assert all(e.startswith(PREFIX) for e in feed.errors)
    assert len(feed.errors) == len(feed.logger.lines)
