"""The error relay, the callback guard, construction and logout."""
import pytest

from .helpers import login, log_lines

RELAYS = ["homedeal_on_error", "abroaddeal_on_error", "homefeed_on_error", "abroadfeed_on_error",
          "equityfeed_on_error", "homeledger_on_error", "abroadledger_on_error"]
CLIENTS = ["homedeal", "abroaddeal", "homefeed", "abroadfeed", "equityfeed", "homeledger", "abroadledger"]


def test_construction(vx, capsys):
    a, b = vx.Varnex(), vx.Varnex()
    assert capsys.readouterr().out == f"The package version is {vx.__version__}\n" * 2
    for name, cls in zip(CLIENTS, ["Homedeal", "Abroaddeal", "Homefeed", "Abroadfeed", "Equityfeed",
                                   "Homeledger", "Abroadledger"]):
        assert type(getattr(a, name)) is getattr(vx, cls)
        assert getattr(a, name) is not getattr(b, name)
        assert getattr(a, name).on_error is None and getattr(a, name)._usersettings is None
    assert a.login_status_flag is False and a.test_mode is False
    for attr in ["on_error", "url", "_usersettings", "logger", "webcaller"]:
        assert getattr(a, attr) is None
    with pytest.raises(TypeError):
        vx.Varnex(1)


def test_client_reports_reach_the_caller_through_the_relays(api, webapi, cert, errors):
    # the broker's default reply permits every client but names no quote or
    # order server, so each TCP client reports that it may not connect
    assert login(api, webapi, cert).ok
    reports = [e for e in errors if not e.startswith("login")]
    for relay in ["homedeal_on_error", "abroaddeal_on_error", "homefeed_on_error", "abroadfeed_on_error",
                  "equityfeed_on_error"]:
        assert relay + " 不允許連線" in reports
    # a client's own report goes the same way
    errors.clear()
    api.homefeed.on_error("late")
    assert errors == ["homefeed_on_error late"]
    api.logout()
    assert "homefeed_on_error late" in log_lines()


@pytest.mark.parametrize("relay, value, text", [
    ("homedeal_on_error", "x", "homedeal_on_error x"),
    ("homefeed_on_error", ValueError("broken link"), "homefeed_on_error broken link"),
    ("homeledger_on_error", 5, "homeledger_on_error 5"),
    ("abroadledger_on_error", None, "abroadledger_on_error None"),
])
def test_relay_message(api, webapi, cert, errors, relay, value, text):
    assert login(api, webapi, cert).ok
    errors.clear()
    assert getattr(api, relay)(value) is None
    assert errors == [text]
    api.logout()
    assert text in log_lines()


def test_relay_before_login_and_without_callback(vx, api, webapi, cert, errors):
    api.equityfeed_on_error(error="before")
    assert errors == ["equityfeed_on_error before"]
    assert api.logger is None
    assert login(api, webapi, cert).ok
    api.on_error = None
    api.abroaddeal_on_error("quiet")  # only the log line
    api.logout()
    assert "abroaddeal_on_error quiet" in log_lines()
    v = vx.Varnex()
    v.homedeal_on_error("nobody listens")  # neither log nor callback: nothing happens


def test_a_failing_callback_reaches_the_reporting_client(api):
    def boom(text):
        raise KeyError("caller's fault")
    api.on_error = boom
    with pytest.raises(KeyError):
        api.homedeal_on_error("x")


def test_callback_guard(api, webapi, cert):
    seen = []
    api._callback(None)
    api._callback(0)
    api._callback(lambda *a: seen.append(a), 1, 2)
    assert seen == [(1, 2)]

    def fails(*a):
        raise ValueError("M")
    api._callback(fails)  # before login: dropped silently
    assert login(api, webapi, cert).ok
    api._callback(fails, 1)
    with pytest.raises(KeyboardInterrupt):
        api._callback(lambda: (_ for _ in ()).throw(KeyboardInterrupt()))
    api.logout()
    lines = log_lines()
    assert lines.count("_callback M") == 1
    # the entry goes on with the failure's traceback: where the caller's code broke
    entry = lines[lines.index("_callback M") + 1:]
    entry = entry[:entry.index("ValueError: M") + 1]
    assert entry[0] == "Traceback (most recent call last):" and any(x.endswith(", in fails") for x in entry)


class Recorder:
    def __init__(self, name, calls):
        self.name, self.calls = name, calls
        self.on_error = self._usersettings = None

    def close(self):
        self.calls.append(self.name)


def test_logout_on_a_new_entry_object(vx):
    v = vx.Varnex()
    calls = []
    for name in CLIENTS:
        setattr(v, name, Recorder(name, calls))
    assert v.logout() is None
    assert calls == ["homedeal", "abroaddeal", "homeledger", "abroadledger", "homefeed", "abroadfeed", "equityfeed"]
    assert log_lines() == [] and v.logger is None and v.login_status_flag is False
    with pytest.raises(TypeError):
        v.logout(1)


def test_logout_twice(api, webapi, cert):
    assert login(api, webapi, cert).ok
    api.logout()
    api.logout()
    assert log_lines().count("logout") == 1
    assert api.webcaller is not None  # logout leaves the web API client


def test_logout_stops_the_clients(api, webapi, cert):
    assert login(api, webapi, cert).ok
    assert all(getattr(api, n)._enabled for n in CLIENTS)
    api.logout()
    assert not any(getattr(api, n)._enabled for n in CLIENTS)
    for n in ["homedeal", "abroaddeal", "homefeed", "abroadfeed", "equityfeed"]:
        assert getattr(api, n)._usersettings is None
