"""A short varnex session.

For now: load a small domestic product list into the product registry the way
login does, and form a few product ids from it.
"""
import json

from varnex.core.common import Common
from varnex.product.homeline import Homeline, Homelines

# A small answer of the domestic product list, as the catalogue service sends it.
PRODUCT_LIST = """[
  {"kind_id": "TXF", "name": "臺股期貨", "stock_id": "", "subtype": "I",
   "contract_size": 200.0, "strike_price_decimal_locator": 0},
  {"kind_id": "TXO", "name": "臺指選擇權", "stock_id": "", "subtype": "I",
   "contract_size": 50.0, "strike_price_decimal_locator": 0},
  {"kind_id": "GTO", "name": "櫃買選擇權", "stock_id": "", "subtype": "I",
   "contract_size": 50.0, "strike_price_decimal_locator": 1}
]"""


def load_products(text):
    """Installs a new, empty registry map, then stores each product under its code."""
    Homelines.Homelines = {}
    for item in json.loads(text):
        product = Homeline(item)
        Homelines.Homelines[product.kind_id] = product


def main():
    load_products(PRODUCT_LIST)
    print(f"{len(Homelines.Homelines)} domestic products:", ", ".join(Homelines.Homelines))
    legs = [
        ("TXF future, Dec 2025", ("TXF", "", "202512", "", "", "", 0, 0, "B", "")),
        ("TXO call 17000, Dec 2025", ("TXO", "", "202512", "", "C", "", 17000, 0, "B", "")),
        ("TXO put 9500, Dec 2025", ("TXO", "", "202512", "", "P", "", 9500, 0, "S", "")),
        ("GTO call 245.5, Mar 2026", ("GTO", "", "202603", "", "C", "", 245.5, 0, "B", "")),
        ("TXF spread Dec/Jan", ("TXF", "TXF", "202512", "202601", "", "", 0, 0, "B", "S")),
        ("TXO call+put 17000", ("TXO", "TXO", "202512", "202512", "C", "P", 17000, 17000, "B", "B")),
    ]
    for label, args in legs:
        kind, product_id = Common.get_productid(*args)
        print(f"  {label:<26} kind {kind}  {product_id}")


if __name__ == "__main__":
    main()
