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
