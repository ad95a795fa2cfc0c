"""A snapshot query asked inside one of its own client's callbacks, on the link's
receive thread (the thread that reads the answer), for every quote client that
has snapshot queries: refused at once; from any other thread it is answered."""
import threading

import pytest

from tests.quote.feedclients import CLIENTS, catalogue  # noqa: F401 (fixture)
from tests.quote.feedhelpers import WAIT, Collect

REFUSED = ("a snapshot query cannot wait on this client's receive thread (in one of its callbacks), which reads "
           "its answer: ask from another thread")


@pytest.mark.parametrize("name", CLIENTS)
def test_a_query_inside_a_callback_is_refused_at_once(workdir, catalogue, name):
    client = CLIENTS[name]
    callback, push, query = client.callback, client.push, client.query
    with client.server_class() as server:
        harness = client.harness(server)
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
