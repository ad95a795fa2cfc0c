"""The steps the three quote clients share, run for each client: server choice
moves the link."""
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
