import gzip
import json
import os
import re
import signal
import socket
import threading
import time
from urllib.parse import parse_qs, quote_plus

import pytest

from tests.core.loopback_http import (_no_trust_settings, ca, ca_bundle, other_server, reply, server,  # noqa: F401
                           silent_listener, tls_server, tls_server_for)
from varnex.core.webcaller import (HttpResponse, SystemCodeMapping, Webcaller, encode_query_value,
                                   map_return_code_to_contents)


def json_reply(obj, status=200, **headers):
    body = json.dumps(obj).encode()
    return lambda h: reply(h, status, body, {"Content-Type": "application/json", **headers})


def outcome(r):
    return (r.ok, r.statuscode, r.errormessage, r.data)


def assert_other_failure(r):
    assert (r.ok, r.statuscode, r.data) == (False, "", None)
    assert isinstance(r.errormessage, str) and r.errormessage and r.errormessage != "Timeout"


# ---- the record and the return codes -----------------------------------------

def test_http_response_is_a_data_record():
    a = HttpResponse(True, 200, "", [1])
    assert a == HttpResponse(ok=True, statuscode=200, errormessage="", data=[1])
    assert a != HttpResponse(True, "", "", [1])
    assert repr(HttpResponse(False, "", "Timeout", None)) == \
        "HttpResponse(ok=False, statuscode='', errormessage='Timeout', data=None)"
    with pytest.raises(TypeError):
        hash(a)
    with pytest.raises(TypeError):
        HttpResponse(True, 200, "")
    a.data = 5
    assert a.data == 5


def test_return_codes():
    assert [e["SYSTEMCODE"] for e in SystemCodeMapping] == \
        ["0", "1", "2", "3", "700", "701", "881", "991", "992", "993", "998", "999"]
    assert SystemCodeMapping[6] == {"SYSTEMCODE": "881", "CONTENTS": "AS400 連線失敗"}
    assert map_return_code_to_contents("881") == "AS400 連線失敗"
    assert map_return_code_to_contents("0") == "成功"
    assert map_return_code_to_contents("12") == "錯誤代碼12"
    assert map_return_code_to_contents("") == "錯誤代碼"
    assert map_return_code_to_contents(" 0") == "錯誤代碼 0"
    with pytest.raises(TypeError):
        map_return_code_to_contents(0)


def test_encode_query_value_keeps_values_from_changing_the_query():
    assert encode_query_value("TXF&x=1#f+g%h j") == "TXF%26x%3D1%23f%2Bg%25h%20j"
    assert encode_query_value("A-z_0.9~") == "A-z_0.9~"
    assert encode_query_value("台") == "%E5%8F%B0"
    assert encode_query_value(b"\xff/") == "%FF%2F"


# ---- query: the function-code envelope ---------------------------------------

def test_query_sends_the_envelope_as_a_form(server):
    server.routes["/WS_GetJson"] = json_reply({"ROOT": {"HEAD": {"RETURNCODE": "0"}, "BODY": {"DATA": []}}})
    wc = Webcaller(server.url, "/WS_GetJson", systemcode="SYS")
    request = {"TAG0": "台指 期", "TAG1": "a&b=c+d", "TAG2": "😀"}
    assert outcome(wc.query("101", request)) == (True, 200, "", [])
    assert outcome(wc.query(fucntion="102", request=None)) == (True, 200, "", [])

    first, second = server.seen
    assert first.method == "POST" and first.path == "/WS_GetJson"
    assert first.headers["content-type"] == "application/x-www-form-urlencoded"
    assert first.headers["accept-encoding"] == "gzip"
    raw = first.body.decode("ascii")
    fields = parse_qs(raw, keep_blank_values=True)
    assert list(fields) == ["data"]
    text = fields["data"][0]
    # The JSON text is pure ASCII, written by the interpreter's own rules, and
    # form-encoded exactly: blanks as '+', everything but -._~ escaped.
    envelope = json.loads(text)
    assert text == json.dumps(envelope)
    assert raw == "data=" + quote_plus(text, safe="")
    assert "\\u53f0\\u6307" in text and "\\ud83d\\ude00" in text
    assert list(envelope) == ["ROOT"] and list(envelope["ROOT"]) == ["HEAD", "BODY"]
    head = envelope["ROOT"]["HEAD"]
    assert list(head) == ["TIME", "FUNCTION", "SYSTEMCODE", "RETURECODE"]
    assert re.fullmatch(r"\d{9}", head["TIME"])
    assert (head["FUNCTION"], head["SYSTEMCODE"], head["RETURECODE"]) == ("101", "SYS", "")
    assert envelope["ROOT"]["BODY"] == request
    assert json.loads(parse_qs(second.body.decode())["data"][0])["ROOT"]["BODY"] is None


def test_query_time_is_local_hours_minutes_seconds_millis(server):
    def second_of_day():
        t = time.localtime()
        return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec

    wc = Webcaller(server.url, "/q")
    before = second_of_day()
    wc.query("101", {})
    after = second_of_day()
    stamp = json.loads(parse_qs(server.seen[0].body.decode())["data"][0])["ROOT"]["HEAD"]["TIME"]
    hh, mm, ss, ms = int(stamp[:2]), int(stamp[2:4]), int(stamp[4:6]), int(stamp[6:])
    assert 0 <= ms <= 999
    assert before <= hh * 3600 + mm * 60 + ss <= after or after < before  # (a midnight in between)


OTHER = object()  # the other-failure outcome

QUERY_REPLIES = [
    ("success", {"ROOT": {"HEAD": {"RETURNCODE": "0"}, "BODY": {"DATA": [{"A": 1}]}}}, (True, 200, "", [{"A": 1}])),
    ("failure with body", {"ROOT": {"HEAD": {"RETURNCODE": "1"}, "BODY": {"MSG": "x"}}},
     (False, 200, {"MSG": "x"}, None)),
    ("body is null", {"ROOT": {"HEAD": {"RETURNCODE": "1"}, "BODY": None}}, (False, 200, None, None)),
    ("mapped code", {"ROOT": {"HEAD": {"RETURNCODE": "881"}}}, (False, 200, "AS400 連線失敗", None)),
    ("unknown code", {"ROOT": {"HEAD": {"RETURNCODE": "12"}}}, (False, 200, "錯誤代碼12", None)),
    ("code with a blank", {"ROOT": {"HEAD": {"RETURNCODE": " 0"}}}, (False, 200, "錯誤代碼 0", None)),
    ("numeric code with body", {"ROOT": {"HEAD": {"RETURNCODE": 0}, "BODY": "b"}}, (False, 200, "b", None)),
    ("numeric code without body", {"ROOT": {"HEAD": {"RETURNCODE": 0}}}, OTHER),
    ("success without DATA", {"ROOT": {"HEAD": {"RETURNCODE": "0"}, "BODY": {}}}, OTHER),
    ("no ROOT", {"root": {}}, OTHER),
    ("ROOT is a list", {"ROOT": [1]}, OTHER),
    ("not an object", [1, 2], OTHER),
]


@pytest.mark.parametrize("name,doc,expected", QUERY_REPLIES, ids=[c[0] for c in QUERY_REPLIES])
def test_query_reads_the_reply(server, name, doc, expected):
    server.routes["/q"] = json_reply(doc)
    r = Webcaller(server.url, "/q").query("101", {})
    if expected is OTHER:
        assert_other_failure(r)
    else:
        assert outcome(r) == expected


def test_query_failures_of_the_reply_itself(server):
    server.routes["/html"] = lambda h: reply(h, 500, "<html>錯誤</html>", {"Content-Type": "text/html; charset=utf-8"})
    server.routes["/text"] = lambda h: reply(h, 200, "not json", {"Content-Type": "text/plain"})
    assert outcome(Webcaller(server.url, "/html").query("101", {})) == (False, 500, "<html>錯誤</html>", None)
    assert_other_failure(Webcaller(server.url, "/text").query("101", {}))
    assert_other_failure(Webcaller(server.url, "/q").query("101", {1, 2}))  # no JSON form
    assert len(server.seen) == 2  # a body that cannot be written is never sent


# ---- post and get ---------------------------------------------------------------

def test_post_sends_json_and_returns_the_reply(server):
    server.routes["/DOLMAR_webapi/login"] = json_reply({"名": "值"})
    wc = Webcaller(server.url + "/DOLMAR_webapi", "")
    r = wc.post("/login", {"userid": "甲", "n": [1, 2.5, None]})
    assert (r.ok, r.statuscode, r.errormessage) == (True, 200, "")
    assert r.data.status_code == 200
    assert json.loads(r.data.text) == {"名": "值"}
    assert r.data.content == json.dumps({"名": "值"}).encode()
    seen = server.seen[0]
    assert (seen.method, seen.path) == ("POST", "/DOLMAR_webapi/login")
    assert seen.headers["content-type"] == "application/json"
    assert seen.headers["accept-encoding"] == "gzip"
    assert seen.body == b'{"userid": "\\u7532", "n": [1, 2.5, null]}'


def test_post_empty_text_and_status_other_than_200(server):
    server.routes["/created"] = lambda h: reply(h, 201, "已建立", {"Content-Type": "text/plain; charset=utf-8"})
    r = Webcaller(server.url, "").post("/created", "")
    assert outcome(r) == (False, 201, "已建立", None)
    assert server.seen[0].body == b'""'
    assert server.seen[0].headers["content-type"] == "application/json"


def test_get_headers_and_params(server):
    server.routes["/Bar"] = json_reply([1])
    wc = Webcaller(server.url, "/Bar")
    assert wc.get("?a=1", token="tok").ok
    assert wc.get("", token="").ok
    assert wc.get("", token=None).ok
    assert wc.get("?a=1", params={"s": "TXF&x=1", "n": 2, "skip": None, "l": ["a b", "c"]}).ok
    assert wc.get("", {"q": "1"}).ok

    tok, empty, none, with_params, only_params = server.seen
    assert tok.path == "/Bar?a=1" and tok.method == "GET" and tok.body == b""
    assert tok.headers["x-api-key"] == "tok"
    assert tok.headers["content-type"] == "application/json"
    assert ("X-API-KEY", "") in empty.raw_headers
    assert "x-api-key" not in none.headers
    assert with_params.path == "/Bar?a=1&s=TXF%26x%3D1&n=2&l=a+b&l=c"
    assert only_params.path == "/Bar?q=1"
    assert with_params.headers["x-api-key"] == ""  # the default token is the empty text


def test_get_refuses_a_token_that_would_add_headers(server):
    r = Webcaller(server.url, "").get("/x", token="t\r\nX-Evil: 1")
    assert_other_failure(r)
    assert server.seen == []


def test_route_characters_a_url_cannot_carry_are_escaped(server):
    Webcaller(server.url, "/p").get("/a|b c/中?x=%41&y=%zz&z=1+2")
    assert server.seen[0].path == "/p/a%7Cb%20c/%E4%B8%AD?x=%41&y=%25zz&z=1+2"


def test_url_parts_are_joined_as_given(server):
    Webcaller(server.url + "/a/", "/p").post("/r", {})
    assert server.seen[0].path == "/a//p/r"


@pytest.mark.parametrize("content_type,body,text", [
    ("text/plain; charset=big5", "宏碁".encode("cp950"), "宏碁"),  # a Big5 server sends CP950
    ("text/plain; charset=BIG5", "台指".encode("big5"), "台指"),
    ("text/plain; charset=\"UTF-8\"", "台指".encode(), "台指"),
    ("application/json", "台指".encode(), "台指"),
    (None, "台指".encode(), "台指"),
    ("text/plain; charset=no-such-codec", b"ok\xff", "ok\ufffd"),
])
def test_reply_text_follows_the_charset(server, content_type, body, text):
    headers = {"Content-Type": content_type} if content_type else {}
    server.routes["/t"] = lambda h: reply(h, 200, body, headers)
    r = Webcaller(server.url, "").get("/t")
    assert r.data.text == text and r.data.content == body


def test_gzip_replies_are_undone(server):
    payload = json.dumps({"ROOT": {"HEAD": {"RETURNCODE": "0"}, "BODY": {"DATA": ["x" * 1000]}}}).encode()

    def zipped(h):
        assert "gzip" in h.headers.get("Accept-Encoding", "")
        reply(h, 200, gzip.compress(payload), {"Content-Type": "application/json", "Content-Encoding": "gzip"})

    server.routes["/z"] = zipped
    wc = Webcaller(server.url, "/z")
    assert wc.get("").data.content == payload
    assert wc.post("", {}).data.text == payload.decode()
    assert outcome(wc.query("101", {})) == (True, 200, "", ["x" * 1000])

    server.routes["/bad"] = lambda h: reply(h, 200, b"not gzip", {"Content-Encoding": "gzip"})
    assert_other_failure(Webcaller(server.url, "/bad").get(""))


# ---- connect_test -------------------------------------------------------------

def test_connect_test_probes_scheme_and_host(server, other_server):
    server.routes["/"] = lambda h: reply(h, 200)
    wc = Webcaller(server.url + "/a/b", "/WS_GetJson")
    assert outcome(wc.connect_test()) == (True, 200, "", None)
    seen = server.seen[0]
    assert (seen.method, seen.path) == ("HEAD", "/")
    assert "accept-encoding" not in seen.headers

    other_server.routes["/"] = lambda h: reply(h, 302, headers={"Location": "/elsewhere"})
    wc.change_url(other_server.url)
    assert wc.url == other_server.url
    assert outcome(wc.connect_test()) == (False, 302, "", None)
    assert [s.path for s in other_server.seen] == ["/"]  # the redirect is not followed


@pytest.mark.parametrize("url,kind", [("h:80", ValueError), ("http:/h", ValueError), (None, TypeError),
                                      ("http://127.0.0.1:1", ConnectionError)])
def test_connect_test_failures_carry_the_exception(url, kind):
    r = Webcaller(url, "").connect_test()
    assert (r.ok, r.statuscode, r.data) == (False, "", None)
    assert isinstance(r.errormessage, kind) and str(r.errormessage)


# ---- failures and time-outs --------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda wc: wc.post("", {}), lambda wc: wc.get(""), lambda wc: wc.query("101", {})])
@pytest.mark.parametrize("url,path", [
    ("http://127.0.0.1:1", ""),  # refused
    (None, ""), ("http://127.0.0.1:1", None),  # not text
    ("127.0.0.1:1", ""), ("ftp://127.0.0.1:1", ""),  # no usable scheme
])
def test_other_failures(call, url, path):
    assert_other_failure(call(Webcaller(url, path)))


def test_bad_timeout_values_fail_the_call(server):
    for timeout in (0, -1, "5", float("nan")):
        assert_other_failure(Webcaller(server.url, "", timeout=timeout).get(""))
    assert server.seen == []
    assert Webcaller(server.url, "", timeout=None).get("").ok


def test_time_outs(server, silent_listener):
    release = threading.Event()

    def hang(h):
        release.wait(30)
        reply(h, 200)

    server.routes["/hang"] = hang
    quiet = f"http://127.0.0.1:{silent_listener}"
    hanging = Webcaller(server.url, "/hang", timeout=0.2)
    calls = [
        hanging.get,  # no reply
        Webcaller(quiet, "", timeout=0.2).post,  # connected, request never read
        Webcaller(quiet.replace("http", "https"), "", timeout=0.2).post,  # TLS handshake never answered
    ]
    try:
        for call in calls:
            started = time.monotonic()
            assert outcome(call("", {})) == (False, "", "Timeout", None)
            assert time.monotonic() - started < 10  # far below the 30 s of the hanging reply
    finally:
        release.set()
    assert hanging.get("/after").ok  # the abandoned exchange leaves the client usable
    assert outcome(Webcaller(quiet, "", timeout=0.2).connect_test()) == (False, "", "Timeout", None)
    assert outcome(Webcaller(quiet, "", timeout=0.2).query("1", {})) == (False, "", "Timeout", None)


def test_time_out_bounds_each_wait_not_the_whole_exchange(server):
    def drip(h):
        h.send_response(200)
        h.send_header("Content-Length", "10")
        h.end_headers()
        for b in b"abcdefghij":
            time.sleep(0.1)
            h.wfile.write(bytes([b]))
            h.wfile.flush()

    server.routes["/drip"] = drip
    # each wait far shorter than the whole exchange, and far longer than a gap
    r = Webcaller(server.url, "/drip", timeout=0.6).get("")
    assert r.ok and r.data.content == b"abcdefghij"


def test_ctrl_c_interrupts_a_waiting_call(server):
    release = threading.Event()
    server.routes["/hang"] = lambda h: (release.wait(30), reply(h, 200))
    # Ctrl-C as an interactive session has it: a test run started in the
    # background (nohup, a CI agent's job) inherits SIGINT ignored.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            Webcaller(server.url, "/hang", timeout=20).get("")
    finally:
        timer.cancel()
        release.set()
        signal.signal(signal.SIGINT, previous)
    assert time.monotonic() - started < 10  # far below the 30 s of the reply


# ---- redirects ----------------------------------------------------------------

def test_same_origin_redirects_are_followed(server):
    server.routes["/old"] = lambda h: reply(h, 302, headers={"Location": "/new?x=1"})
    server.routes["/keep"] = lambda h: reply(h, 307, headers={"Location": "/new"})
    server.routes["/new"] = json_reply({"ok": 1})
    wc = Webcaller(server.url, "")
    assert wc.post("/old", {"a": 1}).ok
    assert wc.get("/keep", token="tok").ok
    assert wc.post("/keep", {"b": 2}).ok
    moved, moved_to, kept, kept_to, posted, posted_to = server.seen
    # 302 turns the POST into a GET without its body; 307 keeps method, body and headers.
    assert (moved_to.method, moved_to.path, moved_to.body) == ("GET", "/new?x=1", b"")
    assert "content-type" not in moved_to.headers
    assert (kept_to.method, kept_to.headers["x-api-key"]) == ("GET", "tok")
    assert (posted_to.method, posted_to.body) == ("POST", b'{"b": 2}')


def test_redirects_to_another_origin_are_not_followed(server, other_server, tls_server, ca_bundle):
    server.routes["/away"] = lambda h: reply(h, 302, headers={"Location": other_server.url + "/steal"})
    server.routes["/keep"] = lambda h: reply(h, 307, headers={"Location": other_server.url + "/steal"})
    tls_server.routes["/down"] = lambda h: reply(h, 301, headers={"Location": other_server.url + "/plain"})
    tls_server.routes["/down-same-port"] = lambda h: reply(
        h, 307, headers={"Location": tls_server.url.replace("https", "http") + "/plain"})
    results = [
        Webcaller(server.url, "").get("/away", token="secret"),
        Webcaller(server.url, "").post("/keep", {"pw": "secret"}),
        Webcaller(tls_server.url, "").get("/down", token="secret"),
        Webcaller(tls_server.url, "").get("/down-same-port", token="secret"),
    ]
    for r in results:
        assert_other_failure(r)
        assert "redirect" in r.errormessage.lower()
    assert other_server.seen == []


def test_redirect_loops_end(server):
    server.routes["/loop"] = lambda h: reply(h, 302, headers={"Location": "/loop"})
    assert_other_failure(Webcaller(server.url, "").get("/loop"))


def test_redirect_targets_that_are_not_utf8_fail_as_results(server):
    server.routes["/away"] = lambda h: reply(h, 302, headers={"Location": "http://h\xff\xfe.example/x"})
    server.routes["/here"] = lambda h: reply(h, 302, headers={"Location": "/new\xff?q=\xfe"})
    wc = Webcaller(server.url, "")
    for call in (lambda: wc.get("/away"), lambda: wc.post("/away", {})):
        r = call()
        assert_other_failure(r)
        assert "\ufffd" in r.errormessage
    # The same origin: the target is escaped and followed.
    r = wc.get("/here")
    assert r.ok and r.data.url.lower().endswith("/new%ff?q=%fe")


def raw_http_server(answers):
    """A keep-alive HTTP server on a raw socket: the n-th request on any
    connection gets answers[min(n, len(answers) - 1)] as its bytes."""
    listener = socket.create_server(("127.0.0.1", 0))
    count = [0]

    def serve(conn):
        with conn:
            data = b""
            while True:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                head, _, data = data.partition(b"\r\n\r\n")
                length = re.search(rb"(?i)content-length:\s*(\d+)", head)
                if length:
                    while len(data) < int(length[1]):
                        data += conn.recv(65536)
                    data = data[int(length[1]):]
                n = min(count[0], len(answers) - 1)
                count[0] += 1
                try:
                    conn.sendall(answers[n])
                except OSError:
                    return

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener


def test_a_folded_first_header_line_after_an_earlier_exchange_fails_cleanly():
    good = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
    folded = b"HTTP/1.1 200 OK\r\n X-Folded: yes\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
    listener = raw_http_server([good, folded])
    try:
        wc = Webcaller(f"http://127.0.0.1:{listener.getsockname()[1]}", "", timeout=5)
        assert wc.get("/first").ok
        for _ in range(20):
            assert_other_failure(wc.get("/again"))
            assert_other_failure(wc.post("/again", {}))
    finally:
        listener.close()


def test_a_garbled_status_line_fails_the_call():
    # libcurl reads this status line as status -1.
    answer = (b"HTTP/222222222222222222221.1 302\xff\xffunhd\r\nLoca`ion: /\xffI\xff\xff\xff\xffIIII)IIIL/t%n:"
              b" /\xff!\xff\xff\x0e\xff\n\r\n")
    listener = socket.create_server(("127.0.0.1", 0))

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                conn.recv(65536)
                conn.sendall(answer)

    threading.Thread(target=serve, daemon=True).start()
    try:
        wc = Webcaller(f"http://127.0.0.1:{listener.getsockname()[1]}", "", timeout=5)
        for r in (wc.get("/x"), wc.post("/x", {}), wc.query("101", {})):
            assert_other_failure(r)
            assert "status line" in r.errormessage
    finally:
        listener.close()


# ---- connections ----------------------------------------------------------------

def test_one_connection_serves_repeated_calls(server):
    server.routes["/q"] = json_reply({"ROOT": {"HEAD": {"RETURNCODE": "0"}, "BODY": {"DATA": 1}}})
    wc = Webcaller(server.url, "/q")
    for _ in range(3):
        assert wc.query("101", {}).ok
        assert wc.post("", {}).ok
        assert wc.get("").ok
    assert len(server.seen) == 9
    assert len(server.connections()) == 1


def test_calls_from_several_threads_run_at_once(server):
    both_in = threading.Barrier(2, timeout=3)

    def meet(h):
        try:
            both_in.wait()
            reply(h, 200)
        except threading.BrokenBarrierError:
            reply(h, 503)

    server.routes["/meet"] = meet
    wc = Webcaller(server.url, "/meet", timeout=5)
    results = []
    threads = [threading.Thread(target=lambda: results.append(wc.get(""))) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [r.statuscode for r in results] == [200, 200]
    assert wc.get("/after").ok  # the kept connection still serves


# ---- HTTPS --------------------------------------------------------------------

def test_https_trusts_the_ca_bundle_setting(tls_server, ca_bundle):
    tls_server.routes["/"] = lambda h: reply(h, 200)
    wc = Webcaller(tls_server.url + "/x", "")
    assert wc.get("/y").ok
    assert wc.connect_test().ok
    assert len(tls_server.connections()) == 1


def test_https_refuses_an_untrusted_certificate(tls_server):
    r = Webcaller(tls_server.url, "").get("/y")
    assert_other_failure(r)
    assert "certificate" in r.errormessage.lower()
    assert isinstance(Webcaller(tls_server.url, "").connect_test().errormessage, ConnectionError)
    assert tls_server.seen == []


def test_https_refuses_a_certificate_for_another_host(ca, ca_bundle):
    with tls_server_for(ca, "other.example") as srv:
        assert_other_failure(Webcaller(srv.url, "").get("/"))
        assert srv.seen == []


def test_ca_bundle_setting_adds_to_the_base_bundle(tmp_path, monkeypatch):
    trustme = pytest.importorskip("trustme")
    base, extra = trustme.CA(), trustme.CA()
    for name, authority in (("base.pem", base), ("extra.pem", extra)):
        authority.cert_pem.write_to_path(str(tmp_path / name))
    monkeypatch.setenv("CURL_CA_BUNDLE", str(tmp_path / "base.pem"))  # stands in for the system's
    with tls_server_for(base) as by_base, tls_server_for(extra) as by_extra:
        assert Webcaller(by_base.url, "").get("/").ok
        assert_other_failure(Webcaller(by_extra.url, "").get("/"))
        monkeypatch.setenv("VARNEX_CA_BUNDLE", str(tmp_path / "extra.pem"))
        assert Webcaller(by_base.url, "").get("/").ok
        assert Webcaller(by_extra.url, "").get("/").ok


def test_unreadable_ca_bundle_fails_clearly(tls_server, monkeypatch, tmp_path):
    monkeypatch.setenv("VARNEX_CA_BUNDLE", str(tmp_path / "missing.pem"))
    r = Webcaller(tls_server.url, "").get("/")
    assert_other_failure(r)
    assert "VARNEX_CA_BUNDLE" in r.errormessage
