// varnex.account.abroadledger: the foreign account-query client Abroadledger.
#include <nanobind/nanobind.h>

#include "bind/support/clients/clienthost.h"
#include "bind/support/clients/ledgerhost.h"

namespace nb = nanobind;
using namespace varnex::bind;

// Instantiates the shared bind_ledger template with index 1 and gives it the foreign market
// description and the module name of the matching records; the names from the core modules are
// taken first.
NB_MODULE(abroadledger, m) {
    m.doc() = "外期帳務: 保證金、未平倉及即時部位查詢";
    take_names(m, {{"varnex.core.webcaller", "Webcaller"},
                   {"varnex.core.logger", "BackgroundLogger"},
                   {"varnex.core.limiter", "Limiter"},
                   {"varnex.core.error", "Error"}});
    bind_ledger<1>(m, "Abroadledger", "外期帳務查詢", varnex::account::kAbroadMarket, "varnex.account.abroadticks");
}
