"""What the order server sends that is not an ordinary reply or fill: frames
cut short, unknown functions, bytes that are not CP950, other accounts,
error answers; and a caller's callback that fails. None of them touches
another order's record, and the link goes on."""
import pytest

from tests.broker.homeorder import HEAD_VIPMSG, build_frame, join_fields

from tests.trade.conftest import ACT, wait_until
from tests.trade.deal_helpers import fill_body, fill_frame, log_lines, new_order, reply_frame


@pytest.fixture
def order_rec(deal, events, orders):
    """The record of a working order of 5."""
    r = deal.order(new_order(orderqty=5))
    events.wait(1)
    return deal._replylogic._SeqData[r.seq]


def test_malformed_frames_are_reported_and_change_no_other_order(deal, events, orders, errors, order_rec):
    frames = [
        # a reply cut short: too few fields
        build_frame(HEAD_VIPMSG, order_rec.seq, "300", join_fields(["1", "2", "3"])),
        # a fill whose quantity field is text in place of a number goes through; one with too few fields does not
        build_frame(HEAD_VIPMSG, order_rec.seq, "301", join_fields(["x"] * 10)),
        # a header whose seq is not UTF-8
        build_frame(HEAD_VIPMSG, b"\xff\xfe", "300", join_fields(["1"] * 40)),
    ]
    for f in frames:
        orders.push(f)
    orders.push(reply_frame(order_rec.seq, exectype="5", orderno=order_rec.orderno, befsqty="5", leavesqty="4"))
    events.wait(2)
    reports = [e for e in errors if "wirelink_on_message -Exception" in e]
    assert reports == ["homedeal_on_error wirelink_on_message -Exception list index out of range"] * 2 + [
        "homedeal_on_error wirelink_on_message -Exception 'utf-8' codec can't decode the header's seq"]
    # only the reduction changed the order
    assert (order_rec.statuscode, order_rec.delqty, order_rec.nomatchqty, order_rec.rawstatus) == ("0001", 1, 4,
                                                                                                   "123")
    lines = log_lines(deal)
    assert "wirelink_on_message -function b'300' reply ['1', '2', '3', '']" in lines
    assert "wirelink_on_message -Exception list index out of range" in lines


def test_unknown_functions_are_only_logged(deal, events, orders, errors, order_rec):
    orders.push(build_frame(HEAD_VIPMSG, "x", "302", join_fields(["a", "b'c"])))
    orders.push(build_frame(0x31, "x", "300", join_fields(["a"])))  # a head the client does not accept
    orders.push(reply_frame(order_rec.seq, exectype="4", orderno=order_rec.orderno, befsqty="5", leavesqty="0"))
    got = events.wait(2)
    assert len(got) == 2 and got[1][1] is order_rec and order_rec.statuscode == "0002"
    assert "wirelink_on_message -function b'302' reply ['a', \"b'c\", '']" in log_lines(deal)
    assert not [e for e in errors if "wirelink_on_message" in e]


def test_a_body_that_is_not_cp950_is_reported_and_still_applied(deal, events, orders, errors, order_rec):
    body = fill_body(orderno=order_rec.orderno, matchqty="2", leavesqty="3", cumqty="2", execid="E9", ae="@@")
    orders.push(build_frame(HEAD_VIPMSG, order_rec.seq, "301", body.replace(b"@@", b"\xff\xff")))
    got = events.wait(3)
    assert got[1][1] is order_rec and got[2][1].matchqty == 2
    assert order_rec.matchqty == 2 and order_rec.nomatchqty == 3
    assert [e for e in errors if "not CP950" in e] == [
        "homedeal_on_error wirelink_on_message -Exception 2 byte(s) of a 301 body are not CP950; shown as U+FFFD"]


def test_replies_of_other_accounts_and_error_answers(deal, events, orders, order_rec):
    # another account's reply updates the state but reaches no callback
    orders.push(reply_frame("", exectype="0", orderno="ZZ1", investoracno="9999999", orinetworkid="N9"))
    orders.push(reply_frame("", exectype="0", orderno="ZZ2", investoracno=ACT + " "))
    # an error answer with return code zero hands nothing on; an unknown sequence number hands on None
    orders.push(build_frame(HEAD_VIPMSG, "nosuch", "200", join_fields(["x"]), returncode="0      "))
    orders.push(build_frame(HEAD_VIPMSG, "nosuch", "200", join_fields(["bad"]), returncode="0000012"))
    orders.push(reply_frame(order_rec.seq, exectype="0", orderno=order_rec.orderno))
    got = events.wait(3)
    assert got[1] == ("reply", None) and got[2][1] is order_rec
    assert deal._replylogic._ordernoData["ZZ1"].investoracno == "9999999"


def test_a_failing_callback_is_reported_and_the_next_frame_is_handled(deal, orders, errors, order_rec):
    seen = []

    def on_reply(rec):
        raise ValueError("caller's bug")

    deal.on_reply = on_reply
    deal.on_match = lambda m: seen.append(m)
    orders.push(fill_frame(order_rec.seq, orderno=order_rec.orderno, execid="F1"))
    wait_until(lambda: any("caller's bug" in e for e in errors))
    deal.on_reply = lambda rec: seen.append(rec)
    orders.push(fill_frame(order_rec.seq, orderno=order_rec.orderno, execid="F2"))
    wait_until(lambda: len(seen) == 2)
    assert seen[0] is order_rec and seen[1].matchseq == "F2"  # on_match of the failed delivery was skipped
    assert "homedeal_on_error wirelink_on_message -Exception caller's bug" in errors
    assert order_rec.matchqty == 2
    # on_error has the text; the log entry also has where the caller's code broke
    lines = log_lines(deal)
    at = lines.index("wirelink_on_message -Exception caller's bug")
    entry = lines[at + 1:at + 1 + lines[at + 1:].index("ValueError: caller's bug") + 1]
    assert entry[0] == "Traceback (most recent call last):"
    assert any(line.endswith(", in on_reply") for line in entry)


def test_frames_handed_over_by_the_caller(deal, events, order_rec, errors):
    frame = reply_frame(order_rec.seq, exectype="5", orderno=order_rec.orderno, befsqty="5", leavesqty="3",
                        encode="0")
    deal._wirelink_on_message(frame)
    assert events.wait(2)[1][1] is order_rec and order_rec.delqty == 2
    deal._wirelink_on_message(frame[:40])
    assert errors[-1] == "homedeal_on_error wirelink_on_message -Exception order frame shorter than its header"
    with pytest.raises(TypeError):
        deal._wirelink_on_message("not bytes")
