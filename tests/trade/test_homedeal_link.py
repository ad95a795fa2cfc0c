import pytest
"""The order client's connection: server choice, reconnection with a new
session, requests a failed link left without answer, and close (the steps
the two order clients share are in test_deal_steps)."""

from tests.broker.homeorder import Behaviour, HomeOrderServer
from varnex.trade.homedeal import Homedeal

from tests.trade.conftest import ACCOUNTS, COMPANY, USER, Recorder, login_reply, wait_until
from tests.trade.deal_helpers import log_lines, new_order
from tests.trade.markets import bare_client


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


def test_a_failing_on_connected_is_reported_without_prefix(deal, orders, errors):
    def boom():
        raise RuntimeError("caller's on_connected")

    deal.on_connected = boom
    deal._connect()  # a new connection in place of the current one
    wait_until(lambda: "homedeal_on_error caller's on_connected" in errors)
    wait_until(lambda: deal._session_open)  # the session opened all the same


def test_callback_runner():
    h, reports, _ = bare_client(Homedeal)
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
    h, _, _ = bare_client(Homedeal)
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
