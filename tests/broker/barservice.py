"""The broker's chart-bar services: GET "/Bar" (domestic products) and
"/Bar_fmarket" (foreign contracts) with the query keys interval, fdate,
ftime, date, time, productkind, productid and count, and the session token in
the "X-API-KEY" header. A foreign product id is the contract's exchange,
symbol, month, side and strike joined by "|" (the strike empty for futures).

`BarService` holds the logic of one route (`BarService(route=FMARKET_ROUTE)`
for the foreign one) and can be mounted on the web API (`mount(webapi)`: its
route beside the API's own), or served alone on a loopback port
(`BarServer`). Answers are JSON objects: {"success": true,
"data": [bars]} or {"success": false, "message": reason}; a missing or wrong
key is a 401 reply.

Written from the protocol alone; nothing here imports varnex.
"""
from __future__ import annotations

import datetime as dt
import http.server
import json
import threading
import urllib.parse
from dataclasses import dataclass, field
from typing import Any

ROUTE = "/Bar"
FMARKET_ROUTE = "/Bar_fmarket"
KEYS = ("interval", "fdate", "ftime", "date", "time", "productkind", "productid", "count")
TAIPEI = dt.timezone(dt.timedelta(hours=8))


@dataclass
class BarReply:
    """An answer in the shape the web API's dispatcher sends."""
    status: int = 200
    body: Any = ""
    content_type: str | None = None
    delay: float = 0.0
    headers: dict[str, str] = field(default_factory=dict)


@dataclass
class BarRequest:
    raw_query: str
    query: dict[str, list[str]]
    api_key: str | None


def sample_bars(productid: str, productkind: str, interval: str, start: int, end: int, limit: int) -> list[dict]:
    """Bars from `start` to `end` (epoch seconds): one a day for "D", one a minute
    otherwise; dates and times in Taipei time."""
    step = 86400 if interval == "D" else 60
    bars = []
    t = start - start % step
    price = 22000.0
    while t <= end and len(bars) < max(limit, 1):
        when = dt.datetime.fromtimestamp(t, TAIPEI)
        bars.append({"productId": productid, "productkind": productkind, "date": when.strftime("%Y%m%d"),
                     "time": when.strftime("%H%M%S"), "open": price, "high": price + 12.5,
                     "low": price - 7.0, "close": price + 3.0, "volume": 100 + len(bars)})
        price += 3.0
        t += step
    return bars


class BarService:
    """One chart-bar route ("/Bar" unless `route` says otherwise). `token` is
    the key a request must carry. `bars` maps a
    product id to the bars to answer (else sample bars are made); `products`
    lists the ids the service knows (all when None). `reply` forces the next
    answers (a BarReply) until cleared."""

    def __init__(self, token: str = "test-token", route: str = ROUTE):
        self.token = token
        self.route = route
        self.bars: dict[str, list[dict]] = {}
        self.products: set[str] | None = None
        self.reply: BarReply | None = None
        self.requests: list[BarRequest] = []
        self._lock = threading.Lock()

    def mount(self, webapi) -> None:
        """Adds the route to a web API that serves `add_route(method, route, handler)`."""
        webapi.add_route("GET", self.route, lambda req: self.answer(req.raw_query, req.headers))

    def answer(self, raw_query: str, headers: dict[str, str]) -> BarReply:
        key = next((v for k, v in headers.items() if k.lower() == "x-api-key"), None)
        query = urllib.parse.parse_qs(raw_query, keep_blank_values=True, strict_parsing=False)
        with self._lock:
            self.requests.append(BarRequest(raw_query, query, key))
        if self.reply is not None:
            return self.reply
        if key != self.token:
            return BarReply(401, "API key missing or wrong")
        values = {}
        for k in KEYS:
            got = query.get(k)
            if got is None or len(got) != 1:
                return BarReply(body={"success": False, "message": f"query key {k} missing or repeated"})
            values[k] = got[0]
        try:
            start, end, count = int(values["ftime"]), int(values["time"]), int(values["count"])
        except ValueError:
            return BarReply(body={"success": False, "message": "ftime, time and count must be whole numbers"})
        pid = values["productid"]
        if self.products is not None and pid not in self.products:
            return BarReply(body={"success": False, "message": "查無商品資料"})
        if self.route == FMARKET_ROUTE and len(pid.split("|")) != 5:
            return BarReply(body={"success": False, "message": "商品代碼格式錯誤"})
        if pid in self.bars:
            data = self.bars[pid]
        else:
            data = sample_bars(pid, values["productkind"], values["interval"], start, end, count)
        return BarReply(body={"success": True, "message": "", "data": data})


class BarServer:
    """A BarService alone on a loopback HTTP port; `url` is the base address
    (the service answers at url + its route)."""

    def __init__(self, service: BarService | None = None, host: str = "127.0.0.1"):
        self.service = service or BarService()
        svc = self.service

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                if parsed.path != svc.route:
                    reply = BarReply(404, "not found")
                else:
                    reply = svc.answer(parsed.query, dict(self.headers.items()))
                if reply.delay:
                    threading.Event().wait(reply.delay)
                body = reply.body
                if isinstance(body, bytes):
                    data, ctype = body, reply.content_type or "application/octet-stream"
                elif isinstance(body, str):
                    data, ctype = body.encode("utf-8"), reply.content_type or "text/plain; charset=utf-8"
                else:
                    data, ctype = json.dumps(body, ensure_ascii=False).encode(), "application/json; charset=utf-8"
                try:
                    self.send_response(reply.status)
                    self.send_header("Content-Type", ctype)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except OSError:
                    pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self._httpd = Server((host, 0), Handler)
        self.url = f"http://{host}:{self._httpd.server_address[1]}"
        self._thread: threading.Thread | None = None

    def start(self) -> "BarServer":
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.02},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._thread:
            self._httpd.shutdown()
            self._thread.join(5)
        self._httpd.server_close()

    def __enter__(self) -> "BarServer":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
