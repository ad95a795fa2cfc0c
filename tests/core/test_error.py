"""The message tables of varnex.core.error."""
import pytest

from varnex.core.error import Error, OrderError

ERROR = {
    "MSG000": "登入成功!", "MSG001": "使用者密碼未設定!", "MSG002": "密碼不能為空!",
    "MSG003": "密碼錯誤,請重新輸入!", "MSG004": "查無此使用者,請重新輸入!", "MSG005": "該帳號不允許操作!",
    "MSG006": "登出成功!", "MSG007": "尚未登入!", "MSG008": "無法使用API!", "MSG009": "登入失敗!",
    "MSG010": "查無資料!", "MSG011": "不允許操作!", "MSG012": "超過每分鐘限制!", "MSG013": "超過商品數限制!",
    "MSG014": "尚未連線",
}
ORDER_ERROR = {
    "MSG000": "買賣別輸入錯誤!(B/S)", "MSG001": "委託種類輸入錯誤!(R/F/K)", "MSG002": "下單種類輸入錯誤!(Y/N/'')",
    "MSG003": "沖銷輸入錯誤!(Y/N)", "MSG004": "格式錯誤", "MSG005": "必輸欄位!", "MSG007": "超過委託筆數限制",
    "MSG008": "請輸入有效委託書號", "MSG009": "必須>0!", "MSG010": "超過單筆下單口數!",
    "MSG011": "CALL PUT 請輸入 期貨:空白 CALL:C PUT:P!", "MSG012": "履約價請輸入數值",
    "MSG013": "下單方式請輸入M:市價、L:限價、3:停損市價、4:停損限價", "MSG014": "新平倉碼請輸入Y:新倉、N：平倉",
    "MSG015": "當沖碼請輸入Y:當沖、N:非當沖", "MSG016": "尚未連線",
}


@pytest.mark.parametrize("table,entries", [(Error, ERROR), (OrderError, ORDER_ERROR)], ids=["Error", "OrderError"])
def test_tables_hold_exactly_their_texts(table, entries):
    names = {n for n in vars(table) if n.startswith("MSG")}
    assert names == set(entries)
    for name, text in entries.items():
        assert getattr(table, name) == text


@pytest.mark.parametrize("text,length", [
    (Error.MSG000, 13), (OrderError.MSG011, 46), (OrderError.MSG014, 42), (Error.MSG014, 12),
])
def test_byte_lengths(text, length):
    assert len(text.encode("utf-8")) == length


def test_gaps_and_shared_texts():
    assert not hasattr(OrderError, "MSG006") and not hasattr(Error, "MSG015")
    assert Error.MSG014 == OrderError.MSG016 == "尚未連線"
    assert Error.MSG011.endswith("!") and Error.MSG005.endswith("!")
