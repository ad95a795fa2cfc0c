// varnex.account.hometicks: the domestic account records and the results of
// the domestic account queries.
#include <nanobind/nanobind.h>

#include "bind/support/accountrecord.h"

namespace nb = nanobind;
using namespace varnex::bind;
namespace acc = varnex::account;

namespace {
constexpr const char* kModule = "varnex.account.hometicks";
}

NB_MODULE(hometicks, m) {
    m.doc() = "內期帳務資料: 保證金、即時部位、未平倉彙總及其查詢結果";
    add_account_record(m, kModule, acc::kDMargin);
    add_account_record(m, kModule, acc::kDPosition);
    add_account_record(m, kModule, acc::kDUnliquidation);
    add_account_result(m, kModule, "DMarginResponse", "保證金查詢結果: ok, error, data (DMargin)");
    add_account_result(m, kModule, "DPositionResponse", "即時部位查詢結果: ok, error, data (DPosition 清單)");
    add_account_result(m, kModule, "DUnliquidationResponse",
                       "未平倉彙總查詢結果: ok, error, data (DUnliquidation 清單)");
    add_account_result(m, kModule, "Response", "組合、拆解及沖銷申請結果: ok, error (data 為 None)", true);
}
