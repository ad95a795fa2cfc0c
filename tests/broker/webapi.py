"""The broker's web API, as a local server for tests and the demo.

Every route lives under "/DOLMAR_webapi" of the server's base URL and is a
POST with a JSON body, as the broker's own web API serves them: "/login",
"/VA" (certificate check), "/J62", "/tickerrecord", "/exchange" (catalogues),
"/J61MF", "/J61M", "/tickerseries" (contracts), "/Q01" (product
information), and the domestic order and fill histories "/DOrderReply" and
"/DMatchReply" (rows of the domestic order server set as `order_server`), and the
foreign ones "/FOrderReply" and "/FMatchReply" (rows of `abroad_order_server`). A HEAD request on any path answers 200 (the account clients'
connect test). Further routes are added with `add_route`.

The server keeps every request it receives (`requests`) and lets a test force
the answer of any route (`set_reply`): a status, a body, a delay.

Written independently of the library: nothing here imports varnex.
"""
from __future__ import annotations

import base64
import binascii
import copy
import gzip
import http.server
import json
import os
import socket
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import Any, Callable

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

API = "/DOLMAR_webapi"

# ---------------------------------------------------------------- sample data

HOMELINES = [
    {"kind_id": "TXF", "name": "臺股期貨", "stock_id": "", "subtype": "I", "contract_size": "200",
     "strike_price_decimal_locator": "0"},
    {"kind_id": "MXF", "name": "小型臺指", "stock_id": "", "subtype": "I", "contract_size": "50",
     "strike_price_decimal_locator": "0"},
    {"kind_id": "TXO", "name": "臺指選擇權", "stock_id": "", "subtype": "I", "contract_size": "50",
     "strike_price_decimal_locator": "0"},
    {"kind_id": "GTO", "name": "櫃買選擇權", "stock_id": "", "subtype": "I", "contract_size": "50",
     "strike_price_decimal_locator": "1"},
    {"kind_id": "CDF", "name": "台積電期貨", "stock_id": "2330", "subtype": "S", "contract_size": "2000",
     "strike_price_decimal_locator": "0"},
]

ABROADLINES = [
    {"exchange": "CME", "symbol": "ES", "type": "F", "name": "E-mini S&P 500", "shortname": "小SP",
     "country": "US", "currency": "USD"},
    {"exchange": "CME", "symbol": "NQ", "type": "F", "name": "E-mini Nasdaq-100", "shortname": "小那斯達克",
     "country": "US", "currency": "USD"},
    {"exchange": "SGX", "symbol": "CN", "type": "F", "name": "FTSE China A50", "shortname": "A50",
     "country": "SG", "currency": "USD"},
]

EXCHANGES = [
    {"exchange": "CME", "name": "芝加哥商業交易所", "country": "US", "currency": "USD"},
    {"exchange": "SGX", "name": "新加坡交易所", "country": "SG", "currency": "USD"},
    {"exchange": "EUREX", "name": "歐洲期貨交易所", "country": "DE", "currency": "EUR"},
]

HOMESERIES = {
    ("F", "TXF"): [
        {"prod_id": "TXF", "month": "202607", "cp": None, "stikeprice": "0", "maxprice": "25000",
         "minprice": "20000", "premium": "22500", "divdate": ""},
        {"prod_id": "TXF", "month": "202608", "cp": None, "stikeprice": "0", "maxprice": "25100",
         "minprice": "20100", "premium": "22600", "divdate": ""},
    ],
    ("O", "TXO"): [
        {"prod_id": "TXO", "month": "202607", "cp": "C", "stikeprice": "22000", "maxprice": "3000",
         "minprice": "0.1", "premium": "600", "divdate": ""},
        {"prod_id": "TXO", "month": "202607", "cp": "P", "stikeprice": "22000", "maxprice": "3000",
         "minprice": "0.1", "premium": "150", "divdate": ""},
    ],
}

ABROADSERIES = {
    ("CME", "ES", "F"): [
        {"exchange": "CME", "symbol": "ES", "type": "F", "monthyear": "202609", "strikeprice": "0", "cp": "",
         "lasttradedate": "20260918", "firsttradedate": "20250620", "deliverydate": "20260918"},
        {"exchange": "CME", "symbol": "ES", "type": "F", "monthyear": "202612", "strikeprice": "0", "cp": "",
         "lasttradedate": "20261218", "firsttradedate": "20250919", "deliverydate": "20261218"},
    ],
}

PRODUCT_INFO = {
    "TXF": [{"product_type": "1", "product_code": "TXF", "contract_type": "I", "contract_size": "200",
             "order_decimal_places": "0", "name": "臺股期貨", "stock_code": "", "initial_margin": "184000",
             "currency": "TWD", "maintenance_margin": "141000", "tickvalue": 1}],
    "TXO": [{"product_type": "2", "product_code": "TXO", "contract_type": "I", "contract_size": "50",
             "order_decimal_places": "1", "name": "臺指選擇權", "stock_code": "", "initial_margin": "",
             "currency": "TWD", "maintenance_margin": ""}],
}


ORDER_HISTORY_KEYS = ("investorNo", "maxcount", "networkid_st", "networkid_ed", "begin_order_time",
                      "end_order_time", "workingorder")
MATCH_HISTORY_KEYS = ("investorNo", "maxcount", "networkid_st", "networkid_ed", "beginMatchTime", "endMatchTime")


def aes_key_material(key_text: str) -> tuple[bytes, bytes]:
    raw = key_text.encode("utf-8")
    return raw.ljust(32, b"0"), raw.ljust(16, b"0")


def aes_decrypt_hex(hex_text: str, key_text: str) -> str:
    key, iv = aes_key_material(key_text)
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = dec.update(bytes.fromhex(hex_text)) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return (unpadder.update(padded) + unpadder.finalize()).decode("utf-8")


# ---------------------------------------------------------------- model

@dataclass
class Request:
    method: str
    path: str              # path below the server root, "/DOLMAR_webapi/..." included
    route: str             # path below "/DOLMAR_webapi" ("" for other paths)
    query: dict[str, list[str]]
    raw_query: str
    headers: dict[str, str]
    body: bytes

    @property
    def text(self) -> str:
        return self.body.decode("utf-8")

    def json(self) -> Any:
        return json.loads(self.body.decode("utf-8"))

    def arg(self, name: str, default: str | None = None) -> str | None:
        values = self.query.get(name)
        return values[0] if values else default


@dataclass
class Reply:
    status: int = 200
    body: Any = ""                 # bytes, text, or any JSON value
    content_type: str | None = None
    delay: float = 0.0
    headers: dict[str, str] = field(default_factory=dict)


@dataclass
class User:
    userid: str
    password: str
    signid: str
    reply: dict[str, Any] = field(default_factory=dict)  # overrides of the login reply


Handler = Callable[[Request], Reply]


class WebApi:
    """The broker's web API on a loopback port chosen at run time.

    `tls=True` serves https with a certificate of a test CA (trustme); the CA's
    PEM file is `ca_pem_path`. `aes_key` and `sign_suffix` are the values the
    deployment shares with the library (identity encryption, login signing).
    `pki` (a TestPKI) is the CA that customer certificates must chain to.
    """

    def __init__(self, *, tls: bool = False, aes_key: str = "", sign_suffix: str = "", pki=None,
                 host: str = "127.0.0.1", gzip_replies: bool = False):
        self.aes_key = aes_key
        self.sign_suffix = sign_suffix
        self.pki = pki
        self.gzip_replies = gzip_replies
        self.users: dict[str, User] = {}
        self.requests: list[Request] = []
        self.replies: dict[str, Reply] = {}
        self.routes: dict[tuple[str, str], Handler] = {}
        self.homelines = copy.deepcopy(HOMELINES)
        self.abroadlines = copy.deepcopy(ABROADLINES)
        self.exchanges = copy.deepcopy(EXCHANGES)
        self.homeseries = copy.deepcopy(HOMESERIES)
        self.abroadseries = copy.deepcopy(ABROADSERIES)
        self.product_info = copy.deepcopy(PRODUCT_INFO)
        self.reply_defaults: dict[str, Any] = {}
        self.order_server = None  # the domestic order server whose orders the history routes show
        self.abroad_order_server = None  # the same for the foreign histories
        self._lock = threading.Lock()
        self._register_builtin_routes()

        api = self

        class _Handler(_RequestHandler):
            server_api = api

        self._httpd = _Server((host, 0), _Handler)
        self.ca = None
        self.ca_pem_path = None
        self.scheme = "http"
        if tls:
            import tempfile

            import trustme
            self.ca = trustme.CA()
            server_cert = self.ca.issue_cert(host, "localhost")
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            server_cert.configure_cert(ctx)
            self._httpd.socket = ctx.wrap_socket(self._httpd.socket, server_side=True)
            fd, self.ca_pem_path = tempfile.mkstemp(prefix="varnex-webapi-ca-", suffix=".pem")
            os.close(fd)
            self.ca.cert_pem.write_to_path(self.ca_pem_path)
            self.scheme = "https"
        self.host = host
        self.port = self._httpd.server_address[1]
        self._thread: threading.Thread | None = None

    # ------------------------------------------------------------ life cycle

    @property
    def url(self) -> str:
        """The login URL (the web API lives below it at "/DOLMAR_webapi")."""
        return f"{self.scheme}://{self.host}:{self.port}"

    def start(self) -> "WebApi":
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.02},
                                        name="webapi", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        if self._thread:
            self._httpd.shutdown()
        self._httpd.server_close()
        if self._thread:
            self._thread.join(5)
        if self.ca_pem_path and os.path.exists(self.ca_pem_path):
            os.unlink(self.ca_pem_path)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ------------------------------------------------------------ set-up

    def add_user(self, userid: str, password: str, signid: str | None = None, **reply: Any) -> User:
        """A customer; `reply` overrides keys of the login reply for this user."""
        user = User(userid, password, signid if signid is not None else userid, dict(reply))
        self.users[userid] = user
        return user

    def add_route(self, method: str, route: str, handler: Handler) -> None:
        """Serves `method` on `route` (a path below "/DOLMAR_webapi", or any absolute
        path that does not start with it) through handler(request) -> Reply."""
        self.routes[(method.upper(), route)] = handler

    def set_reply(self, route: str, status: int = 200, body: Any = "", *, delay: float = 0.0,
                  content_type: str | None = None) -> None:
        """Forces the answer of `route` until `clear_reply`."""
        self.replies[route] = Reply(status, body, content_type, delay)

    def clear_reply(self, route: str | None = None) -> None:
        if route is None:
            self.replies.clear()
        else:
            self.replies.pop(route, None)

    def requests_to(self, route: str) -> list[Request]:
        with self._lock:
            return [r for r in self.requests if r.route == route or r.path == route]

    def clear_requests(self) -> None:
        with self._lock:
            self.requests.clear()

    # ------------------------------------------------------------ login reply

    def login_reply(self, user: User) -> dict[str, Any]:
        """Every key the library reads from a login reply, for `user`."""
        reply: dict[str, Any] = {
            "userid": user.userid,
            "checkmode": "0",
            "signid": user.signid,
            "auth_homeledger": True,
            "auth_abroadledger": True,
            "auth_homefeed": True,
            "auth_abroadfeed": True,
            "auth_equityfeed": True,
            "auth_homedeal": True,
            "auth_abroaddeal": True,
            "homedeal_limit_counts": 10,
            "abroaddeal_limit_counts": 10,
            "homeledger_limit_counts": 30,
            "abroadledger_limit_counts": 30,
            "hoemfeed_max_reg_counts": 50,
            "abraodfeed_max_reg_counts": 50,
            "accounts": [
                {"company": "F001000", "actno": "1234567", "signid": user.signid, "alloworder": True,
                 "groupno": "G1"},
                {"company": "F001000", "actno": "7654321", "signid": user.signid, "alloworder": False,
                 "groupno": "G2"},
            ],
            "homeledger_server_list": [{"name": "ledger1", "ip": self.url, "port": self.port}],
            "abroadledger_server_list": [{"name": "ledger1", "ip": self.url, "port": self.port}],
            "homedeal_server_list": [],
            "abroaddeal_server_list": [],
            "hoemfeed_server_list": [],
            "abraodfeed_server_list": [],
            "homeledger_default_serverip": self.url,
            "homeledger_default_serverport": self.port,
            "abroadledger_default_serverip": self.url,
            "abroadledger_default_serverport": self.port,
            "homefeed_default_serverip": None,
            "homefeed_default_serverport": 0,
            "abroadfeed_default_serverip": None,
            "abroadfeed_default_serverport": 0,
            "equityfeed_default_serverip": None,
            "equityfeed_default_serverport": 0,
            "homedeal_default_serverip": None,
            "homedeal_default_serverport": 0,
            "abroaddeal_default_serverip": None,
            "abroaddeal_default_serverport": 0,
            "api_intervalseconds": 10,
            "api_currenversion": "0.0.1",
            "test_mode": False,
            "technical_analysis_ip": self.url,
            "technical_analysis_token": "test-token",
        }
        reply.update(self.reply_defaults)
        reply.update(user.reply)
        return reply

    # ------------------------------------------------------------ routes

    def _register_builtin_routes(self) -> None:
        self.add_route("POST", "/login", self._login)
        self.add_route("POST", "/VA", self._va)
        self.add_route("POST", "/J62", lambda r: Reply(body=self.homelines))
        self.add_route("POST", "/tickerrecord", lambda r: Reply(body=self.abroadlines))
        self.add_route("POST", "/exchange", lambda r: Reply(body=self.exchanges))
        self.add_route("POST", "/J61MF", lambda r: Reply(body=self.homeseries.get(("F", r.arg("kind_id")), [])))
        self.add_route("POST", "/J61M", lambda r: Reply(body=self.homeseries.get(("O", r.arg("kind_id")), [])))
        self.add_route("POST", "/tickerseries", lambda r: Reply(body=self.abroadseries.get(
            (r.arg("exchange"), r.arg("symbol"), r.arg("type")), [])))
        self.add_route("POST", "/Q01", self._q01)
        self.add_route("POST", "/DOrderReply", lambda r: self._history(r, ORDER_HISTORY_KEYS))
        self.add_route("POST", "/DMatchReply", lambda r: self._history(r, MATCH_HISTORY_KEYS))
        self.add_route("POST", "/FOrderReply",
                       lambda r: self._history(r, ORDER_HISTORY_KEYS, foreign=True))
        self.add_route("POST", "/FMatchReply",
                       lambda r: self._history(r, MATCH_HISTORY_KEYS, foreign=True))

    def _login(self, req: Request) -> Reply:
        try:
            body = req.json()
            userid, encoded = body["Userid"], body["Password"]
            password = base64.b64decode(encoded, validate=True).decode("utf-8")
        except (ValueError, KeyError, TypeError, binascii.Error):
            return Reply(400, "登入資料格式錯誤")
        user = self.users.get(userid)
        if user is None:
            return Reply(401, "查無此使用者,請重新輸入!")
        if password != user.password:
            return Reply(401, "密碼錯誤,請重新輸入!")
        return Reply(body=self.login_reply(user))

    def _va(self, req: Request) -> Reply:
        """Checks a login signature: the identity, the signed text, and the PKCS#7
        signature itself (openssl, against the test CA)."""
        try:
            body = req.json()
            ori_data = urllib.parse.unquote(body["ori_data"], errors="strict")
            sign_data = urllib.parse.unquote(body["sign_data"], errors="strict")
            idno = body["idno"]
        except (ValueError, KeyError, TypeError):
            return Reply(400, "驗章資料格式錯誤")
        try:
            signid = aes_decrypt_hex(idno, self.aes_key)
        except (ValueError, UnicodeDecodeError):
            return Reply(400, "身分資料解密失敗")
        if not any(u.signid == signid for u in self.users.values()):
            return Reply(400, "查無此身分")
        if ori_data != signid + self.sign_suffix:
            return Reply(400, "簽章內容不符")
        if self.pki is None:
            return Reply(500, "未設定憑證中心")
        try:
            der = base64.b64decode(sign_data, validate=True)
            content, signer = self.pki.verify_pkcs7(der)
        except (ValueError, binascii.Error) as e:
            return Reply(400, f"驗章失敗 {e}")
        if content != ori_data.encode("utf-8"):
            return Reply(400, "簽章內容不符")
        from cryptography.x509.oid import NameOID
        cns = [a.value for a in signer.subject.get_attributes_for_oid(NameOID.COMMON_NAME)]
        if cns != [f"TW{signid}1"]:
            return Reply(400, "憑證與身分不符")
        return Reply(body={"result": "OK"})

    def _q01(self, req: Request) -> Reply:
        try:
            product = req.json()["product"]
        except (ValueError, KeyError, TypeError):
            return Reply(400, "格式錯誤")
        return Reply(body=self.product_info.get(product, []))

    def _history(self, req: Request, keys: tuple, foreign: bool = False) -> Reply:
        """The order or fill history of one account from `order_server` (or
        `abroad_order_server`): every query key must be present; the body is the
        JSON text of an empty string."""
        missing = [k for k in keys if req.arg(k) is None]
        if missing:
            return Reply(400, f"缺少參數 {','.join(missing)}")
        if req.body != b'""':
            return Reply(400, "本文格式錯誤")
        try:
            maxcount = int(req.arg("maxcount"))
        except ValueError:
            return Reply(400, "maxcount 格式錯誤")
        server = self.abroad_order_server if foreign else self.order_server
        actno = req.arg("investorNo")
        if server is None:
            rows = []
        elif keys is MATCH_HISTORY_KEYS:
            rows = server.match_rows(actno)
        elif req.arg("workingorder") == "Y":
            rows = server.working_rows(actno)
        else:
            rows = server.order_rows(actno)
        first, last = req.arg("networkid_st"), req.arg("networkid_ed")
        rows = [r for r in rows if (not first or r["networkid"] >= first) and (not last or r["networkid"] <= last)]
        if maxcount > 0:
            rows = rows[:maxcount]
        return Reply(body=rows)

    # ------------------------------------------------------------ dispatch

    def _dispatch(self, req: Request) -> Reply:
        with self._lock:
            self.requests.append(req)
        forced = self.replies.get(req.route) or self.replies.get(req.path)
        if forced is not None:
            return forced
        handler = self.routes.get((req.method, req.route)) or self.routes.get((req.method, req.path))
        if handler is None:
            if req.method == "HEAD":
                return Reply(200, b"")
            return Reply(404, "not found")
        return handler(req)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):  # quiet: clients may hang up early
        pass


class _RequestHandler(http.server.BaseHTTPRequestHandler):
    server_api: WebApi
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # headers and body go out at once, without a delayed-ACK stall

    def log_message(self, format, *args):  # noqa: A002 - quiet
        pass

    def _handle(self, method: str) -> None:
        api = self.server_api
        # The request target as sent (the server itself folds a leading "//").
        words = self.requestline.split()
        target = words[1] if len(words) >= 2 else self.path
        path, _, query = target.partition("?")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        # A login URL that ends with a slash gives "//DOLMAR_webapi": served all the same.
        below = "/" + path.lstrip("/")
        route = below[len(API):] if below.startswith(API + "/") else ""
        req = Request(method, path, route, urllib.parse.parse_qs(query, keep_blank_values=True),
                      query, {k: v for k, v in self.headers.items()}, body)
        try:
            reply = api._dispatch(req)
        except Exception as e:  # a fault of the fake itself: answer 500 with its text
            reply = Reply(500, f"webapi fault: {type(e).__name__}: {e}")
        if reply.delay:
            time.sleep(reply.delay)
        payload = reply.body
        ctype = reply.content_type
        if isinstance(payload, bytes):
            data = payload
            ctype = ctype or "application/octet-stream"
        elif isinstance(payload, str) and reply.status != 200:
            data = payload.encode("utf-8")
            ctype = ctype or "text/plain; charset=utf-8"
        elif isinstance(payload, str) and ctype:
            data = payload.encode("utf-8")
        else:
            data = json.dumps(payload, ensure_ascii=False).encode("utf-8")
            ctype = ctype or "application/json; charset=utf-8"
        headers = dict(reply.headers)
        if api.gzip_replies and data and "gzip" in (self.headers.get("Accept-Encoding") or ""):
            data = gzip.compress(data)
            headers["Content-Encoding"] = "gzip"
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            for k, v in headers.items():
                self.send_header(k, v)
            self.end_headers()
            if method != "HEAD":
                self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass

    def do_POST(self):
        self._handle("POST")

    def do_GET(self):
        self._handle("GET")

    def do_HEAD(self):
        self._handle("HEAD")
