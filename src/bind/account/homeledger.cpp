// varnex.account.homeledger: the domestic account-query client Homeledger.
#include <nanobind/nanobind.h>

#include "bind/support/clients/clienthost.h"
#include "bind/support/clients/ledgerhost.h"

namespace nb = nanobind;
using namespace varnex::bind;

// Takes the names it needs from the core modules, then has the shared bind_ledger template, at
// index 0, build the client from the domestic market description and the module name of its
// records.
NB_MODULE(homeledger, m) {
    m.doc() = "內期帳務: 保證金、未平倉及即時部位查詢, 組合、拆解及沖銷申請";
    take_names(m, {{"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.limiter", "Limiter"},
                   {"varnex.core.error", "Error"}});
    bind_ledger<0>(m, "Homeledger", "內期帳務查詢", varnex::account::kHomeMarket, "varnex.account.hometicks");
}
