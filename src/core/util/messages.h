// The user-visible message tables. Entry names double as error codes.
#pragma once

#include <array>
#include <string_view>

namespace varnex::messages {

struct Entry {
    const char* name;
    const char* text;
};

inline constexpr std::array<Entry, 15> error_table{{
    {"MSG000", "登入成功!"},
    {"MSG001", "使用者密碼未設定!"},
    {"MSG002", "密碼不能為空!"},
    {"MSG003", "密碼錯誤,請重新輸入!"},
    {"MSG004", "查無此使用者,請重新輸入!"},
    {"MSG005", "該帳號不允許操作!"},
    {"MSG006", "登出成功!"},
    {"MSG007", "尚未登入!"},
    {"MSG008", "無法使用API!"},
    {"MSG009", "登入失敗!"},
    {"MSG010", "查無資料!"},
    {"MSG011", "不允許操作!"},
    {"MSG012", "超過每分鐘限制!"},
    {"MSG013", "超過商品數限制!"},
    {"MSG014", "尚未連線"},
}};

inline constexpr std::array<Entry, 16> order_error_table{{
    {"MSG000", "買賣別輸入錯誤!(B/S)"},
    {"MSG001", "委託種類輸入錯誤!(R/F/K)"},
    {"MSG002", "下單種類輸入錯誤!(Y/N/'')"},
    {"MSG003", "沖銷輸入錯誤!(Y/N)"},
    {"MSG004", "格式錯誤"},
    {"MSG005", "必輸欄位!"},
    {"MSG007", "超過委託筆數限制"},
    {"MSG008", "請輸入有效委託書號"},
    {"MSG009", "必須>0!"},
    {"MSG010", "超過單筆下單口數!"},
    {"MSG011", "CALL PUT 請輸入 期貨:空白 CALL:C PUT:P!"},
    {"MSG012", "履約價請輸入數值"},
    {"MSG013", "下單方式請輸入M:市價、L:限價、3:停損市價、4:停損限價"},
    {"MSG014", "新平倉碼請輸入Y:新倉、N：平倉"},
    {"MSG015", "當沖碼請輸入Y:當沖、N:非當沖"},
    {"MSG016", "尚未連線"},
}};

// Shorthands for the texts the clients use in their refusals.
inline constexpr std::string_view kNotAllowed = "不允許操作!";        // Error.MSG011
// A quote server name that the settings' server list does not hold.
inline constexpr std::string_view kUnknownServer = "查無主機";
inline constexpr std::string_view kNotConnected = "尚未連線";           // Error.MSG014
inline constexpr std::string_view kPerMinuteLimit = "超過每分鐘限制!";  // Error.MSG012
inline constexpr std::string_view kProductLimit = "超過商品數限制!";    // Error.MSG013
inline constexpr std::string_view kAccountNotAllowed = "該帳號不允許操作!";  // Error.MSG005

}  // namespace varnex::messages
