/*
 * Turns return codes into their messages through a fixed table, writes a local time as nine
 * digits, and wraps JSON text as a form body.
 */
#include "core/http/envelope.h"

#include <cstdio>
#include <ctime>

#include "core/util/urlencode.h"

namespace varnex::http {

const std::array<SystemCode, 12> system_codes{{
    {"0", "成功"},
    {"1", "查無資料"},
    {"2", "輸入格式錯誤"},
    {"3", "日期超過區間範圍"},
    {"700", "訊息平台錯誤"},
    {"701", "智慧單錯誤"},
    {"881", "AS400 連線失敗"},
    {"991", "驗章失敗"},
    {"992", "後臺連線失敗"},
    {"993", "DB連線錯誤"},
    {"998", "系統錯誤"},
    {"999", "WEB系統錯誤"},
}};

// A code outside the table is appended to the general text, so 12 gives 錯誤代碼12.
std::string return_code_message(std::string_view code) {
    for (const auto& entry : system_codes) {
        if (code == entry.code) return entry.contents;
    }
    std::string out = "錯誤代碼";
    out += code;
    return out;
}

std::string envelope_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since_epoch = when.time_since_epoch();
    // Rounding down keeps the milliseconds within 0 to 999 even for times before 1970;
    // 09:05:07.042 becomes 090507042.
    const auto secs = floor<seconds>(since_epoch);
    const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return buf;
}

std::string envelope_form_body(std::string_view envelope_json) {
    return "data=" + urlencode::form_encode(envelope_json);
}

}  // namespace varnex::http
