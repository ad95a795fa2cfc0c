"""The order logic's steps both markets share, run for each market: request
numbers drawn from many threads at once, and a text that would change a
request's frame refused before a number is used."""
import pytest

from tests.trade import abroadio_helpers, orderio_helpers
from tests.trade.builders import numbers_from_threads
from varnex.trade.abroadorderio import Abroadorderio
from varnex.trade.homeorderio import Homeorderio

# each market's order logic, the builders of its requests, the text fields its requests carry, and how
# many threads draw how many numbers each
MARKETS = {
    "home": (Homeorderio, orderio_helpers, ["note", "productid", "subact", "investoracno", "signdata"], (6, 3000)),
    "abroad": (Abroadorderio, abroadio_helpers, ["note", "symbol", "maturitymonthyear"], (8, 500)),
}


@pytest.mark.parametrize("market", MARKETS)
def test_numbers_are_unique_across_threads(market):
    cls, _, _, (threads, each) = MARKETS[market]
    io = cls()
    io.set_beginseq("B0001")
    got = numbers_from_threads(io, threads, each)
    assert len(set(got)) == len(got) == threads * each
    assert io._order_current_serial == threads * each


@pytest.mark.parametrize("market, field", [(m, f) for m, (_, _, fields, _) in MARKETS.items() for f in fields])
@pytest.mark.parametrize("bad", ["a\x01b", "a\nb"])
def test_control_bytes_are_refused_before_a_number_is_used(market, field, bad):
    cls, helpers, _, _ = MARKETS[market]
    io = cls()
    with pytest.raises(ValueError, match=field):
        io.order_send(helpers.new_request(**{field: bad}))
    assert io._order_current_serial == 0 and len(io._SeqData) == 0
