"""The account clients' life cycle: start (permission, service address,
connect test), the server operations and close, for both markets."""
import pytest

from .conftest import ACT, log_lines, login, wait_log

MSG011 = "不允許操作!"
CLIENTS = [("homeledger", "homeledger.txt", "查無主機"), ("abroadledger", "abroadledger.txt", "不允許連線")]


def heads(webapi):
    return [r for r in webapi.requests_to("/") if r.method == "HEAD"]


@pytest.mark.parametrize("name,logfile,_", CLIENTS)
def test_before_login_and_after_logout_every_operation_refuses(session, webapi, cert, name, logfile, _):
    from varnex.account.homeledger import Homeledger
    from varnex.account.abroadledger import Abroadledger
    for cls in (Homeledger, Abroadledger):
        c = cls()
        assert (c.on_error, c.on_connected, c.on_disconnected, c._usersettings, c.logger) == (None,) * 5
        assert c._enabled is False and c.get_current_server() == (False, MSG011)
    client = getattr(session, name)
    seen = []
    client.on_error = seen.append
    assert client.get_current_server() == (False, MSG011)
    r = client.get_margin(ACT, "TWD") if name == "homeledger" else client.get_margin(ACT)
    assert (r.ok, r.error, r.data) == (False, MSG011, None)
    assert seen == [MSG011, MSG011]
    login(session, webapi, cert)
    assert getattr(session, name)._enabled is True
    session.logout()
    client.on_error = seen.append
    seen.clear()
    r = client.get_position(ACT)
    assert (r.ok, r.error, r.data) == (False, MSG011, None)
    assert client.get_server_list() == (False, MSG011) and seen == [MSG011, MSG011]
    assert not any("get_position" in line for line in log_lines(logfile))


def test_both_clients_use_the_foreign_service_address(session, webapi, cert):
    login(session, webapi, cert, homeledger_default_serverip="http://127.0.0.1:9")
    assert session.homeledger.get_current_server() == webapi.url
    assert session.abroadledger.get_current_server() == webapi.url
    assert len(heads(webapi)) == 2
    servers = session.homeledger.get_server_list()
    assert servers is session.homeledger._usersettings.homeledger_server_list and list(servers) == ["ledger1"]
    assert list(session.abroadledger.get_server_list()) == ["ledger1"]
    assert wait_log("homeledger.txt", len) == [f"connect server -{webapi.url} HttpResponse(ok=True, statuscode=200, "
                                               "errormessage='', data=None)"]


def test_permission_off_reports_once_and_tests_nothing(session, webapi, cert, errors):
    login(session, webapi, cert, auth_homeledger=False, auth_abroadledger=False)
    assert errors.count("homeledger_on_error 不允許連線") == 1
    assert errors.count("abroadledger_on_error 不允許連線") == 1
    assert heads(webapi) == [] and log_lines("homeledger.txt") == []
    assert session.homeledger.logger is not None and session.homeledger._limmiter is not None
    errors.clear()
    assert session.abroadledger.get_current_server() == (False, MSG011)
    assert errors == ["abroadledger_on_error " + MSG011]


def test_missing_address_reports_and_logs_once_and_stays_enabled(session, webapi, cert, errors):
    login(session, webapi, cert, abroadledger_default_serverip=None)
    assert heads(webapi) == []
    for name in ("homeledger", "abroadledger"):
        assert errors.count(f"{name}_on_error 不允許連線") == 1
        assert wait_log(f"{name}.txt", len) == ["不允許連線"]
        assert getattr(session, name)._enabled is True and getattr(session, name).get_current_server() is None


def test_failed_connect_test_reports_then_calls_on_disconnected(session, webapi, cert):
    calls = []
    webapi.set_reply("/", 503)
    session.homeledger.on_disconnected = lambda: calls.append("disconnected")
    session.homeledger.on_connected = lambda: calls.append("connected")
    session.on_error = lambda e: calls.append(e) if "ledger" in e else None
    login(session, webapi, cert)
    assert calls[:2] == ["homeledger_on_error 連線失敗", "disconnected"]
    assert calls[2:] == ["abroadledger_on_error 連線失敗"]
    assert session.homeledger._enabled is True
    line = wait_log("homeledger.txt", len)[0]
    assert line.startswith(f"connect server -{webapi.url} HttpResponse(ok=False, statuscode=503")


@pytest.mark.parametrize("name,logfile,unknown", CLIENTS)
def test_set_server_by_name(live, webapi, name, logfile, unknown):
    client = live.__getattribute__(name)
    servers = getattr(client._usersettings, f"{name}_server_list")
    Server = type(servers["ledger1"])
    servers["down"] = Server({"name": "down", "ip": "http://127.0.0.1:9", "port": 9})
    seen = []
    client.on_error = seen.append
    client.on_connected = lambda: seen.append("connected")
    client.on_disconnected = lambda: seen.append("disconnected")
    webapi.clear_requests()

    assert client.set_sever_by_name("nowhere") is False
    assert seen == [unknown] and client.get_current_server() == webapi.url and heads(webapi) == []

    seen.clear()
    r = client.set_sever_by_name("down")
    assert r.ok is False and seen == ["連線失敗", "disconnected"]
    assert client.get_current_server() == "http://127.0.0.1:9"

    seen.clear()
    r = client.set_sever_by_name("ledger1")
    assert (r.ok, r.statuscode) == (True, 200) and seen == ["connected"]
    assert len(heads(webapi)) == 1  # one test per choice: the one whose result comes back
    lines = wait_log(logfile, lambda ls: ls.count("set_severbyname OK") == 1)
    begins = [line for line in lines if line.startswith("set_severbyname")]
    assert begins == ["set_severbyname nowhere begin", "set_severbyname down begin", "set_severbyname ledger1 begin",
                      "set_severbyname OK"]

    live.logout()
    seen.clear()
    assert client.set_sever_by_name("ledger1") is None and seen == ["不允許連線"]
