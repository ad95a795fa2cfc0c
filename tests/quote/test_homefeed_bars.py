"""Chart-bar history over HTTP against the local test broker's "/Bar" service."""
import datetime as dt
import time
import urllib.parse

import pytest

from varnex.core.webcaller import Webcaller
from varnex.quote.homefeed import Homefeed
from varnex.quote.hometicks import BarData, BarDataResponse

from tests.quote.feedhelpers import NOT_ALLOWED, Collect, Lines, settings
from tests.broker.barservice import BarReply, BarServer, BarService

UTC = dt.timezone.utc
START = dt.datetime(2025, 6, 10, 9, 0, tzinfo=UTC)


@pytest.fixture
def service():
    with BarServer(BarService(token="tok-1")) as srv:
        yield srv.service, srv.url


@pytest.fixture
def hf(service):
    svc, url = service
    f = Homefeed()
    f.on_error = Collect()
    f.logger = Lines()
    f._usersettings = settings(technical_analysis_ip=url, technical_analysis_token="tok-1")
    f._enabled = True
    f.technicalanalysisclient = Webcaller(url, "/Bar")
    return f


def bars(hf, interval="1K", start=START, end=START + dt.timedelta(minutes=30), kind="1", pid="TXFG5", count=10):
    return hf.get_history_bardata(interval, start, end, kind, pid, count)


def test_bars_of_a_minute_range(hf, service):
    svc, _ = service
    r = bars(hf)
    assert type(r) is BarDataResponse and (r.ok, r.error) == (True, "")
    assert len(r.data) == 10 and all(type(b) is BarData for b in r.data)
    b = r.data[0]
    assert (b.productId, b.productkind, b.date, b.time) == ("TXFG5", "1", "20250610", "170000")
    assert (b.open, b.high, b.low, b.close, b.volume) == (22000.0, 22012.5, 21993.0, 22003.0, 100)
    req = svc.requests[-1]
    ftime = int(START.timestamp())
    assert req.raw_query == (f"interval=1K&fdate=&ftime={ftime}&date=&time={ftime + 1800}"
                             "&productkind=1&productid=TXFG5&count=10")
    assert req.api_key == "tok-1"
    assert hf.logger.lines[0] == ("get_history_bardata -begin interval:1K, startdate:2025-06-10 09:00:00+00:00, "
                                  "enddate:2025-06-10 09:30:00+00:00, productkind:1, productid:TXFG5, count:10")
    assert hf.logger.lines[1].startswith("get_history_bardata -response HttpResponse(ok=True")
    assert hf.on_error == []


@pytest.mark.parametrize("count, error", [
    (100, ""), ("007", ""), (0, ""),
    (101, "查詢不可超過100筆"), ("99999999999999999999999", "查詢不可超過100筆"),
    ("abc", "查詢筆數請輸入數字"), (-1, "查詢筆數請輸入數字"), (5.0, "查詢筆數請輸入數字"), (" ", "查詢筆數請輸入數字"),
    ("", "查詢筆數請輸入數字"), (True, "查詢筆數請輸入數字"),
])
def test_the_count(hf, service, count, error):
    svc, _ = service
    svc.bars["TXFG5"] = [{"productId": "TXFG5", "productkind": "1", "date": "20250610", "time": f"{i:06d}",
                          "open": 1, "high": 2, "low": 0, "close": 1, "volume": i} for i in range(120)]
    r = bars(hf, count=count)
    assert r.error == error
    if error:
        assert (r.ok, r.data) == (False, None) and hf.on_error == [error] and svc.requests == []
        assert len(hf.logger.lines) == 1  # the begin line only
    else:
        assert r.ok and len(r.data) == max(int(count), 1)  # "007" caps at 7; 0 still keeps the first bar
        assert svc.requests[-1].query["count"] == [str(count)]


DAY, MINUTE = dt.timedelta(days=1), dt.timedelta(minutes=1)


@pytest.mark.parametrize("interval, span, refused", [
    ("D", 100 * DAY + dt.timedelta(hours=23), False),
    ("D", 101 * DAY, True),
    ("1K", 100 * MINUTE, False),
    ("1K", 100 * MINUTE + dt.timedelta(seconds=1), True),
    ("d", 101 * MINUTE, True),  # only "D" is daily
    ("D", -dt.timedelta(hours=1), False),  # an end before the start passes
])
def test_the_range(hf, service, interval, span, refused):
    svc, _ = service
    r = bars(hf, interval=interval, end=START + span)
    if refused:
        text = "查詢日K時指定的日期範圍超過100天" if interval == "D" else "查詢分K時指定的日期範圍超過100分鐘"
        assert (r.ok, r.error) == (False, text) and hf.on_error == [text] and svc.requests == []
    else:
        assert r.ok and len(svc.requests) == 1


def test_times_are_epoch_seconds(hf, service):
    svc, _ = service
    midnight = dt.datetime(2025, 6, 10, tzinfo=UTC)
    bars(hf, interval="D", start=midnight, end=midnight + DAY)
    assert svc.requests[-1].query["ftime"] == [str(int(midnight.timestamp()))]
    naive = dt.datetime(2025, 6, 10)
    bars(hf, interval="D", start=naive, end=naive + DAY)
    assert svc.requests[-1].query["ftime"] == [str(int(time.mktime(naive.timetuple())))]
    r = bars(hf, start=naive, end=START)  # one with a zone, one without
    assert not r.ok and r.error.startswith("can't subtract offset-naive and offset-aware")
    assert hf.on_error[-1] == "get_history_bardata -Exception " + r.error


def test_query_values_cannot_change_the_query(hf, service):
    svc, _ = service
    r = bars(hf, kind="1&count=100", pid="TX F#=é", interval="1K&x=1")
    assert r.ok
    req = svc.requests[-1]
    assert req.query["productkind"] == ["1&count=100"] and req.query["productid"] == ["TX F#=é"]
    assert req.query["interval"] == ["1K&x=1"] and req.query["count"] == ["10"]
    assert "x" not in req.query and "%20" in req.raw_query


@pytest.mark.parametrize("reply, error, kind", [
    (BarReply(body={"success": False, "message": "查無商品資料"}), "查無商品資料", "-Error "),
    (BarReply(500, "service down"), "service down", "-Error "),
    (BarReply(body={"success": True}), "'data'", "-Exception "),
    (BarReply(body=[1, 2]), "list indices must be integers or slices, not str", "-Exception "),
    (BarReply(body="not json", content_type="text/plain"), "Expecting value: line 1 column 1 (char 0)", "-Exception "),
    (BarReply(body={"success": True, "data": [{"productId": "A", "productkind": "1", "date": "d", "time": "t",
                                               "open": 1, "high": 1, "low": 1, "close": 1}]}), "'volume'",
     "-Exception "),
    (BarReply(body={"success": True, "data": [{"productId": "A", "productkind": "1", "date": "d", "time": "t",
                                               "open": 1, "high": 1, "low": 1, "close": 1, "volume": None}]}),
     "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'", "-Exception "),
    (BarReply(body={"success": True, "data": [{"productId": "A", "productkind": "1", "date": "d", "time": "t",
                                               "open": "x", "high": 1, "low": 1, "close": 1, "volume": 1}]}),
     "could not convert string to float: 'x'", "-Exception "),
], ids=["refused", "status 500", "no data", "no object", "no json", "no volume", "null volume", "bad price"])
def test_failures_return_no_bars(hf, service, reply, error, kind):
    svc, _ = service
    svc.reply = reply
    r = bars(hf)
    assert (r.ok, r.error, r.data) == (False, error, None)
    assert hf.on_error == ["get_history_bardata " + kind + error]
    assert hf.logger.lines[-1] == hf.on_error[-1]


def test_conversions_of_bar_values(hf, service):
    svc, _ = service
    svc.bars["TXFG5"] = [{"productId": None, "productkind": "1", "date": "20250610", "time": "090000",
                          "open": "22000.5", "high": True, "low": 7, "close": 1.25, "volume": 12.7},
                         {"productId": "B", "productkind": "1", "date": "d", "time": "t", "open": 1, "high": 1,
                          "low": 1, "close": 1, "volume": " 42 "}]
    r = bars(hf)
    a, b = r.data
    assert (a.productId, a.open, a.high, a.low, a.close, a.volume) == (None, 22000.5, 1.0, 7.0, 1.25, 12)
    assert type(a.low) is float and type(a.volume) is int and b.volume == 42


def test_the_key_and_the_transport(hf, service):
    svc, url = service
    hf._usersettings.technical_analysis_token = "wrong"
    r = bars(hf)
    assert (r.ok, r.error) == (False, "API key missing or wrong")
    hf.technicalanalysisclient = Webcaller("http://127.0.0.1:1", "/Bar")  # nothing listens
    r = bars(hf)
    assert not r.ok and hf.on_error[-1] == "get_history_bardata -Error " + r.error


def test_refusals_without_permission_or_client(service):
    hf = Homefeed()
    hf.on_error = errors = Collect()
    hf.logger = Lines()
    r = bars(hf)
    assert (r.ok, r.error, r.data) == (False, NOT_ALLOWED, None)
    assert errors == [NOT_ALLOWED] and hf.logger.lines == []
    hf._enabled = True  # permitted, but started without a server address: no chart-bar client
    hf._usersettings = settings()
    r = bars(hf)
    assert not r.ok and errors[-1].startswith("get_history_bardata -Exception ")
    r = hf.get_history_bardata("1K", None, None, "1", "TXFG5", 1)
    assert not r.ok and "unsupported operand" in r.error


BAR = ('"productId": "TXFG5", "productkind": "1", "date": "20250610", "time": "090000", '
       '"open": 1, "high": 2.5, "low": 0, "close": 1, "volume": 3')


@pytest.mark.parametrize("body", [
    '{"success": true, "data": [{%s}, {%s}]}' % (BAR, BAR),
    # Values of every kind a bar's fields take from JSON, and the ones converted.
    '{"success": true, "data": [{"productId": null, "productkind": "\\u00e9\\ud83d\\ude00\\u0000", "date": "", '
    '"time": "t", "open": true, "high": false, "low": -0.0, "close": 9007199254740993, "volume": 12.7}, '
    '{%s, "volume": -3.9, "extra": [1]}, {%s, "volume": true, "open": 1e308, "close": 1E2}]}' % (BAR, BAR),
    '{"success": true, "data": [{%s, "volume": 1e19}]}' % BAR,  # past 64 bits
    '{"success": true, "data": [{%s, "volume": 99999999999999999999}]}' % BAR,
    '{"success": true, "data": [{%s, "high": 99999999999999999999}]}' % BAR,
    '{"success": true, "data": [{%s, "volume": "7"}]}' % BAR,
    '{"success": true, "data": [{%s, "time": 930}]}' % BAR,
    '{"success": true, "data": [{%s, "open": null}]}' % BAR,
    '{"success": true, "data": [{%s}, {%s}, {%s}, "beyond the count"]}' % (BAR, BAR, BAR),
    '{"success": true, "data": []}',
    '{"success": true, "data": {"a": 1}}',
    '{"success": true, "data": "ab"}',
    '{"success": true, "data": [5]}',
    '{"success": 1, "success": 0, "message": "the last key counts", "data": []}',
    '{"success": 0.0, "message": "x"}', '{"success": "", "message": "x"}', '{"success": [], "message": "x"}',
    '{"success": "0", "data": []}', '{"success": {"a": null}, "data": []}', '{"success": -0.0, "message": "x"}',
    '{"success": null, "message": 5}', '{"success": false, "message": null}', '{"success": false}',
    '{"data": []}', '[]', '"text"', '{"success": true, "data": [{%s, "volume": NaN}]}' % BAR,
], ids=lambda b: b[:60])
def test_every_answer_reads_as_the_interpreter_reads_it(hf, service, body):
    # A body that begins with a byte-order mark is read by the interpreter's
    # JSON reader alone; without it the library reads what it can itself.
    # Both must give the same result, failures included.
    svc, _ = service
    seen = []
    for raw in (body.encode(), b"\xef\xbb\xbf" + body.encode()):
        hf.on_error.clear()
        hf.logger.lines.clear()
        svc.reply = BarReply(body=raw, content_type="application/json")
        r = bars(hf, count=3)
        data = None if r.data is None else [(b.productId, b.productkind, b.date, b.time, b.open, b.high, b.low,
                                              b.close, b.volume, type(b.open), type(b.volume)) for b in r.data]
        seen.append((r.ok, r.error, type(r.error), data, repr(r), list(hf.on_error), hf.logger.lines[2:]))
    assert seen[0] == seen[1]


NO_ARRAY = 'the answer\'s "data" is not an array'
BOM = b"\xef\xbb\xbf"  # a body behind it is read by the interpreter's JSON reader alone


def reply(body):
    return BarReply(body=body, content_type="application/json")


@pytest.mark.parametrize("data", ['{}', '""', '{"a": 1}', '"ab"', '5', 'null', 'true'])
def test_a_data_that_is_no_array_is_a_failure(hf, service, data):
    # Never "success, no bars": not for any count, whichever reader reads it.
    svc, _ = service
    for bom in (b"", BOM):
        for count in (0, 3):
            hf.on_error.clear()
            svc.reply = reply(bom + b'{"success": true, "data": %s}' % data.encode())
            r = bars(hf, count=count)
            assert (r.ok, r.error, r.data) == (False, NO_ARRAY, None)
            assert hf.on_error == ["get_history_bardata -Exception " + NO_ARRAY] == hf.logger.lines[-1:]


def test_a_count_of_0_keeps_the_first_bar(hf, service):
    # The count is tested after each bar is taken.
    svc, _ = service
    for bom in (b"", BOM):
        svc.reply = reply(bom + ('{"success": true, "data": [{%s}, {%s, "volume": 4}]}' % (BAR, BAR)).encode())
        r = bars(hf, count=0)
        assert r.ok and [b.volume for b in r.data] == [3]
        svc.reply = reply(bom + b'{"success": true, "data": []}')
        r = bars(hf, count=0)
        assert (r.ok, r.data) == (True, [])
