"""Builders of both markets' test records and messages: a market's defaults,
then the test's own field values over them; and request numbers drawn from
many threads at once."""
import threading


def record(kind, base, fields):
    """A record of type `kind` made with keywords: `base`, then `fields`."""
    return kind(**{**base, **fields})


def items(names, **fields):
    """The texts of a message's fields in the order of `names`, unnamed ones empty; an unknown name fails."""
    unknown = set(fields) - set(names)
    assert not unknown, unknown
    return [str(fields.get(n, "")) for n in names]


def message(kind, names, base, fields):
    """A reply or fill message of type `kind` from field values given by name (numbers written as text)."""
    return kind(items(names, **{**base, **fields}))


def request(kind, base, fields):
    """A request record of type `kind` made empty, then `base` and `fields` set by name."""
    r = kind()
    for k, v in {**base, **fields}.items():
        setattr(r, k, v)
    return r


def numbers_from_threads(io, threads, each):
    """Request numbers of `io` drawn by `threads` threads at once, `each` by each: all of them."""
    got, lock = [], threading.Lock()

    def draw():
        mine = [io.getseq() for _ in range(each)]
        with lock:
            got.extend(mine)

    started = [threading.Thread(target=draw) for _ in range(threads)]
    for t in started:
        t.start()
    for t in started:
        t.join()
    return got
