import pytest
"""The order client's connection: server choice, reconnection with a new
session, the disconnect-report throttle, requests a failed link left
without answer, and close."""
import time
import types

from tests.broker.homeorder import Behaviour, HomeOrderServer
from varnex.trade.homedeal import Homedeal

from tests.trade.conftest import ACCOUNTS, COMPANY, USER, Recorder, login_reply, wait_until
from tests.trade.deal_helpers import log_lines, new_order


def test_server_choice(api, webapi, cert, orders, errors):
    with HomeOrderServer(users=(USER,), accounts={a: COMPANY for a, _ in ACCOUNTS}, begins=("Zz001",)) as other:
        webapi.users[USER].reply.update(homedeal_server_list=[
            {"name": "main", "ip": "127.0.0.1", "port": orders.port},
            {"name": "backup", "ip": "127.0.0.1", "port": other.port}])
        assert api.login(webapi.url, USER, "pw-1", cert, "cert-pw-1").ok
        h = api.homedeal
        wait_until(lambda: h._session_open)
        assert h.get_current_server() == ("127.0.0.1", orders.port)
        servers = h.get_server_list()
        assert servers is h._usersettings.homedeal_server_list and sorted(servers) == ["backup", "main"]

        assert h.set_sever_by_name("nowhere") is False
        assert errors[-1] == "homedeal_on_error 不存在主機名稱"
        assert h.get_current_server() == ("127.0.0.1", orders.port)

        assert h.set_sever_by_name("backup") is True
        lines = [l for l in log_lines(h) if l.startswith(("set_severbyname", "connecting"))]
        assert lines[-3:] == ["set_severbyname backup begin", f"connecting to server 127.0.0.1 {other.port}",
                              "set_severbyname OK"]
        wait_until(lambda: h._session_open and other.subscriptions)
        assert h.get_current_server() == ("127.0.0.1", other.port)
        events = Recorder(h)
        r = h.order(new_order())
        assert r.seq.startswith("Zz001")
        events.wait(1)
        assert len(other.requests) == 1 and orders.requests == []


def test_a_client_without_permission(api, webapi, cert, errors):
    webapi.users[USER].reply["auth_homedeal"] = False
    assert api.login(webapi.url, USER, "pw-1", cert, "cert-pw-1").ok
    h = api.homedeal
    assert h.get_current_server() == (False, "不允許操作!") and h.get_server_list() == (False, "不允許操作!")
    assert h.set_sever_by_name("main") is None
    assert errors[-3:] == ["homedeal_on_error 不允許操作!", "homedeal_on_error 不允許操作!",
                           "homedeal_on_error 不允許連線"]
    assert h.order(new_order()).errorcode == "MSG011"
    assert log_lines(h) == ["set_severbyname main begin"]


def test_a_lost_connection_reconnects_into_a_new_session(deal, orders, events):
    calls = []
    deal.on_connected = lambda: calls.append("up")
    deal.on_disonnected = lambda: calls.append("down")
    for s in list(orders.sessions):
        orders.drop(s)
    wait_until(lambda: "down" in calls)
    assert deal.order(new_order()).errorcode == "MSG014"
    deal._connect()  # at once, rather than after the link's 5-second wait
    wait_until(lambda: deal._session_open)
    assert calls[-1] == "up" and deal.last_disconnect_status is False
    assert orders.connects == [USER, USER]
    r = deal.order(new_order())
    assert r.issend and r.seq.startswith("BHnc9")
    events.wait(1)


def fake_client(interval=10):
    """A client whose callbacks run without a link: settings and log only."""
    h = Homedeal()
    h._usersettings = types.SimpleNamespace(intervalSeconds=interval)
    reports, downs = [], []
    h.on_error = reports.append
    h.on_disonnected = lambda: downs.append(1)
    return h, reports, downs


def test_disconnect_reports_are_throttled():
    h, reports, downs = fake_client(10)
    # first outage: the error comes while the stamp is 0 and is reported at once; the disconnect stamps
    h._wirelink_on_error(OSError("connect time out"))
    h._wirelink_on_disconnected("disonnected")
    assert reports == ["_wirelink_on_error -Exception connect time out"] and h.last_disconnect_seconds > 0
    for _ in range(3):  # retries within the interval: nothing
        h._wirelink_on_error(OSError("connect time out"))
        h._wirelink_on_disconnected("disonnected")
    assert len(reports) == 1 and len(downs) == 4
    h.last_disconnect_seconds = time.time() - 11
    h._wirelink_on_error(OSError("connect time out"))
    h._wirelink_on_disconnected("disonnected")
    assert reports[1:] == ["_wirelink_on_error -Exception connect time out", "disconnected"]
    assert h.last_disconnect_status is True
    h.last_disconnect_seconds = time.time() - 100
    h._wirelink_on_error(OSError("x"))
    h._wirelink_on_disconnected("disonnected")
    assert len(reports) == 3 and len(downs) == 6
    h.on_error = None  # unset: the throttle moves all the same
    h.last_disconnect_status = False
    h._wirelink_on_disconnected("disonnected")
    assert h.last_disconnect_status is True


def test_a_failing_on_connected_is_reported_without_prefix(deal, orders, errors):
    def boom():
        raise RuntimeError("caller's on_connected")

    deal.on_connected = boom
    deal._connect()  # a new connection in place of the current one
    wait_until(lambda: "homedeal_on_error caller's on_connected" in errors)
    wait_until(lambda: deal._session_open)  # the session opened all the same


def test_callback_runner():
    h, reports, _ = fake_client()
    got = []
    h._callback(got.append, 1)
    h._callback(None, 1)
    h._callback(lambda: 1 / 0)
    assert got == [1] and reports == ["division by zero"]

    class Falsy:  # a callback that is false is skipped like none
        def __bool__(self):
            return False

        def __call__(self, *args):
            got.append(args)
    h._callback(Falsy(), 2)
    h._callback("", 2)
    assert got == [1] and reports == ["division by zero"]

    def interrupt():
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):  # not caught: it reaches the caller
        h._callback(interrupt)
    assert reports == ["division by zero"]


def test_a_logger_of_the_library_kind_keeps_its_own_log(tmp_path):
    from varnex.core.logger import BackgroundLogger

    class Own(BackgroundLogger):
        lines = []

        def log(self, value):
            self.lines.append(value)
    h, _, _ = fake_client()
    h.logger = Own(str(tmp_path), log_file_name="own.log")
    h._wirelink_on_alive("alive")
    h.set_sever_by_name("nowhere")
    assert Own.lines == ["alive", "set_severbyname nowhere begin"]


def test_close(api, webapi, cert, orders):
    h = Homedeal()
    h.close()
    h.close()
    assert h._enabled is False and h._usersettings is None
    webapi.users[USER].reply.update(login_reply(orders))
    assert api.login(webapi.url, USER, "pw-1", cert, "cert-pw-1").ok
    d = api.homedeal
    wait_until(lambda: d._session_open)
    d.close()
    d.close()
    assert d._enabled is False and d._usersettings is None and d._wirelink.enabled is False
    assert d.order(new_order()).errorcode == "MSG011"


def test_requests_a_failed_link_leaves_without_answer_are_reported_once(deal, orders, events, errors):
    answered = deal.order(new_order()).seq
    events.wait(1)
    orders.behaviour = Behaviour(acknowledge=False)  # the server keeps the next ones unanswered
    silent = [deal.order(new_order()).seq for _ in range(3)]
    orders.wait_for(lambda: len(orders.requests) == 4)
    for s in list(orders.sessions):
        orders.drop(s)

    def lost():
        return [e for e in errors if "-seq" in e and "fate is unknown" in e]

    wait_until(lambda: len(lost()) == 3)
    assert [e.split(" -seq ")[1].split()[0] for e in lost()] == silent  # in the order they were written
    assert not any(answered in e for e in lost())
    assert sum(1 for line in log_lines(deal) if "fate is unknown" in line) == 3
    deal._connect()
    wait_until(lambda: deal._session_open)
    deal.order(new_order())
    orders.wait_for(lambda: len(orders.requests) == 5)
    for s in list(orders.sessions):
        orders.drop(s)
    wait_until(lambda: len(lost()) == 4)  # the new connection's own request; the old ones not again
    assert lost()[-1].split(" -seq ")[1].startswith("BHnc9")
