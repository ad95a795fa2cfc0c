"""The steps the three quote clients share, run for each client: server choice
moves the link, link failures go through the report throttle."""
import time
import types

from tests.quote.feedclients import client, qfeed, qharness, qserver  # noqa: F401 (fixtures)


def same(got, expected):
    """`got` is `expected`, of its very type (True, not 1)."""
    return type(got) is type(expected) and got == expected


def test_server_choice_moves_the_link(client, qfeed, qharness, qserver):
    feed, lines = qfeed, qharness.lines.lines
    with client.server_class() as other:
        servers = {"b": types.SimpleNamespace(name="b", ip="127.0.0.1", port=other.port)}
        setattr(feed._usersettings, f"{client.name}_server_list", servers)
        assert feed.get_server_list() is servers
        assert same(feed.set_sever_by_name("nowhere"), client.server_refused)
        assert qharness.errors == ["查無主機"]
        assert lines == ["set_severbyname nowhere begin"]
        assert same(feed.set_sever_by_name(servername="b"), client.server_moved)
        other.wait_connection()
        assert feed.get_current_server() == ("127.0.0.1", other.port)
        assert lines[1:4] == ["set_severbyname b begin", f"connecting to server 127.0.0.1 {other.port}",
                              "set_severbyname OK"]
        # the old connection is ended, not left beside the new one
        qserver.wait(lambda: not qserver.connections)
        # a client that may no longer operate refuses it
        feed._enabled = False
        assert same(feed.set_sever_by_name("b"), client.server_disabled)
        if client.logs_refused_choice:
            assert lines[-1] == "set_severbyname b begin"
        else:
            assert lines.count("set_severbyname b begin") == 1
        feed.close()


class EventLog:
    """A logger that writes its lines into `seen` beside the reports."""

    def __init__(self, seen):
        self.seen = seen

    def log(self, value):
        self.seen.append(("log", str(value)))

    def close(self):
        pass


def test_link_failures_go_through_the_report_throttle(client, workdir):
    f = client.cls()
    seen, lost = [], []
    f.logger = EventLog(seen)
    f.on_error = lambda error: seen.append(("error", str(error)))
    f.on_disonnected = lambda: lost.append(1)
    f._usersettings = client.settings(intervalSeconds=60)

    def failure(text):
        """A reported link failure's log line and report, in the client's order."""
        both = [("log", text), ("error", client.error_label + text)]
        return both if client.error_logged_first else both[::-1]

    def reports():
        return [text for kind, text in seen if kind == "error"]

    # nothing reported yet: the first failure goes out at once; the disconnect
    # it brings and what follows within the interval are only logged
    f._wirelink_on_error("boom")
    f._wirelink_on_disconnected("disonnected")
    f._wirelink_on_error("again")
    f._wirelink_on_disconnected("disonnected")
    assert seen == failure("boom") + [("log", "disonnected"), ("log", "again"), ("log", "disonnected")]
    assert len(lost) == 2 and f.last_disconnect_seconds > 0 and f.last_disconnect_status is False

    # the interval has passed: one failure and one disconnect are reported,
    # then nothing more until a connect
    f.last_disconnect_seconds = time.time() - 61
    seen.clear()
    f._wirelink_on_error("late")
    f._wirelink_on_disconnected("disonnected")
    f._wirelink_on_disconnected("disonnected")
    assert reports() == [client.error_label + "late", "disconnected"]
    assert f.last_disconnect_status is True
    f.last_disconnect_seconds = time.time() - 61
    f._wirelink_on_error("still")
    f._wirelink_on_disconnected("disonnected")
    assert len(reports()) == 2 and len(lost) == 5

    # a connect lets the next disconnect through, reported or not
    f.last_disconnect_status = False
    f.on_error = None
    f._wirelink_on_disconnected("disonnected")
    assert f.last_disconnect_status is True
    f._wirelink_on_alive("recv alive")
    assert seen[-1] == ("log", "recv alive")
    assert [text for kind, text in seen if kind == "log"].count("disonnected") == 4

    # a client that is closing (its settings gone) takes events without harm
    f.on_error = lambda error: seen.append(("error", str(error)))
    f.close()
    seen.clear()
    f._wirelink_on_error("x")
    f._wirelink_on_disconnected("y")
    f._wirelink_on_connected("recv connected")
    assert seen[0] == ("log", "x") and seen[-1][1].startswith("wirelink_on_connected -Exception ")
