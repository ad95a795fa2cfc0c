// varnex.account.abroadticks: the foreign account records and the results of
// the foreign account queries.
#include <nanobind/nanobind.h>

#include "bind/support/accountrecord.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace acc = varnex::account;

namespace {
constexpr const char* kModule = "varnex.account.abroadticks";
}

NB_MODULE(abroadticks, m) {
    m.doc() = "外期帳務資料: 保證金、即時部位、未平倉彙總及其查詢結果";
    add_account_record(m, kModule, acc::kFMargin);
    add_account_record(m, kModule, acc::kFPosition);
    add_account_record(m, kModule, acc::kFUnliquidation);
    add_account_result(m, kModule, "FMarginResponse", "保證金查詢結果: ok, error, data (FMargin 清單)");
    add_account_result(m, kModule, "FPositionResponse", "即時部位查詢結果: ok, error, data (FPosition 清單)");
    add_account_result(m, kModule, "FUnliquidationResponse",
                       "未平倉彙總查詢結果: ok, error, data (FUnliquidation 清單)");
}
