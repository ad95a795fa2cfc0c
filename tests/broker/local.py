"""The whole local test broker at once: every server a script logs in to.

`LocalBroker` starts the web API (login, certificate check, catalogues,
histories, the chart-bar routes "/Bar" and "/Bar_fmarket", the account
service "/WS_GetJson"), the domestic and foreign quote servers, the stock
quote server and the domestic and foreign order servers, all on loopback
ports chosen at start, makes one customer with a certificate and a
password, and points that customer's login reply at every server. What a
script needs to log in is in `login_args()` and `environment()`.

    with LocalBroker() as broker:
        api.login(*broker.login_args())

`python -m tests.broker` runs one until interrupted (tests/broker/__main__.py).

Written from the protocol alone; nothing here imports varnex.
"""
from __future__ import annotations

import os
import secrets
import shutil
import string
import tempfile
from typing import MutableMapping

from .abroadorder import AbroadOrderServer
from .abroadquote import AbroadQuoteServer
from .accountservice import AccountService
from .barservice import FMARKET_ROUTE, BarService
from .equityquote import EquityQuoteServer
from .homeorder import Behaviour, HomeOrderServer
from .homequote import HomeQuoteServer
from .pki import TestPKI
from .webapi import WebApi

USERID = "demo"
SIGNID = "A123456789"
ACCOUNT = "1234567"
COMPANY = "F001000"

# The deployment settings that the library and the broker share (read by the
# library from the environment; the identity key when the package loads).
AES_KEY_VARIABLE = "VARNEX_AES_KEY"
SIGN_SUFFIX_VARIABLE = "VARNEX_LOGIN_SIGN_SUFFIX"
_ALPHABET = string.ascii_letters + string.digits


def deployment_settings(environ: MutableMapping[str, str] = os.environ) -> tuple[str, str]:
    """The identity key (11 characters) and the login signing suffix (15) from
    `environ`; each one missing is made up and put there first. Call it before
    the library is first imported when `environ` is the process's own."""
    for name, length in ((AES_KEY_VARIABLE, 11), (SIGN_SUFFIX_VARIABLE, 15)):
        if not environ.get(name):
            environ[name] = "".join(secrets.choice(_ALPHABET) for _ in range(length))
    return environ[AES_KEY_VARIABLE], environ[SIGN_SUFFIX_VARIABLE]


class LocalBroker:
    """Every server of the local test broker, for one customer.

    `directory` holds the certificates (a temporary one, removed by `stop()`,
    when none is given). `aes_key` and `sign_suffix` default to the
    environment's (made up when it has none, as `deployment_settings`).
    `checkmode` is the login reply's ("1": login and orders are signed).
    `stream` is the interval in seconds at which the quote servers send
    real-time frames for what clients registered (None: only when a caller
    asks, through each server's `stream`, `tick` or `push`). `fills` are the
    quantities each order server fills of a new order right after it accepts
    it. `tls` serves the web API over https with a test CA (`ca_bundle`).
    """

    def __init__(self, directory: str | None = None, *, aes_key: str | None = None,
                 sign_suffix: str | None = None, checkmode: str = "1", stream: float | None = None,
                 fills: tuple[int, ...] = (), tls: bool = False):
        env_key, env_suffix = deployment_settings({k: v for k, v in os.environ.items()
                                                   if k in (AES_KEY_VARIABLE, SIGN_SUFFIX_VARIABLE)})
        self.aes_key = aes_key or env_key
        self.sign_suffix = sign_suffix or env_suffix
        self._own_directory = directory is None
        self.directory = directory or tempfile.mkdtemp(prefix="varnex-broker-")
        self.checkmode = checkmode
        self.stream_interval = stream
        self.userid = USERID
        self.account = ACCOUNT
        self.password = secrets.token_urlsafe(12)
        self.cert_password = secrets.token_urlsafe(12)
        self.pki = TestPKI(os.path.join(self.directory, "pki"))
        self.cert = self.pki.issue(SIGNID, self.cert_password, os.path.join(self.directory, f"{USERID}.pfx"))
        self.api = WebApi(tls=tls, aes_key=self.aes_key, sign_suffix=self.sign_suffix, pki=self.pki)
        self.bars = BarService(token=secrets.token_urlsafe(12))
        self.foreign_bars = BarService(token=self.bars.token, route=FMARKET_ROUTE)
        self.accounts = AccountService(accounts=(ACCOUNT,))
        self.quotes = HomeQuoteServer()
        self.foreign_quotes = AbroadQuoteServer()
        self.stocks = EquityQuoteServer()
        self.orders = HomeOrderServer(users=(USERID,), accounts={ACCOUNT: COMPANY})
        self.foreign_orders = AbroadOrderServer(users=(USERID,), accounts={ACCOUNT: COMPANY}, begins=("FQmb3",))
        for server in (self.orders, self.foreign_orders):
            server.behaviour = Behaviour(fills=tuple(fills))
        self._started: list = []

    @property
    def quote_servers(self) -> tuple:
        return (self.quotes, self.foreign_quotes, self.stocks)

    @property
    def url(self) -> str:
        """The login URL."""
        return self.api.url

    @property
    def ca_bundle(self) -> str | None:
        """The PEM file of the web API's test CA when it serves https, else None."""
        return self.api.ca_pem_path

    # ------------------------------------------------------------ life

    def start(self) -> "LocalBroker":
        try:
            for server in (*self.quote_servers, self.orders, self.foreign_orders):
                server.start()
                self._started.append(server)
            self.bars.mount(self.api)
            self.foreign_bars.mount(self.api)
            self.accounts.mount(self.api)
            self.api.order_server = self.orders
            self.api.abroad_order_server = self.foreign_orders
            here = "127.0.0.1"
            self.api.add_user(
                USERID, self.password, signid=SIGNID, checkmode=self.checkmode,
                technical_analysis_token=self.bars.token,
                homefeed_default_serverip=here, homefeed_default_serverport=self.quotes.port,
                abroadfeed_default_serverip=here, abroadfeed_default_serverport=self.foreign_quotes.port,
                equityfeed_default_serverip=here, equityfeed_default_serverport=self.stocks.port,
                homedeal_default_serverip=here, homedeal_default_serverport=self.orders.port,
                abroaddeal_default_serverip=here, abroaddeal_default_serverport=self.foreign_orders.port,
                accounts=[{"company": COMPANY, "actno": ACCOUNT, "signid": SIGNID, "alloworder": True,
                           "groupno": "G1"}])
            self.api.start()
            self._started.append(self.api)
            if self.stream_interval:
                for server in self.quote_servers:
                    server.stream(self.stream_interval)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self) -> None:
        while self._started:
            self._started.pop().stop()
        if self._own_directory:
            shutil.rmtree(self.directory, ignore_errors=True)

    def __enter__(self) -> "LocalBroker":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    # ------------------------------------------------------------ what a script needs

    def login_args(self) -> tuple[str, str, str, str, str]:
        """The arguments of `Varnex.login`: URL, user id, password, certificate file, its password."""
        return (self.url, self.userid, self.password, self.cert, self.cert_password)

    def environment(self) -> dict[str, str]:
        """The environment a script runs in: the library's deployment settings
        (`VARNEX_*`) and what the script logs in with (`BROKER_*`)."""
        env = {AES_KEY_VARIABLE: self.aes_key, SIGN_SUFFIX_VARIABLE: self.sign_suffix}
        if self.ca_bundle:
            env["VARNEX_CA_BUNDLE"] = self.ca_bundle
        env.update(BROKER_URL=self.url, BROKER_USERID=self.userid, BROKER_PASSWORD=self.password,
                   BROKER_CERT=self.cert, BROKER_CERT_PASSWORD=self.cert_password, BROKER_ACCOUNT=self.account)
        return env

    def ports(self) -> dict[str, int]:
        """The port of each TCP server, by what it serves."""
        return {"domestic quotes": self.quotes.port, "foreign quotes": self.foreign_quotes.port,
                "stock quotes": self.stocks.port, "domestic orders": self.orders.port,
                "foreign orders": self.foreign_orders.port}
