"""A snapshot query asked inside one of its own client's callbacks, on the link's
receive thread (the thread that reads the answer), for every quote client that
has snapshot queries: refused at once; from any other thread it is answered."""
import threading
import types

import pytest

from varnex.product.abroadline import Abroadlines
from varnex.quote.abroadfeed import Abroadfeed
from varnex.quote.equityfeed import Equityfeed
from varnex.quote.homefeed import Homefeed

from tests.quote.feedhelpers import WAIT, Collect, Harness, abroad_settings, settings
from tests.broker import abroadquote, equityquote, homequote

REFUSED = ("a snapshot query cannot wait on this client's receive thread (in one of its callbacks), which reads "
           "its answer: ask from another thread")
ES = abroadquote.Contract("CME", "ES", "202603")


def equity_settings(**overrides):
    values = dict(userid="u1", auth_equityfeed=True, equityfeed_default_serverip=None,
                  equityfeed_default_serverport=0, equityfeed_server_list={}, intervalSeconds=60)
    values.update(overrides)
    return types.SimpleNamespace(**values)


# client, its server, its settings and their key prefix, the real-time
# callback, a real-time frame that reaches it, a snapshot query
CLIENTS = {
    "homefeed": (Homefeed, homequote.HomeQuoteServer, settings, "homefeed", "on_tick_data_trade",
                 lambda srv: srv.push(["21" + "@".join(homequote.sample_fields("20", "TXFG5"))]),
                 lambda feed: feed.query_tick_data_trade("TXFG5")),
    "abroadfeed": (Abroadfeed, abroadquote.AbroadQuoteServer, abroad_settings, "abroadfeed", "on_tick_data_trade",
                   lambda srv: srv.push([abroadquote.package(ES, [abroadquote.item(
                       "P1", abroadquote.sample_values("P1"))])]),
                   lambda feed: feed.query_tick_data_trade(ES.exchange, ES.symbol, ES.ym, ES.strike, ES.cp)),
    "equityfeed": (Equityfeed, equityquote.EquityQuoteServer, equity_settings, "equityfeed", "on_tick_data",
                   lambda srv: srv.push([equityquote.part(6, equityquote.sample_fields(0x06, "2330"))]),
                   lambda feed: feed.query_tick_data("2330")),
}


@pytest.fixture
def catalogue():
    saved = Abroadlines.Abroadlines
    Abroadlines.Abroadlines = {"CME|ES": None}
    yield
    Abroadlines.Abroadlines = saved


@pytest.mark.parametrize("name", CLIENTS)
def test_a_query_inside_a_callback_is_refused_at_once(workdir, catalogue, name):
    cls, server_class, settings_of, prefix, callback, push, query = CLIENTS[name]
    with server_class() as server:
        harness = Harness(server, cls, settings_of, prefix)
        try:
            feed = harness.start()
            # a refused query would otherwise wait this long, and report "timeout"
            feed.timeoutinterval = 3
            inside, outside, records, asked = [], [], Collect(), threading.Event()

            def on_record(record):
                if not records:
                    inside.append((query(feed), threading.current_thread()))
                    # another thread may ask meanwhile: it waits until this callback has returned
                    asker = threading.Thread(target=lambda: outside.append(query(feed)))
                    asker.start()
                    inside.append(asker)
                    asked.set()
                records(record)

            setattr(feed, callback, on_record)
            push(server)
            assert asked.wait(WAIT)
            (r, thread), asker = inside
            assert (r.ok, r.error, r.data) == (False, REFUSED, None)
            assert thread is not threading.main_thread()
            assert harness.errors == [REFUSED]
            asker.join(WAIT)
            assert len(outside) == 1 and outside[0].ok and outside[0].data is not None
            push(server)  # the stream goes on
            records.wait(2)
            assert harness.errors == [REFUSED]
        finally:
            harness.close()
