import pytest

from varnex.quote import abroadticks, equityticks, hometicks


def _home_fast(cls, texts):
    return hometicks._from_messages(cls, ["@".join(texts).encode("utf-8", "surrogatepass")])[0]


def _equity_fast(cls, texts):
    return equityticks._from_messages(cls, ["\x01".join(texts).encode("utf-8", "surrogatepass")])[0]


def _abroad_fast(cls, contract, texts):
    item = "\x01".join(texts).encode()
    return abroadticks._from_messages(cls, "\x01".join(contract).encode(), [item])[0]


# Every record is built two ways: by its Python constructor from a list of
# texts, and by the decoders' path from the bytes of a message. Both must
# give the same record.
@pytest.fixture(params=["constructor", "message"])
def make(request):
    """make(cls, texts) for domestic and stock records."""
    def build(cls, texts):
        if request.param == "constructor":
            return cls(list(texts))
        fast = _equity_fast if cls.__module__ == "varnex.quote.equityticks" else _home_fast
        return fast(cls, texts)
    return build


@pytest.fixture(params=["constructor", "message"])
def make_tick(request):
    """make_tick(cls, contract_texts, texts) for foreign tick records."""
    def build(cls, contract, texts):
        if request.param == "constructor":
            return cls(abroadticks.FContract(*contract), list(texts))
        return _abroad_fast(cls, contract, texts)
    return build


@pytest.fixture
def make_harness():
    """How the quote client tests make a started client's harness from their
    server (feedhelpers.harness); a module of another client overrides it."""
    from tests.quote.feedhelpers import Harness
    return Harness
