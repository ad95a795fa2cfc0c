"""The domestic stream decoder: real-time frames to the callbacks, snapshot
answers to the pending slots and answer queues, and its failures."""
import sys

import pytest

from varnex.quote.homefeed import Format, Homefeed
from varnex.quote.hometicks import (DIndexData, DTickDataBeforeBidOffer, DTickDataBeforeTrade, DTickDataBidOffer,
                                    DTickDataHighLow, DTickDataOpen, DTickDataSettle, DTickDataTrade)

from tests.quote.feedhelpers import Collect, Lines, collecting
from tests.broker.homequote import frame, real_frame, sample_fields

REAL, QUERY = 0x23, 0x24
PREFIX = "wirelink_on_message -Exception "

# kind prefix, callback, record, received kinds, sent code of the sample fields
KINDS = [
    ("i020", "on_tick_data_trade", DTickDataTrade, ["21", "51", "X020"], "20"),
    ("i021", "on_tick_data_high_low", DTickDataHighLow, ["25", "55", "X021"], "21"),
    ("i022", "on_tick_data_before_trade", DTickDataBeforeTrade, ["27", "57"], "22"),
    ("i023", "on_tick_data_open", DTickDataOpen, ["26", "56"], "23"),
    ("i060", "on_index_data", DIndexData, ["15", "X060"], "60"),
    ("i080", "on_tick_data_bid_offer", DTickDataBidOffer, ["22", "52", "X080"], "80"),
    ("i082", "on_tick_data_before_bid_offer", DTickDataBeforeBidOffer, ["28", "58"], "82"),
    ("i072", "on_tick_data_settle", DTickDataSettle, ["33", "63"], "72"),
]


@pytest.fixture
def hf():
    return Homefeed()


def listen(hf):
    """Every real-time callback and on_error collecting into one list each."""
    got = collecting(hf, [cb for _, cb, *_ in KINDS])
    errors = Collect()
    hf.on_error = errors
    hf.logger = Lines()
    return got, errors


def item(kind, fields):
    return kind + "@".join(fields)


def ending(fields):
    """The fields of the last item of a frame: its last one keeps the END character."""
    return fields[:-1] + [fields[-1] + "\n"]


def test_format_codes():
    assert Format.I020_HEAD == {"21", "51"} and Format.I060_HEAD == {"15"} and Format.I072_HEAD == {"33", "63"}
    assert (Format.I020, Format.I021, Format.I022, Format.I023, Format.I060, Format.I080, Format.I082,
            Format.I072) == ("20", "21", "22", "23", "60", "80", "82", "72")
    assert (Format.X010, Format.X020, Format.X021, Format.X060, Format.X080) == (
        "X010", "X020", "X021", "X060", "X080")
    names = [n for n in vars(Format) if n[0] in "IX"]
    assert names[:8] == [f"{p}_HEAD" for p in ("I020", "I021", "I022", "I023", "I060", "I080", "I082", "I072")]
    assert names[-1] == "I072"


@pytest.mark.parametrize("prefix, callback, record, kinds, code", KINDS, ids=[k[0] for k in KINDS])
def test_every_kind_reaches_its_callback(hf, prefix, callback, record, kinds, code):
    got, errors = listen(hf)
    fields = sample_fields(code, "TXFG5")
    hf._wirelink_on_message(real_frame([item(k, fields) for k in kinds]))
    assert got[callback] == [record(fields)] * (len(kinds) - 1) + [record(ending(fields))]
    assert all(type(r) is record for r in got[callback])
    assert sum(len(v) for v in got.values()) == len(kinds) and errors == []


def test_the_frame_grammar(hf):
    got, errors = listen(hf)
    trade = item("21", sample_fields("20", "TXFG5"))
    cases = [
        (trade, 0),                            # no "|": the frame carries nothing
        (trade + "|" + trade, 1),              # the text before the first "|" is never an item
        ("0|25", 0),                           # a kind with the END character alone is skipped
        ("0|" + trade + "|", 1),               # so is the END character alone
        ("0|99@a|X010@a|x" + trade[1:] + "|" + trade, 1),  # unknown kinds, X010, a lower-case x
        ("0|X020" + trade[2:], 1),             # X kinds take four characters
    ]
    for body, count in cases:
        before = len(got["on_tick_data_trade"])
        hf._wirelink_on_message(frame(REAL, body.encode()))
        assert len(got["on_tick_data_trade"]) - before == count, body
    assert errors == []


def test_the_last_field_keeps_the_end_character(hf):
    got, _ = listen(hf)
    hf._wirelink_on_message(real_frame(["25TXFG5@T1@725@718"]))
    hl = got["on_tick_data_high_low"][0]
    assert (hl.commodityid, hl.showtime, hl.dayhighprice, hl.daylowprice) == ("TXFG5", "T1", 725.0, 718.0)
    hf._wirelink_on_message(real_frame([item("27", sample_fields("22", "A"))]))
    assert got["on_tick_data_before_trade"][0].matchtime.endswith("\n")


def test_an_item_nobody_listens_to_costs_nothing(hf):
    got, errors = listen(hf)
    hf.on_tick_data_high_low = None
    # short items of an unset kind are never built, so they cannot fail
    hf._wirelink_on_message(real_frame(["25TXFG5", item("21", sample_fields("20", "A"))]))
    assert len(got["on_tick_data_trade"]) == 1 and errors == []


@pytest.mark.parametrize("body, message", [
    (b"0|" + item("21", sample_fields("20", "A")).encode() + b"||" + item("21", sample_fields("20", "B")).encode(),
     "string index out of range"),
    (b"0|" + item("21", sample_fields("20", "A")).encode() + b"|25A@1", "quote field 2 is missing"),
    (b"0|" + item("21", sample_fields("20", "A")).encode() + b"|25A@\xff@1@2", "'utf-8' codec can't decode byte 0xff"),
], ids=["empty item", "short record", "bad utf-8"])
def test_a_bad_item_drops_the_rest_of_its_frame(hf, body, message):
    got, errors = listen(hf)
    hf._wirelink_on_message(frame(REAL, body + b"|" + item("21", sample_fields("20", "C")).encode()))
    assert len(errors) == 1 and errors[0].startswith(PREFIX) and message in errors[0]
    assert hf.logger.lines == errors
    # bad UTF-8 fails the whole frame before any item; the others after one item
    assert [t.commodityid for t in got["on_tick_data_trade"]] == ([] if "utf-8" in message else ["A"])
    hf._wirelink_on_message(real_frame([item("21", sample_fields("20", "D"))]))  # the next frame goes on
    assert got["on_tick_data_trade"][-1].commodityid == "D"


HUGE_COUNTS = ["9223372036854775804", "9223372036854775805", "9223372036854775806", "9223372036854775807",
               " 9223372036854775807", "+9223372036854775804"]


@pytest.mark.parametrize("count", HUGE_COUNTS)
def test_a_huge_detail_count_is_a_short_record(hf, count):
    """A trade whose detail count wraps any position arithmetic: a report,
    never a loop (the decoder holds the GIL)."""
    got, errors = listen(hf)
    fields = sample_fields("20", "A")[:9] + [count, "22000", "1"]
    assert len(fields) == 12
    hf._wirelink_on_message(real_frame([item("21", fields), item("21", sample_fields("20", "B"))]))
    assert errors == [PREFIX + "quote field 12 is missing: the message has 12 fields"]
    assert got["on_tick_data_trade"] == []
    # a snapshot answer, with no callback set at all
    quiet = Homefeed()
    quiet.on_error = Collect()
    quiet.logger = Lines()
    quiet._wirelink_on_message(frame(QUERY, item("21", fields).encode()))
    assert quiet.on_error == [PREFIX + "quote field 12 is missing: the message has 12 fields"]
    assert quiet.i020_temp is None


def test_a_failing_callback_is_reported_and_the_stream_goes_on(hf):
    got, errors = listen(hf)

    def fails(rec):
        got["on_tick_data_trade"].append(rec)
        raise ValueError("callback broke")
    hf.on_tick_data_trade = fails
    hf._wirelink_on_message(real_frame([item("21", sample_fields("20", x)) for x in "AB"]))
    assert [r.commodityid for r in got["on_tick_data_trade"]] == ["A"]
    assert errors == [PREFIX + "callback broke"]


def test_a_failing_report_leaves_the_decoder(hf):
    hf.on_tick_data_trade = lambda r: 1 / 0
    hf.on_error = lambda text: [][1]
    hf.logger = Lines()
    with pytest.raises(IndexError):
        hf._wirelink_on_message(real_frame([item("21", sample_fields("20", "A"))]))
    assert hf.logger.lines == []  # the failing report skips the log line


def test_messages_that_are_no_frames(hf):
    got, errors = listen(hf)
    hf._wirelink_on_message("0|21A@1")
    hf._wirelink_on_message(b"\x23" * 10)
    hf._wirelink_on_message(bytearray(real_frame([item("21", sample_fields("20", "A"))])))
    hf._wirelink_on_message(frame(0x13, b"0|" + item("21", sample_fields("20", "B")).encode()))  # other heads
    assert errors == [PREFIX + "a bytes-like object is required, not 'str'",
                      PREFIX + "unpack requires a buffer of 50 bytes"]
    assert [r.commodityid for r in got["on_tick_data_trade"]] == ["A"]


@pytest.mark.parametrize("prefix, callback, record, kinds, code", KINDS, ids=[k[0] for k in KINDS])
def test_snapshot_answers_reach_their_queue(hf, prefix, callback, record, kinds, code):
    got, errors = listen(hf)
    queue = getattr(hf, prefix + "_queue")
    for kind in kinds:
        first, second = sample_fields(code, "P1"), sample_fields(code, "P2")
        hf._wirelink_on_message(frame(QUERY, item(kind, first).encode()))
        hf._wirelink_on_message(frame(QUERY, item(kind, second).encode()))
        assert getattr(hf, prefix + "_temp") == record(ending(second))
        hf._wirelink_on_message(frame(QUERY, kind.encode()))
        assert getattr(hf, prefix + "_temp") is None
        assert queue.get_nowait() == record(ending(second))
        hf._wirelink_on_message(frame(QUERY, kind.encode()))  # an end alone: none
        assert queue.get_nowait() is None and queue.empty()
    assert sum(len(v) for v in got.values()) == 0 and errors == []


def test_snapshot_answers_keep_to_their_kind(hf):
    _, errors = listen(hf)
    hf._wirelink_on_message(frame(QUERY, item("26", sample_fields("23", "A")).encode()))
    hf._wirelink_on_message(frame(QUERY, b"21A@1@2@3@4|5@6@7@8"))  # a "|" is a character here
    assert hf.i020_temp.matchtotalqty == 0 and hf.i020_temp.matchbuycnt == 6 and hf.i020_temp.matchtime == "8\n"
    hf._wirelink_on_message(frame(QUERY, b"25"))  # another kind ends
    assert hf.i023_temp is not None and hf.i020_temp is not None
    assert hf.i021_queue.get_nowait() is None
    assert hf.i023_queue.empty() and hf.i020_queue.empty()
    # a data frame whose end never came is answered by the next end frame
    hf._wirelink_on_message(frame(QUERY, b"56"))
    assert hf.i023_queue.get_nowait().commodityid == "A"
    # a failing record keeps what the slot held
    hf._wirelink_on_message(frame(QUERY, b"21B@1"))
    assert hf.i020_temp.commodityid == "A" and len(errors) == 1


def test_answer_queue():
    import queue as std
    q = Homefeed().i020_queue
    q.put(1)
    q.put(None)
    assert q.qsize() == 2 and q.get() == 1 and q.get(timeout=0) is None and q.empty()
    with pytest.raises(std.Empty):
        q.get(timeout=0.01)
    with pytest.raises(std.Empty):
        q.get_nowait()
    # one type, bound once, for every quote client module
    from varnex.quote import abroadfeed, answerqueue, equityfeed, homefeed
    assert type(q) is answerqueue.AnswerQueue is homefeed.AnswerQueue is abroadfeed.AnswerQueue \
        is equityfeed.AnswerQueue


class Entry:
    def __init__(self, n):
        self.n = n


def test_a_full_answer_queue_drops_its_oldest():
    import weakref
    from varnex.quote.answerqueue import AnswerQueue
    q = AnswerQueue()
    assert q.capacity == 64
    entries = [Entry(n) for n in range(q.capacity + 10)]
    refs = [weakref.ref(e) for e in entries]
    for e in entries:
        q.put(e)
    del entries, e
    assert q.qsize() == q.capacity
    # the ten oldest are gone and their references released; the rest wait in order
    assert [r() is None for r in refs] == [True] * 10 + [False] * q.capacity
    assert [q.get_nowait().n for _ in range(q.capacity)] == list(range(10, q.capacity + 10))
    assert q.empty() and all(r() is None for r in refs)


def test_a_flooded_answer_queue_stays_bounded_and_in_order():
    import threading
    from varnex.quote.answerqueue import AnswerQueue
    q = AnswerQueue()
    last = 20000
    sizes = []

    def flood():
        for n in range(last + 1):
            q.put(n)
            if n % 100 == 0:
                sizes.append(q.qsize())
    t = threading.Thread(target=flood)
    t.start()
    got = []
    while not got or got[-1] != last:
        got.append(q.get(timeout=5))
    t.join()
    assert max(sizes) <= q.capacity
    assert got == sorted(set(got))  # drops skip items but never reorder or repeat them


def test_numbers_that_do_not_read_are_zero(hf):
    got, errors = listen(hf)
    hf._wirelink_on_message(real_frame(["21TXFG5@T@abc@1.5@1,000@ @-3@T2@x@2@@9@1,234.5"]))
    t = got["on_tick_data_trade"][0]
    assert (t.matchprice, t.matchquantity, t.matchtotalqty, t.matchbuycnt, t.matchsellcnt) == (0, 0, 0, 0, -3)
    assert type(t.matchprice) is int
    assert t.matchpricedata == [0, 1234.5] and t.matchqtydata == [9] and errors == []


def test_arbitrary_bytes_never_break_the_client(hf):
    import random
    rnd = random.Random(20250610)
    got, errors = listen(hf)
    alphabet = [b"|", b"@", b"X", b"2", b"1", b"5", b"\n", b"\xff", b"\xe5\x8f", b"0", b"A", b"X020", b"15", b"33"]
    for _ in range(3000):
        body = b"".join(rnd.choice(alphabet) for _ in range(rnd.randrange(0, 60)))
        head = rnd.choice([REAL, QUERY, 0x13, 0x00])
        hf._wirelink_on_message(frame(head, body)[:rnd.choice([10, 49, 50, 51, 1000])])
    assert all(e.startswith(PREFIX) for e in errors)
    hf._wirelink_on_message(real_frame([item("21", sample_fields("20", "OK"))]))
    assert got["on_tick_data_trade"][-1].commodityid == "OK"


def test_repeated_texts_keep_their_values(hf):
    # Ids and times of every short length that differ in one byte only (first,
    # middle, last), and times that differ only at their start or end,
    # interleaved and repeated: the decoder shares the str of a text it made
    # lately, and a text must never come back as another one.
    got, errors = listen(hf)
    texts = []
    for n in (1, 3, 4, 7, 8, 9, 12, 16, 17):
        base = "".join("ABCDEFGHIJKLMNOPQR"[i] for i in range(n))
        for at in {0, n // 2, n - 1}:
            for ch in "Zz9":
                texts.append(base[:at] + ch + base[at + 1:])
    texts += [f"08450012{k:04d}" for k in range(100)] + [f"{k:04d}00123456" for k in range(100)]
    texts = list(dict.fromkeys(texts))
    sent = []
    for round_ in range(3):
        for i, pid in enumerate(texts):
            stamp = texts[(i * 7 + round_) % len(texts)]
            fields = [pid, stamp, "22000.5", "2", "1000", "300", "280", stamp, "", "2", "21999", "1", "22000", "1"]
            hf._wirelink_on_message(real_frame([item("21", fields), item("21", fields)]))
            sent += [(pid, stamp, stamp)] * 2
    assert [(t.commodityid, t.infotime, t.matchtime) for t in got["on_tick_data_trade"]] == sent
    assert errors == []


def test_texts_written_over_in_refilled_records_are_nobody_elses(hf, monkeypatch):
    # A refilled record writes its product and times over the strs it held
    # when nobody else holds them: a str the callback kept, or interned and
    # let go (the interpreter's table holds it uncounted), never changes, and
    # one written over never keeps its old hash.
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    kept, stale = [], []

    def on_trade(t):
        for text in (t.commodityid, t.infotime, t.matchtime):
            if hash(text) != hash("".join(text)):  # ("".join: a fresh str of the same text)
                stale.append(text)
        k = t.matchquantity
        if k % 3 == 0:
            kept.append((t.matchtime, "".join(t.matchtime)))
        elif k % 3 == 1:
            sys.intern(t.infotime)
    hf.on_tick_data_trade = on_trade
    hf.on_error = errors = Collect()
    hf.logger = Lines()
    for k in range(60):
        fields = [f"P{k % 7:03d}", f"08{k:06d}", "1.5", str(k), "9", "1", "2", f"09{k:06d}", "", "0"]
        hf._wirelink_on_message(real_frame([item("21", fields)]))
    for k in range(6):  # (other lengths: every str the records held goes)
        hf._wirelink_on_message(real_frame([item("21", ["P", "T", "1", "1", "1", "1", "1", "M", "", "0"])]))
    assert (stale, errors, unraisable) == ([], [], [])
    assert kept and all(text == copy for text, copy in kept)
    # (each interned time looked up again, through the entries a str written
    # over while interned would leave in the interpreter's table; that fault
    # itself shows as the unraisable error checked above, when the str goes)
    for k in range(1, 60, 3):
        assert sys.intern("".join(f"08{k:06d}")) == f"08{k:06d}"


def trade_values(t):
    return (t.commodityid, t.infotime, t.matchprice, t.matchquantity, t.matchtotalqty, t.matchbuycnt,
            t.matchsellcnt, t.matchtime, list(t.matchpricedata), list(t.matchqtydata))


DETAILS = (0, 2, 2, 1, 1, 3, 3, 3, 2)  # detail counts in turn, each repeated: a list of one size refilled


def test_records_let_go_are_refilled_and_kept_ones_never_change(hf):
    # The decoder refills a record that its callback let go of; a record, or
    # a detail list, that anyone still holds must keep its values, whatever
    # the frames after it carry (other detail counts, failures, a frame
    # decoded from inside the callback).
    def fields(k, details):
        out = [f"P{k}", f"T{k}", f"{100 + k}.5", str(k), str(1000 + k), str(300 + k), str(280 + k), f"M{k}", "",
               str(details)]
        for d in range(details):
            out += [str(200 + k + d), str(d + 1)]
        return out

    seen, kept, kept_lists = [], [], []
    nested = {"done": False}

    def on_trade(t):
        seen.append(trade_values(t))
        n = len(seen)
        if n % 3 == 0:
            kept.append((t, trade_values(t)))
        if n % 4 == 0:
            kept_lists.append((t.matchpricedata, list(t.matchpricedata)))
        if n == 5 and not nested["done"]:
            nested["done"] = True
            hf._wirelink_on_message(real_frame([item("21", fields(99, 2))]))
    hf.on_tick_data_trade = on_trade
    errors = Collect()
    hf.on_error = errors
    hf.logger = Lines()

    sent = []
    for k in range(40):
        details = DETAILS[k % len(DETAILS)]
        hf._wirelink_on_message(real_frame([item("21", fields(k, details))]))
        sent.append(k)
        if k % 7 == 3:
            hf._wirelink_on_message(real_frame(["21P@T"]))  # fails: fields missing
    def values_of(f):
        details = int(f[9])
        return (f[0], f[1], float(f[2]), int(f[3]), int(f[4]), int(f[5]), int(f[6]), f[7],
                [float(f[10 + 2 * d]) for d in range(details)], [int(f[11 + 2 * d]) for d in range(details)])

    expected = [values_of(fields(k, DETAILS[k % len(DETAILS)])) for k in sent]
    expected.insert(5, values_of(fields(99, 2)))  # decoded inside the fifth callback, delivered after it
    assert seen == expected
    assert all(trade_values(t) == values for t, values in kept)
    assert all(lst == values for lst, values in kept_lists)
    assert len({id(t) for t, _ in kept}) == len(kept)
    assert len(errors) == len([k for k in sent if k % 7 == 3])


def test_fields_read_late_are_the_fields_of_their_own_message(hf):
    # A record's texts and detail lists are made when first read: a record
    # kept unread while the decoder refills others, then read (in any order,
    # or first compared or printed), shows its own message, exactly as the
    # constructor makes it from the same texts; a non-ASCII text, a field
    # set or deleted before its first read behave as on any record.
    def fields(k):
        pid = "台指" if k % 5 == 0 else f"P{k}"
        return [pid, f"T{k}", f"{100 + k}.5", str(k), "1000", "3", "2", f"M{k}", "", str(k % 3)] + \
            [v for d in range(k % 3) for v in (str(200 + d), str(d + 1))]
    kept = []
    hf.on_tick_data_trade = kept.append
    hf.logger = Lines()
    for k in range(30):
        hf._wirelink_on_message(real_frame([item("21", fields(k))]))
        if k % 2:
            kept.pop()  # let go: the decoder may refill it
    for t in kept[::3]:
        assert repr(t) == repr(DTickDataTrade(fields(t.matchquantity)))
    for t in kept[1::3]:
        assert t == DTickDataTrade(fields(t.matchquantity))
    for t in kept[2::3]:
        k = t.matchquantity
        assert (t.matchqtydata, t.matchtime, t.commodityid) == (
            [d + 1 for d in range(k % 3)], f"M{k}", "台指" if k % 5 == 0 else f"P{k}")

    hf._wirelink_on_message(real_frame([item("21", fields(7))]))
    t = kept[-1]
    t.infotime = "set"
    del t.matchtime
    with pytest.raises(AttributeError):
        t.matchtime
    with pytest.raises(AttributeError):
        del t.matchtime
    t.matchtime = "again"
    assert (t.infotime, t.matchtime, t.matchpricedata) == ("set", "again", [200.0])


def test_a_detail_list_set_on_a_record_is_never_refilled(hf):
    # A trade's detail lists, made on their first read, may be made into the
    # lists its record held before (refilled records): never into one the
    # caller set on it since, which only the record holds.
    def fields(k):
        return [f"P{k}", "T", "100.5", str(k), "1000", "3", "2", "M", "", "2", "200", "1", "201", "2"]
    kept = []

    def on_trade(t):
        if t.matchquantity % 2:
            list(t.matchpricedata)  # read: the lists are made, and left to the next filling
        else:
            kept.append(t)
    hf.on_tick_data_trade = on_trade
    hf.logger = Lines()
    for k in range(12):
        hf._wirelink_on_message(real_frame([item("21", fields(k))]))
    for t in kept:
        t.matchpricedata = [1.0, 2.0, 3.0]  # (held by the record alone, room for two prices)
        assert t.matchqtydata == [1, 2]
        assert t.matchpricedata == [1.0, 2.0, 3.0]


def trade_item(pid, total, details, pad=""):
    fields = [pid, "T" + pad, "22000.5", "3", str(total), str(total // 3), str(total // 5), "M" + pad, "",
              str(details)]
    for d in range(details):
        fields += [str(21999 - d), str(d + 1)]
    return fields


# Items of every shape the decoder cuts itself: texts of 0 to 17 bytes
# around the 8-byte steps of its scan, empty fields and trailing separators,
# many details (a record grown past its kept storage, then refilled by a
# short one), text that is not ASCII and numbers that do not read.
CUT_ITEMS = [
    trade_item("P", 1, 0),
    trade_item("", 12345678901, 1),
    trade_item("TXFG5", 999, 3, pad="x" * 7),
    trade_item("TXO21000L5", 1 << 40, 60, pad="y" * 17),
    trade_item("A", 7, 2),
    trade_item("台指期", 2000, 1, pad="é"),
    ["P", "T", "22,000.5", "", "n/a", "1e3", "-4", "M", "", "0"],
    ["P", "T", "1", "2", "3", "4", "5", "M", "", "2", "10", "1", "11", "", "", ""],
    ["P", "T", "1", "2", "3", "4", "5", "M"],
]


def test_records_cut_by_the_decoder_are_the_constructors_records(hf):
    # The decoder keeps an item's text in its record and finds the fields in
    # one pass; the records, read at once or late (the counts callbacks
    # seldom read are made on first read too), are the constructor's records
    # of the same fields, and a record refilled with a shorter item shows
    # nothing of the longer one before it.
    kept = []
    hf.on_tick_data_trade = kept.append
    hf.on_error = Collect()
    hf.logger = Lines()
    for round_ in range(3):
        for k, fields in enumerate(CUT_ITEMS):
            hf._wirelink_on_message(real_frame([item("21", fields)]))
            if (k + round_) % 2:
                kept.pop()  # let go: the decoder refills it
    expected = [DTickDataTrade(ending(f)) for r in range(3) for k, f in enumerate(CUT_ITEMS) if not (k + r) % 2]
    assert [trade_values(t) for t in kept[::2]] == [trade_values(t) for t in expected[::2]]
    assert [repr(t) for t in kept[1::2]] == [repr(t) for t in expected[1::2]]
    assert kept == expected and hf.on_error == []


def test_a_short_item_fails_as_before_on_the_cut_path(hf):
    hf.on_tick_data_trade = Collect()
    hf.on_error = errors = Collect()
    hf.logger = Lines()
    hf._wirelink_on_message(real_frame(["21P@T@1@2@3@4@5", "21P@T@1@2@3@4@5@M@@3@10@1@11"]))
    hf._wirelink_on_message(real_frame(["21P@T@1@2@3@4@5@M", "21P@T@1@2@3@4@5@M@@3@10@1@11"]))
    assert errors == [PREFIX + "quote field 7 is missing: the message has 7 fields",
                      PREFIX + "quote field 14 is missing: the message has 13 fields"]
    assert [t.matchtime for t in hf.on_tick_data_trade] == ["M"]
