#include "core/quote/barhistory.h"

#include <stdexcept>

#include "core/util/urlencode.h"

namespace varnex::quote::bars {

CountCheck check_count(std::string_view text) noexcept {
    if (text.empty()) return {kCountNotDigits};
    std::int64_t value = 0;
    bool over = false;
    for (char c : text) {
        if (c < '0' || c > '9') return {kCountNotDigits};
        if (!over) {
            value = value * 10 + (c - '0');
            over = value > kMaxBars;
        }
    }
    if (over) return {kCountOverLimit};
    return {std::nullopt, value};
}

std::optional<std::string_view> check_range(std::string_view interval, std::int64_t whole_days,
                                            double seconds) noexcept {
    if (interval == "D") {
        if (whole_days > kMaxDays) return kDaysOverLimit;
    } else if (seconds / 60.0 > kMaxMinutes) {
        return kMinutesOverLimit;
    }
    return std::nullopt;
}

std::string query_text(const BarService& service, std::string_view interval, std::int64_t ftime, std::int64_t time,
                       std::string_view productkind, std::string_view productid, std::string_view count) {
    using urlencode::encode_query_value;
    std::string q(service.interval);
    q += encode_query_value(interval);
    q += service.ftime;
    q += std::to_string(ftime);
    q += service.time;
    q += std::to_string(time);
    q += service.productkind;
    q += encode_query_value(productkind);
    q += service.productid;
    q += encode_query_value(productid);
    q += service.count;
    q += encode_query_value(count);
    return q;
}

std::string contract_product_id(std::span<const std::string> parts) {
    std::string id;
    for (const std::string& part : parts) {
        if (part.find('|') != std::string::npos)
            throw std::invalid_argument("a contract field may not contain \"|\": " + part);
        if (&part != parts.data()) id += '|';
        id += part;
    }
    return id;
}

}  // namespace varnex::quote::bars
