"""The seven clients as login and logout use them: construction without
connecting, start with its permission and server checks, and close."""
import socket
import types

import pytest

from .helpers import USER, log_lines, login

TCP = [  # attribute, class, log file, permission, default host key, default port key
    ("homedeal", "Homedeal", "homedeal.txt", "auth_homedeal", "homedeal_default_serverip"),
    ("abroaddeal", "Abroaddeal", "abroaddeal.txt", "auth_abroaddeal", "abroaddeal_default_serverip"),
    ("homefeed", "Homefeed", "homefeed.txt", "auth_homefeed", "homefeed_default_serverip"),
    ("abroadfeed", "Abroadfeed", "abroadfeed.txt", "auth_abroadfeed", "abroadfeed_default_serverip"),
    ("equityfeed", "Equityfeed", "equityfeed.txt", "auth_equityfeed", "equityfeed_default_serverip"),
]
LEDGERS = [("homeledger", "homeledger.txt", "auth_homeledger"),
           ("abroadledger", "abroadledger.txt", "auth_abroadledger")]


# What on_error gets of a caller's callback that raises: the failure itself
# (the foreign clients and the stock quote client) or its text (the domestic ones).
CALLBACK_FAILURES = [("Homedeal", "text"), ("Abroaddeal", "object"), ("Homefeed", "text"),
                     ("Abroadfeed", "object"), ("Equityfeed", "object")]


@pytest.fixture
def listener():
    """A TCP server on a loopback port that only accepts connections."""
    srv = socket.create_server(("127.0.0.1", 0))
    srv.settimeout(5)
    yield srv
    srv.close()


def test_new_clients_connect_nothing(vx):
    for name, cls, *_ in TCP:
        c = getattr(vx, cls)()
        assert c._enabled is False
        for attr in ["on_error", "on_connected", "on_disonnected", "_usersettings", "_wirelink", "logger"]:
            assert getattr(c, attr) is None
        assert c.last_disconnect_seconds == 0 and c.last_disconnect_status is False
        c.close()
        c.close()
        assert c._enabled is False
    h = vx.Homedeal()
    assert type(h._replylogic).__name__ == "Homeorderio" and h._replylogic is not vx.Homedeal()._replylogic
    for cls in ["Homeledger", "Abroadledger"]:
        c = getattr(vx, cls)()
        for attr in ["on_error", "on_connected", "on_disconnected", "_usersettings", "logger"]:
            assert getattr(c, attr) is None
        c.close()
    assert log_lines("homefeed.txt") == []


@pytest.mark.parametrize("cls, form", CALLBACK_FAILURES, ids=[c[0] for c in CALLBACK_FAILURES])
def test_a_raising_callback_reaches_on_error(vx, cls, form):
    client = getattr(vx, cls)()
    reports = []
    client.on_error = reports.append
    # what the disconnect handler reads
    client._usersettings = types.SimpleNamespace(intervalSeconds=60)
    logged = []
    client.logger = types.SimpleNamespace(log=logged.append, close=lambda: None)
    failure = ValueError("boom")

    def raising(*args):
        raise failure
    client._callback(raising, 1)
    client.on_disonnected = raising
    client._wirelink_on_disconnected("disonnected")  # the first disconnect is not reported yet
    if form == "object":
        assert len(reports) == 2 and all(r is failure for r in reports)
    else:
        assert reports == ["boom", "boom"]
    # the log has each failure with its type and where the caller's code broke
    entries = [line.split("\n") for line in logged if line.startswith("boom")]
    assert len(entries) == 2
    for entry in entries:
        assert entry[1] == "Traceback (most recent call last):" and entry[-1] == "ValueError: boom"
        assert any(line.endswith(", in raising") for line in entry)
    client._usersettings = None
    client.close()


@pytest.mark.parametrize("name, cls, logfile, flag, hostkey", TCP, ids=[t[0] for t in TCP])
def test_a_client_without_permission(api, webapi, cert, errors, name, cls, logfile, flag, hostkey):
    webapi.users[USER].reply[flag] = False
    assert login(api, webapi, cert).ok
    client = getattr(api, name)
    assert client._enabled is False
    assert client.logger is not None and client._wirelink is not None
    assert not any(e.startswith(name + "_on_error") for e in errors)
    api.logout()
    assert log_lines(logfile) == []


@pytest.mark.parametrize("name, cls, logfile, flag, hostkey", TCP, ids=[t[0] for t in TCP])
def test_a_client_without_a_server(api, webapi, cert, errors, name, cls, logfile, flag, hostkey):
    assert login(api, webapi, cert).ok  # the broker's reply names no quote or order server
    client = getattr(api, name)
    assert client._enabled is True
    assert errors.count(name + "_on_error 不允許連線") == 1
    assert client._wirelink.host is None
    api.logout()
    assert log_lines(logfile) == ["不允許連線"]
    assert client._enabled is False and client._usersettings is None


@pytest.mark.parametrize("name, cls, logfile, flag, hostkey", TCP, ids=[t[0] for t in TCP])
def test_a_client_connects_to_its_server(api, webapi, cert, errors, listener, name, cls, logfile, flag, hostkey):
    port = listener.getsockname()[1]
    webapi.users[USER].reply.update({hostkey: "127.0.0.1", hostkey.replace("serverip", "serverport"): port})
    assert login(api, webapi, cert).ok
    conn, _ = listener.accept()  # the client's link connected
    conn.close()
    client = getattr(api, name)
    assert client._wirelink.host == "127.0.0.1" and client._wirelink.port == port
    api.logout()
    assert log_lines(logfile)[0] == f"connecting to server 127.0.0.1 {port}"
    assert client._wirelink.enabled is False  # closed by logout


def test_order_and_quote_clients_make_their_helpers(api, webapi, cert):
    assert login(api, webapi, cert).ok
    for name in ("homedeal", "abroaddeal"):
        c = getattr(api, name)
        assert c.webcaller.url == api._usersettings.url and c.webcaller.path == ""
        assert c._limmiter._minute_MAX == 1000 and c._limmiter._Countm_MAX == 10
    # no server: no chart-bar client
    assert api.homefeed.technicalanalysisclient is None


def test_chart_bar_clients(api, webapi, cert, listener):
    port = listener.getsockname()[1]
    webapi.users[USER].reply.update(homefeed_default_serverip="127.0.0.1", homefeed_default_serverport=port,
                                    abroadfeed_default_serverip="127.0.0.1", abroadfeed_default_serverport=port)
    assert login(api, webapi, cert).ok
    assert api.homefeed.technicalanalysisclient.path == "/Bar"
    assert api.abroadfeed.technicalanalysisclient.path == "/Bar_fmarket"
    assert api.homefeed.technicalanalysisclient.url == webapi.url


@pytest.mark.parametrize("name, logfile, flag", LEDGERS, ids=[t[0] for t in LEDGERS])
def test_account_clients(api, webapi, cert, errors, name, logfile, flag):
    calls = []
    client = getattr(api, name)
    client.on_connected = lambda: calls.append("connected")
    client.on_disconnected = lambda: calls.append("disconnected")
    assert login(api, webapi, cert).ok
    assert calls == ["connected"] and client._enabled is True
    assert webapi.requests_to("/") and webapi.requests_to("/")[-1].method == "HEAD"
    assert client.webcaller.url == webapi.url and client.webcaller.path == "/WS_GetJson"
    assert client._limmiter._minute_MAX == 60000
    settings = client._usersettings
    api.logout()
    assert client._enabled is False and client._usersettings is settings  # kept until the next login
    assert settings.ca_password == ""
    line = log_lines(logfile)[0]
    assert line.startswith(f"connect server -{webapi.url} HttpResponse(ok=True")


@pytest.mark.parametrize("name, logfile, flag", LEDGERS, ids=[t[0] for t in LEDGERS])
def test_account_clients_refusals(api, webapi, cert, errors, name, logfile, flag):
    webapi.users[USER].reply[flag] = False
    assert login(api, webapi, cert).ok
    assert errors.count(name + "_on_error 不允許連線") == 1
    api.logout()
    assert log_lines(logfile) == []


def test_account_service_that_fails_its_test(api, webapi, cert, errors):
    calls = []
    api.homeledger.on_disconnected = lambda: calls.append("disconnected")
    webapi.set_reply("/", 503, "")
    assert login(api, webapi, cert).ok
    assert calls == ["disconnected"] and api.homeledger._enabled is True
    assert "homeledger_on_error 連線失敗" in errors and "abroadledger_on_error 連線失敗" in errors


def test_account_service_without_an_address(api, webapi, cert, errors):
    webapi.users[USER].reply["abroadledger_default_serverip"] = None
    assert login(api, webapi, cert).ok
    assert errors.count("homeledger_on_error 不允許連線") == 1
    assert errors.count("abroadledger_on_error 不允許連線") == 1
    api.logout()
    assert log_lines("homeledger.txt") == ["不允許連線"] and log_lines("abroadledger.txt") == ["不允許連線"]


def test_a_server_port_of_the_wrong_kind_fails_the_login(api, webapi, cert, errors):
    webapi.users[USER].reply.update(homefeed_default_serverip="127.0.0.1", homefeed_default_serverport="9000")
    r = login(api, webapi, cert)
    assert r.ok is False and errors[-1] == "login -Exception " + r.error
    assert api.login_status_flag is False
    # the clients started before it were stopped again
    assert api.homedeal._enabled is False and api.homedeal._usersettings is None
