"""The broker's account service: POST "/WS_GetJson" with a form body whose one
key "data" holds the JSON envelope {"ROOT": {"HEAD": {"TIME", "FUNCTION",
"SYSTEMCODE", "RETURECODE"}, "BODY": {"TAG0": ..., "TAG1": ..., ...}}}.

Function codes: "107" domestic margin, "103" domestic positions, "102"
domestic open interest, "119" combination and split, "120" net-off, "009"
foreign margin, "002" foreign positions, "021" foreign open interest. The
answer is {"ROOT": {"HEAD": {..., "RETURNCODE": "0"}, "BODY": {"DATA":
[rows]}}}; each row of a figure query carries the keys "TAG0", "TAG1", ...
in the order of the record's fields (FIELDS); a combination or net-off
answer is one row whose "TAG2" is "00" when accepted and whose "TAG3" says
why not. A body of the wrong keys gets return code "2" without a BODY.

`AccountService.mount(webapi)` adds the route to the web API (whose HEAD
answers serve the connect test). A test sets an account's rows
(`set_rows`) or forces the answers of a function code (`force`): return
codes, refusals, empty or null rows, rows that are no list, a row missing a
key, a text that is no JSON, an HTTP status, a slow answer.

Written from the protocol alone; nothing here imports varnex.
"""
from __future__ import annotations

import json
import threading
import urllib.parse
from dataclasses import dataclass
from typing import Any

from .webapi import Reply

ROUTE = "/WS_GetJson"

# Field names and kinds of the rows: "i" integer, "f" number, "t" text.
FIELDS = {
    'DMargin': (('total_count', 'i'), ('current_count', 'i'), ('network_id', 't'), ('company', 't'),
        ('actno', 't'), ('account_date', 't'), ('currency', 't'), ('exrate', 'f'), ('lctdab', 'f'),
        ('ltdab', 'f'), ('dwamt', 'f'), ('osprtlos', 'f'), ('prtlos', 'f'), ('optosprtlos', 'f'),
        ('optprtlos', 'f'), ('tpremium', 'f'), ('orignfee', 'f'), ('ctaxamt', 'f'), ('ordpremium', 'f'),
        ('ctdab', 'f'), ('ordiamt', 'f'), ('iamt', 'f'), ('mamt', 'f'), ('ordcexcess', 'f'),
        ('bpremium', 'f'), ('spremium', 'f'), ('optequity', 'f'), ('inirate', 'f'), ('matrate', 'f'),
        ('liquidation_ratio', 'f'), ('twdoptequity', 'f'), ('twdinirate', 't'), ('twdordexcess', 'f'),
        ('securities_payment_amount', 'f'), ('tmp1prices', 'f'), ('optrate', 'f'), ('update_date', 't'),
        ('update_time', 't'), ('securities_valuation', 't'), ('excerciseprice', 'f'),
        ('transaction_total_quota', 'f'), ('excess_margin', 'f'), ('data_source_type', 't'),
        ('night_session_closing_ctdab', 'f'), ('night_session_optrate', 'f'),
        ('night_session_optequity', 'f'), ('night_session_iamt', 'f'), ('night_session_mamt', 'f'),),
    'DPosition': (('total_count', 'i'), ('current_count', 'i'), ('network_id', 't'), ('company', 't'),
        ('actno', 't'), ('currency', 't'), ('product', 't'), ('month', 't'), ('call_put', 't'),
        ('strike_price', 'f'), ('ot_qty_b', 'i'), ('ot_qty_s', 'i'), ('noworder_qty_b', 'i'),
        ('noworder_qty_s', 'i'), ('nowmatch_qty_b', 'i'), ('nowmatch_qty_s', 'i'),
        ('today_close_position', 'i'), ('current_buy_open_position', 'i'),
        ('current_sell_open_position', 'i'), ('combined_buy_balance', 'f'), ('combined_sell_balance', 'f'),
        ('open_buy_position_average_cost', 'f'), ('open_sell_position_average_cost', 'f'),
        ('buyer_IAMT', 'f'), ('seller_IAMT', 'f'), ('buyer_MAMT', 'f'), ('seller_MAMT', 'f'),
        ('product_base_number', 'i'), ('reference_realPrice', 'f'), ('close_position_pnl', 'f'),
        ('product_name', 't'), ('buy_spread_points', 'f'), ('sell_spread_points', 'f'),
        ('floating_pnl', 'f'), ('data_source_type', 't'), ('productkind', 't'), ('productid', 't'),),
    'DUnliquidation': (('total_count', 'i'), ('current_count', 'i'), ('network_id', 't'), ('company', 't'),
        ('actno', 't'), ('productid', 't'), ('bs', 't'), ('totalotqty', 'i'), ('avgmatchprice', 'f'),
        ('realprice', 'f'), ('reftotalpl', 'f'), ('ctaxamt', 'f'), ('commission_fee', 'f'),
        ('net_profit_loss', 'f'), ('leg1_product_category', 't'), ('leg1_product_date', 't'),
        ('leg1_strike_price', 't'), ('leg1_call_put', 't'), ('leg1_buy_sell', 't'),
        ('leg1_average_price', 'f'), ('leg2_product_category', 't'), ('leg2_product_date', 't'),
        ('leg2_strike_price', 't'), ('leg2_call_put', 't'), ('leg2_buy_sell', 't'),
        ('leg2_average_price', 'f'), ('product_name', 't'), ('leg1_productid', 't'), ('leg2_productid', 't'),
        ('multiname', 't'), ('data_source_type', 't'),),
    'FMargin': (('total_count', 'i'), ('current_count', 'i'), ('web_code', 't'), ('web_serial', 't'),
        ('currency', 't'), ('previous_day_balance', 'f'), ('commission', 'f'), ('exchange_rate', 'f'),
        ('futures_tax', 'f'), ('deposit_withdrawal_amount', 'f'), ('close_pnl', 'f'),
        ('unrealized_pnl', 'f'), ('buy_option_market_value', 'f'), ('sell_option_market_value', 'f'),
        ('order_withholding_premium', 'f'), ('today_premium_income_expense', 'f'), ('net_value', 'f'),
        ('original_margin', 'f'), ('maintenance_margin', 'f'), ('available_balance', 'f'),
        ('order_available_margin', 'f'), ('today_order_margin', 'f'), ('performance_pnl', 'f'),
        ('variable_premium', 'f'), ('marking_time', 't'), ('additional_payment', 'f'),
        ('yesterday_unrealized_pnl', 'f'), ('today_intraday_unrealized_pnl', 'f'),
        ('sell_vertical_spread_market_value', 'f'), ('strike_payment', 'f'), ('today_balance', 'f'),
        ('account_total_market_value', 'f'), ('full_original_margin', 'f'), ('total_market_value_risk', 'f'),
        ('risk_coefficient', 'f'), ('maintenance_rate', 'f'), ('company_type', 't'), ('account', 't'),
        ('group', 't'), ('trader', 't'),),
    'FPosition': (('total_count', 'i'), ('current_count', 'i'), ('web_code', 't'), ('web_serial', 't'),
        ('company_type', 't'), ('client_account', 't'), ('exchange', 't'), ('trade_type', 't'),
        ('product_code', 't'), ('product_year_month', 't'), ('strike_price', 'f'), ('buy_sell_option', 't'),
        ('net_buy', 'i'), ('net_sell', 'i'), ('buyer_position', 'i'), ('seller_position', 'i'),
        ('buyer_transaction', 'i'), ('seller_transaction', 'i'), ('buyer_order', 'i'), ('seller_order', 'i'),
        ('delivery_date', 't'), ('currency', 't'), ('average_deal_price', 'f'), ('instant_price', 'f'),
        ('unrealized_pnl', 'f'), ('close_volume', 'i'), ('close_pnl', 'f'), ('group', 't'), ('trader', 't'),
        ('abbreviation', 't'), ('price_base', 't'),),
    'FUnliquidation': (('total_count', 'i'), ('current_count', 'i'), ('company_type', 't'),
        ('client_account', 't'), ('exchange', 't'), ('buy_sell_type_1', 't'), ('trade_type_1', 't'),
        ('product_code_1', 't'), ('product_year_month_1', 't'), ('strike_price_1', 'f'),
        ('buy_sell_option_1', 't'), ('open_interest_1', 'i'), ('settlement_price_1', 'f'),
        ('spot_price_1', 'f'), ('unrealized_pnl_1', 'f'), ('initial_margin_1', 'f'),
        ('maintenance_margin_1', 'f'), ('currency_1', 't'), ('deal_price_1', 'f'), ('broker_code', 't'),
        ('unrealized_pnl_ntd_1', 'f'), ('commission_1', 'f'), ('business_tax_1', 'f'),
        ('net_open_interest_pnl_1', 'f'), ('net_open_interest_pnl_ntd_1', 'f'), ('group', 't'),
        ('trader', 't'), ('abbreviation', 't'), ('backend_pricebase', 't'), ('display_pricebase', 't'),),
}

# Function code: (record, number of body keys, market, body key of the account number).
CODES = {
    "107": ("DMargin", 7, "home", "TAG0"),
    "103": ("DPosition", 6, "home", "TAG0"),
    "102": ("DUnliquidation", 9, "home", "TAG0"),
    "119": (None, 20, "home", "TAG1"),
    "120": (None, 12, "home", "TAG1"),
    "009": ("FMargin", 4, "abroad", "TAG0"),
    "002": ("FPosition", 4, "abroad", "TAG0"),
    "021": ("FUnliquidation", 4, "abroad", "TAG0"),
}


def sample_value(kind: str, name: str, seed: int) -> Any:
    if kind == "i":
        return seed % 50 + 1
    if kind == "f":
        return round(1000.25 + seed * 13.5, 2)
    if name in ("currency", "currency_1"):
        return "TWD" if seed % 2 == 0 else "USD"
    return f"{name[:6]}{seed}" if seed % 3 else f"臺指{seed}"


def make_row(record: str, index: int = 0, total: int = 1, **values: Any) -> dict[str, Any]:
    """One row of `record` in wire form (TAG keys): sample values, the row
    count and number, then `values` by field name."""
    fields = FIELDS[record]
    known = {name for name, _ in fields}
    unknown = set(values) - known
    if unknown:
        raise KeyError(f"{record} has no field {sorted(unknown)}")
    row = {}
    for i, (name, kind) in enumerate(fields):
        if name == "total_count":
            v = total
        elif name == "current_count":
            v = index + 1
        else:
            v = sample_value(kind, name, index * 7 + i)
        row[f"TAG{i}"] = values.get(name, v)
    return row


def make_rows(record: str, count: int, **values: Any) -> list[dict[str, Any]]:
    return [make_row(record, i, count, **values) for i in range(count)]


@dataclass
class AccountRequest:
    function: str
    body: dict[str, Any]   # the TAG keys in the order sent
    head: dict[str, Any]
    form: dict[str, list[str]]


@dataclass
class Forced:
    kind: str
    value: Any = None
    delay: float = 0.0


class AccountService:
    """The "/WS_GetJson" route. Accounts answer with sample rows (two rows of
    positions and open interest, one margin row) until `set_rows` gives their
    own; an account the service does not know gets no rows."""

    def __init__(self, accounts: tuple[str, ...] = ("1234567", "7654321")):
        self.accounts = set(accounts)
        self.rows: dict[tuple[str, str], list[dict[str, Any]]] = {}
        self.forced: dict[str, Forced] = {}
        self.requests: list[AccountRequest] = []
        self._cache: dict[tuple[str, str], bytes] = {}
        self._lock = threading.Lock()

    def mount(self, webapi) -> "AccountService":
        webapi.add_route("POST", ROUTE, self.answer)
        return self

    # ------------------------------------------------------------ set-up

    def set_rows(self, function: str, actno: str, rows: list[dict[str, Any]]) -> None:
        with self._lock:
            self.rows[(function, actno)] = rows
            self._cache.clear()

    def force(self, function: str, kind: str, value: Any = None, delay: float = 0.0) -> None:
        """Forces the answers of `function`: "returncode" (value: the code, no
        BODY), "returncode_body" (code "2", BODY the value), "refuse" (status
        row value or "01"), "refuse_without_reason" (no "TAG3"), "no_status",
        "empty", "null", "no_data_key", "rows_not_list", "missing_key" (value:
        the key left out of the first row), "wrong_kind" (value: (key, value)),
        "nonjson", "status" (value: the HTTP status), "slow" (delay seconds),
        "raw" (value: the answer's JSON text, sent as it is)."""
        with self._lock:
            self.forced[function] = Forced(kind, value, delay)

    def clear(self) -> None:
        with self._lock:
            self.forced.clear()

    def requests_for(self, function: str) -> list[AccountRequest]:
        with self._lock:
            return [r for r in self.requests if r.function == function]

    # ------------------------------------------------------------ answers

    def answer(self, req):
        form = urllib.parse.parse_qs(req.body.decode("utf-8"), keep_blank_values=True, strict_parsing=True)
        if list(form) != ["data"] or len(form["data"]) != 1:
            return Reply(400, "表單格式錯誤")
        try:
            envelope = json.loads(form["data"][0], object_pairs_hook=dict)
            head = envelope["ROOT"]["HEAD"]
            body = envelope["ROOT"]["BODY"]
            function = head["FUNCTION"]
        except (ValueError, KeyError, TypeError):
            return Reply(400, "資料格式錯誤")
        with self._lock:
            self.requests.append(AccountRequest(function, body, head, form))
            forced = self.forced.get(function)
        spec = CODES.get(function)
        if spec is None:
            return Reply(body=self._envelope(function, "999"))
        record, keys, _, account_key = spec
        if not isinstance(body, dict) or list(body) != [f"TAG{i}" for i in range(keys)]:
            return Reply(body=self._envelope(function, "2"))
        actno = body[account_key]
        if forced is not None:
            return self._forced(function, record, actno, forced)
        if record is None:
            return Reply(body=self._envelope(function, "0", self._request_rows(function, body)))
        return self._figures(function, record, actno)

    def _figures(self, function: str, record: str, actno: Any):
        key = (function, str(actno))
        with self._lock:
            data = self._cache.get(key)
            if data is None:
                rows = self.rows.get(key)
                if rows is None:
                    known = isinstance(actno, str) and actno in self.accounts
                    rows = make_rows(record, 1 if record.endswith("Margin") else 2) if known else []
                data = json.dumps(self._envelope(function, "0", rows), ensure_ascii=False).encode("utf-8")
                self._cache[key] = data
        return Reply(body=data, content_type="application/json; charset=utf-8")

    @staticmethod
    def _request_rows(function: str, body: dict[str, Any]) -> list[dict[str, Any]]:
        """The broker's verdict on a combination or net-off request."""
        row = {"TAG0": body["TAG0"], "TAG1": body["TAG1"], "TAG2": "00", "TAG3": "申請成功"}
        if function == "119":
            strikes = (body["TAG7"], body["TAG13"])
            if not all(isinstance(s, str) and s.isdigit() and len(s) >= 9 for s in strikes):
                row.update(TAG2="05", TAG3="履約價格式錯誤")
            elif body["TAG2"] not in ("1", "2", "3"):
                row.update(TAG2="03", TAG3="申請類別錯誤")
        return [row]

    def _forced(self, function: str, record: str | None, actno: Any, forced: Forced):
        kind, value = forced.kind, forced.value
        rows = make_rows(record, 2) if record else [{"TAG0": "F001000", "TAG1": actno, "TAG2": "00",
                                                     "TAG3": "申請成功"}]
        if kind == "raw":
            return Reply(body=value.encode("utf-8"), content_type="application/json; charset=utf-8")
        if kind == "returncode":
            return Reply(body=self._envelope(function, value or "1"))
        if kind == "returncode_body":
            env = self._envelope(function, "2")
            env["ROOT"]["BODY"] = value
            return Reply(body=env)
        if kind == "refuse":
            rows[0].update(TAG2=value or "01", TAG3="部位不足, 無法組合")
        elif kind == "refuse_without_reason":
            rows[0]["TAG2"] = "01"
            del rows[0]["TAG3"]
        elif kind == "no_status":
            del rows[0]["TAG2"]
        elif kind == "empty":
            rows = []
        elif kind == "null":
            rows = None
        elif kind == "no_data_key":
            env = self._envelope(function, "0")
            env["ROOT"]["BODY"] = {}
            return Reply(body=env)
        elif kind == "rows_not_list":
            rows = rows[0]
        elif kind == "missing_key":
            del rows[0][value]
        elif kind == "wrong_kind":
            rows[0][value[0]] = value[1]
        elif kind == "nonjson":
            return Reply(body="<html>系統維護中</html>", content_type="text/html; charset=utf-8")
        elif kind == "status":
            return Reply(value, "服務暫停")
        elif kind == "slow":
            return Reply(body=self._envelope(function, "0", rows), delay=forced.delay)
        return Reply(body=self._envelope(function, "0", rows))

    @staticmethod
    def _envelope(function: str, code: str, rows: Any = ...) -> dict[str, Any]:
        root: dict[str, Any] = {"HEAD": {"FUNCTION": function, "RETURNCODE": code}}
        if rows is not ...:
            root["BODY"] = {"DATA": rows}
        return {"ROOT": root}
