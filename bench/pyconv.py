"""The number conversions of the pure-Python baselines: a price or quantity
text that does not read is 0, as in the library's records."""


def parse_float(text):
    try:
        return float(text.replace(",", ""))
    except ValueError:
        return 0


def parse_number(text):
    try:
        return int(text)
    except ValueError:
        return 0


def read_price(text):
    """parse_float as a careful engineer writes it: the plain text reads at
    once, only a text that fails is looked at again (thousands separators)."""
    try:
        return float(text)
    except ValueError:
        try:
            return float(text.replace(",", ""))
        except ValueError:
            return 0
