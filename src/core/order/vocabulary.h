// The order vocabulary both order protocols share: request and reply kinds,
// the status texts and codes of order records, and the request defaults.
// Each market's namespace takes these names in (core/order/home.h,
// core/order/abroad.h) beside its own (function codes, market-only codes).
#pragma once

#include <string_view>

namespace varnex::order::vocabulary {

// Kinds of requests (exectype) and of replies and fills.
inline constexpr std::string_view NEW_ORDER = "0";
inline constexpr std::string_view CANCEL_ORDER = "4";
inline constexpr std::string_view DELETE_ORDER = "5";
inline constexpr std::string_view CHANGE_ORDER = "m";
inline constexpr std::string_view ERROR_REPLY = "8";
inline constexpr std::string_view PART_MATCH = "1";
inline constexpr std::string_view FULL_MATCH = "2";

// Status texts.
inline constexpr std::string_view ORDERING = "委託中";
inline constexpr std::string_view ORDERINGCANCEL = "取消中";
inline constexpr std::string_view ORDERINGDEL = "減量中";
inline constexpr std::string_view ORDERINGCHANGE = "改價中";
inline constexpr std::string_view ORDERED = "委託成功";
inline constexpr std::string_view ORDEREDDEL = "減量成功";
inline constexpr std::string_view ORDEREDCANCEL = "刪單成功";
inline constexpr std::string_view MATCHEDPART = "部份成交";
inline constexpr std::string_view MATCHED = "完全成交";
inline constexpr std::string_view ORDEREDCHANGE = "改價成功";

// Status codes.
inline constexpr std::string_view START = "STAR";
inline constexpr std::string_view ORDERED_CODE = "0000";
inline constexpr std::string_view ORDEREDDEL_CODE = "0001";
inline constexpr std::string_view ORDEREDCANCEL_CODE = "0002";
inline constexpr std::string_view MATCHEDPART_CODE = "0003";
inline constexpr std::string_view MATCHED_CODE = "0004";
inline constexpr std::string_view ORDEREDCHANGE_CODE = "0006";
inline constexpr std::string_view ERROR_CODE = "9999";  // the server refused the request

// Request defaults.
inline constexpr std::string_view ODRSRC = "s";
inline constexpr std::string_view ODRMEDIA = "";
inline constexpr std::string_view ORDER_SRC = "A";
inline constexpr std::string_view INFOR_SRC = "999";

}  // namespace varnex::order::vocabulary
