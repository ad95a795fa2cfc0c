"""Writes the seed corpora of the fuzz targets from the local test broker's own
frame builders and test PKI, one directory per target:

    python fuzz/seeds.py OUTDIR

A target added later gets its seeds from a function named after it below.
"""
import json
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, ROOT)

from tests.broker import abroadorder, abroadquote, equityquote, homeorder, homequote  # noqa: E402

QUOTE_CODES = ("20", "21", "22", "23", "60", "80", "82", "72", "X020", "X021", "X060", "X080")


def quote_frames():
    frames = []
    for n, code in enumerate(QUOTE_CODES):
        kind = homequote.ANSWER_KIND[code]
        fields = homequote.sample_fields(code, "TXFG5", n)
        frames.append(homequote.real_frame([homequote.item(kind, fields)]))
        frames.append(homequote.frame(homequote.HEAD_QUERY, homequote.item(kind, fields).encode()))
        frames.append(homequote.frame(homequote.HEAD_QUERY, (kind + "\n").encode(), end=b""))
    many = [homequote.item(homequote.ANSWER_KIND[c], homequote.sample_fields(c, "MXFG5", 3)) for c in QUOTE_CODES]
    frames.append(homequote.real_frame(many))
    # A trade with detail trades, and one whose count reaches past its fields.
    trade = homequote.sample_fields("20", "TXFG5")
    frames.append(homequote.real_frame([homequote.item("21", trade[:9] + ["3"] + ["22000", "1"] * 3)]))
    frames.append(homequote.real_frame([homequote.item("21", trade[:9] + ["9223372036854775807"] + trade[10:])]))
    return frames


def values(names, **over):
    """The values of the fields `names` in order: those given, the others empty."""
    v = {name: "" for name in names}
    v.update(over)
    return [v[n] for n in names]


def order_frames():
    reply = dict(tradeseq="1", networkid="R0000001", orinetworkid="R0000001", exectype="0", ordertime="093000123",
                 orderno="A0001", productkind="1", brokerid="F000000", investoracno="1234567", productid="TXFG5",
                 bs="B", ordertype="L", price="22000", orderqty="2", ordercondition="R", opencloseflag="0",
                 befsqty="0", leavesqty="2", statuscode="0000", orderstatus="委託成功", flowgroup="01",
                 tradedate="20260101", acccountdate="20260101", aeflag="0", loginid="demo", oriseq="AGmb800001")
    fill = dict(tradeseq="2", networkid="R0000001", orinetworkid="R0000001", exectype="1", matchtime="093001123",
                orderno="A0001", productkind="1", brokerid="F000000", investoracno="1234567", productid="TXFG5",
                bs="B", matchprice="22000", matchqty="1", befsqty="2", leavesqty="1", cumqty="1", execid="X0000001",
                flowgroup="01", tradedate="20260101", accountdate="20260101")
    reply_body = homeorder.join_fields(values(homeorder.REPLY_FIELDS, **reply))
    fill_body = homeorder.join_fields(values(homeorder.FILL_FIELDS, **fill))
    return answer_frames(reply_body, fill_body, ("300", "301"), "AGmb800001", "AGmb800002")


def answer_frames(reply_body, fill_body, codes, seq, failed_seq):
    """A reply, a fill and a refusal in both encodings, alone and together
    in one read."""
    out = []
    for encode in ("1", "0"):
        r = homeorder.build_frame(homeorder.HEAD_VIPMSG, seq, codes[0], reply_body, encode=encode)
        f = homeorder.build_frame(homeorder.HEAD_VIPMSG, seq, codes[1], fill_body, encode=encode)
        e = homeorder.build_frame(homeorder.HEAD_VIPMSG, failed_seq, "200", "委託失敗".encode("cp950"),
                                  returncode="0000099", encode=encode)
        out += [r, f, e, r + f + f, r + e]
    return out


def abroad_order():
    """Foreign replies and fills of one order (a spread among them), as the
    exchange echoes the request number: padded with blanks to ten bytes."""
    legs = dict(exchange="CME", symbol="ES", maturitymonthyear="202612", putorcall="F", strikeprice="",
                productkind="1")
    spread = dict(legs, symbol2="ES", maturitymonthyear2="202703", putorcall2="F", side1="B", productkind="3")
    reply = dict(tradeseq="1", networkid="N0000001", exectype="0", ordertime="093000123", orderno="F0001",
                 brokerid="F000000", investoracno="7654321", bs="B", ordertype="L",
                 price="5000.25", orderqty="3", ordercondition="R", opencloseflag="", befsqty="3", leavesqty="3",
                 cumqty="0", statuscode="0000", orderstatus="委託成功", tradedate="20260101", aeflag="0",
                 loginid="demo")
    fill = dict(tradeseq="2", networkid="N0000001", exectype="1", matchtime="093001123", orderno="F0001",
                brokerid="F000000", investoracno="7654321", bs="B", matchprice="5000.25",
                matchqty="1", befsqty="3", leavesqty="2", cumqty="1", execid="E0000001", ordexecid="OE0000001",
                tradedate="20260101")
    out = []
    for extra in (legs, spread):
        r = homeorder.join_fields(values(abroadorder.REPLY_FIELDS, **reply, **extra))
        f = homeorder.join_fields(values(abroadorder.FILL_FIELDS, **fill, **extra))
        out += answer_frames(r, f, ("310", "311"), "AGmb8000  ", "AGmb8001  ")
    return out


def frame_cutter():
    alive = homequote.frame(homequote.HEAD_ALIVE)
    seeds = [bytes([0]) + b"".join(quote_frames()), bytes([2]) + alive + b"".join(order_frames()),
             bytes([1]) + homequote.frame(0x23, b"x" * 3000) + alive[:30]]
    return seeds


def home_quote():
    return quote_frames()


def home_order():
    return order_frames()


def abroad_quote():
    c = abroadquote.Contract("CME", "ES", "202612", "F", "", "4", "100")
    items = [abroadquote.item(k, abroadquote.sample_values(k, i)) for i, k in enumerate(abroadquote.KINDS)]
    return [abroadquote.real_frame([abroadquote.package(c, items)]),
            abroadquote.real_frame([abroadquote.package(c, items[:2]), abroadquote.end_package()]),
            # a package of another format, a contract that is not ASCII, END alone
            abroadquote.real_frame([abroadquote.package(c, items[:1], fmt="XX"),
                                    abroadquote.package(abroadquote.Contract("CME", "小道瓊", "202612"), items[:2]),
                                    "PT"]),
            abroadquote.answer_frame([abroadquote.package(c, items, "P1"), abroadquote.end_package("P1")])]


def equity_quote():
    out = []
    for n, code in enumerate(equityquote.TYPES.values()):
        fields = equityquote.sample_fields(code, "2330", n)
        out.append(equityquote.frame(equityquote.HEAD_REAL, equityquote.body(["", equityquote.part(code, fields)])))
        out.append(equityquote.frame(equityquote.HEAD_REPLY, equityquote.body([equityquote.part(code, fields)])))
    return out


def cp950():
    return ["宏碁 台積電 委託成功".encode("cp950"), b"\xa7\xbb\xf9\xd6", b"abc\x81\n\xfe\xff\x80", homeorder.join_fields(
        ["完全成交", "部份成交", "TXFG5"])]


def http_answer():
    return [b"application/json; charset=big5\0/next?q=\xff\0" + b"0",
            b"text/plain;charset=\"UTF-8\"\0https://Example.COM:443/a b%zz#f\0" + b"\xe9\x8c\xaf",
            b"application/problem+json\0//h/x\0" + b"99"]


def http_exchange():
    ok = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
    return [
        b"\0" + ok,
        b"\1" + ok,
        b"\1HTTP/1.1 200 OK\r\n X-Folded: yes\r\nContent-Length: 2\r\n\r\n{}",
        b"\0HTTP/1.1 302 Found\r\nLocation: /x\xff\r\nContent-Length: 0\r\n\r\n",
        b"\1HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
    ]


def certkit():
    from cryptography.hazmat.primitives import serialization

    from tests.broker.pki import TestPKI

    with tempfile.TemporaryDirectory() as tmp:
        pki = TestPKI(tmp, key_size=1024)
        with open(pki.issue("A123456789", "1234"), "rb") as f:
            pfx = f.read()
        return [pfx, pki.last_cert.public_bytes(serialization.Encoding.DER)]


def number_run():
    """A pattern byte, then fields cut at 0x01 (a stock quote's book levels)."""
    book = "\x01".join(f"{311.7 - k / 2:.2f}\x01{20 + 5 * k}" for k in range(10))
    long_book = "\x01".join(f"{1234567.125 + k:.3f}\x01{123456789 + k}" for k in range(10))
    odd = "\x01".join(["1..2", "3", "-1", "4.", ".", "", "12345678901234567", "0.5"] * 3)
    return [bytes([0]) + book.encode(), bytes([8]) + long_book.encode(), bytes([0x21]) + odd.encode(),
            bytes([2]) + b"1.5\x01.25\x0110.", bytes([5]) + "\x01".join(["7", "7.5"] * 40).encode()]


def kept_texts():
    """A set-up byte (bit 0 CP950, bits 1-2 the separator: 0x01 or "@", bit 3
    a contract), with a contract the byte of its length and its text, then an
    item's text: domestic, stock (CP950, with books) and foreign items."""
    seeds = []
    for n, code in enumerate(("20", "21", "23", "60", "80", "72")):
        seeds.append(bytes([2]) + "@".join(homequote.sample_fields(code, "TXFG5", n)).encode() + b"\n")
    for n, code in enumerate(equityquote.TYPES.values()):
        seeds.append(bytes([1]) + "\x01".join(equityquote.sample_fields(code, "2330", n)).encode("cp950"))
    book = equityquote.sample_fields(0x06, "2330")
    book[9], book[12] = "1,5", "\uff11\uff12"  # no plain number: a comma, full-width digits
    seeds.append(bytes([1]) + "\x01".join(book).encode("cp950"))
    c = abroadquote.Contract("CME", "ES", "202612", "F", "", "4", "100").item().encode()
    for i, k in enumerate(abroadquote.KINDS):
        seeds.append(bytes([8, len(c)]) + c + abroadquote.item(k, abroadquote.sample_values(k, i)).encode())
    return seeds


def bar_reply():
    """The count asked for (one byte), then a chart-bar answer."""
    from tests.broker.barservice import sample_bars

    bars = sample_bars("TXFG5", "1", "1K", 1749546000, 1749546000 + 600, 5)
    bars[1].update(productId=None, volume=12.7, high=True)
    return [bytes([5]) + json.dumps({"success": True, "message": "", "data": bars}).encode(),
            bytes([2]) + json.dumps({"success": False, "message": "查無商品資料"}, ensure_ascii=False).encode(),
            bytes([0]) + b'{"success": 1, "data": [], "success": "", "message": "\\ud83d\\ude00"}']


def main(outdir, names):
    for name in names:
        make = globals().get(name)
        if make is None:
            print(f"no seeds for {name}", file=sys.stderr)
            continue
        d = os.path.join(outdir, name)
        os.makedirs(d, exist_ok=True)
        for i, seed in enumerate(make()):
            with open(os.path.join(d, f"seed-{i:03d}"), "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:] or sorted(n[:-4] for n in os.listdir(os.path.join(ROOT, "fuzz", "targets"))))
