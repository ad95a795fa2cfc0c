"""Large answers are read straight from their JSON text into the records:
every value, and the response's log line, must be exactly what the general
way (the interpreter's json reader and the record constructors) gives."""
import json
import random

import pytest

from tests.broker.accountservice import FIELDS, make_rows

from .conftest import ACT, wait_log


class LineLog:
    """A log the client cannot write to directly, so the answer is read the general way."""

    def __init__(self):
        self.lines = []

    def log(self, text):
        self.lines.append(text)

    def close(self):
        pass


def envelope(rows_text, code="002"):
    return '{"ROOT": {"HEAD": {"FUNCTION": "%s", "RETURNCODE": "0"}, "BODY": {"DATA": %s}}}' % (code, rows_text)


def row_text(values):
    """A row's JSON text from (key, JSON text of the value) pairs."""
    return "{" + ", ".join(f'"{k}": {v}' for k, v in values) + "}"


def both_ways(live, service, text, direct_read=True, client="abroadledger", method="get_position", args=(ACT,)):
    """The result read directly and the general way, with their response log lines."""
    client = getattr(live, client)
    service.force({"get_position": "002", "get_margin": "107"}[method], "raw", text)
    before = client._direct_answers
    direct = getattr(client, method)(*args)
    assert client._direct_answers == before + direct_read
    own = client.logger
    client.logger = LineLog()
    general = getattr(client, method)(*args)
    assert client._direct_answers == before + direct_read
    general_line = next(x for x in client.logger.lines if " -response " in x)
    client.logger = own
    lines = wait_log(f"{type(client).__name__.lower()}.txt", lambda ls: any(" -response " in x for x in ls))
    direct_line = next(x for x in lines if " -response " in x)
    return direct, general, direct_line, general_line


def same(a, b):
    """Equal and of the same types, field by field (NaN equal to NaN)."""
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if a is None or b is None:
        return a is b
    if not hasattr(a, "__slots__") and type(a).__module__.startswith("varnex.account"):
        fields = [n for n, _ in FIELDS[type(a).__name__]]
        return type(a) is type(b) and all(same(getattr(a, f), getattr(b, f)) for f in fields)
    if isinstance(a, float) and a != a:
        return isinstance(b, float) and b != b
    return type(a) is type(b) and a == b


def tricky_rows(rng, count):
    fields = FIELDS["FPosition"]
    numbers = ["1E5", "2.5e-3", "0.1", "-0.0", "1e22", "1e23", "123456789.123456789", "4.9e-324",
               "1.7976931348623157e308", "9007199254740993", "-12", "0", "5e-324", "0.30000000000000004"]
    ints = ["12345678901234567890123", "-0", "-9223372036854775808", "9223372036854775807", "7"]
    texts = [r'"\u00e9\ud83d\ude00\/\"\\\n\t"', '"臺指\u3000期 \'7月\'"', r'"\u0000\u001f\u007f\u0085"', '""',
             '"plain"', r'"\u8a66"', r'"a run, then \" and \\ and \t, then a run that ends it\u00e9"',
             '"a run with \'it\' in it"', '"a run with both \' and \\" in it"']
    rows = []
    for r in range(count):
        values = []
        for i, (name, kind) in enumerate(fields):
            if kind == "i":
                v = rng.choice(ints + [str(rng.randrange(-10 ** 6, 10 ** 6))])
            elif kind == "f":
                v = rng.choice(numbers + [repr(rng.uniform(-1e6, 1e6)), repr(rng.random() * 10 ** rng.randrange(-30, 30))])
            else:
                v = rng.choice(texts)
            values.append((f"TAG{i}", v))
        rng.shuffle(values)
        rows.append(row_text(values))
    return "[" + ",\n ".join(rows) + "]"


def test_tricky_values_read_exactly_as_the_general_way(live, service):
    text = envelope(tricky_rows(random.Random(3), 40))
    direct, general, direct_line, general_line = both_ways(live, service, text)
    assert direct.ok and general.ok and len(direct.data) == 40
    assert same(direct.data, general.data)
    assert direct_line == general_line


@pytest.mark.parametrize("mutate", [
    lambda rows: rows.replace('"TAG3": ', '"TAG3": 1, "TAG3": ', 1),           # a key given twice
    lambda rows: rows.replace('{"TAG0"', '{"extra": 1, "TAG0"', 1),            # a key that is no field
    lambda rows: rows.replace('"TAG9": 1', '"TAG9": NaN', 1),                  # a word the plain grammar lacks
    lambda rows: rows.replace('"TAG9": 1', '"TAG9": 1e400', 1),                # out of a double's range
    lambda rows: rows.replace('"TAG4": "', '"TAG4": "\\udc00', 1),             # half a surrogate pair
])
def test_answers_outside_the_plain_form_give_the_general_result(live, service, mutate):
    rows = make_rows("FPosition", 3)
    for r in rows:
        r["TAG9"] = 1.5
        r["TAG4"] = "abc"
    text = mutate(envelope(json.dumps(rows, ensure_ascii=False)))
    direct, general, direct_line, general_line = both_ways(live, service, text, direct_read=False)
    assert same(direct.data, general.data) and direct.ok == general.ok
    assert direct_line == general_line


def test_domestic_margin_reads_the_first_row(live, service):
    rows = make_rows("DMargin", 2)
    direct, general, direct_line, general_line = both_ways(
        live, service, envelope(json.dumps(rows), "107"), client="homeledger", method="get_margin", args=(ACT, "TWD"))
    assert type(direct.data).__name__ == "DMargin" and same(direct.data, general.data)
    assert direct.data.current_count == 1 and direct_line == general_line
