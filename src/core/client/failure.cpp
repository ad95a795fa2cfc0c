/*
 * Picks the text of a caught exception by its runtime type; what matches neither special type
 * falls through to its what().
 */
#include "core/client/failure.h"

#include "core/link/link.h"
#include "core/order/value.h"

namespace varnex::client {

std::string describe_failure(const std::exception& e) {
    if (auto* k = dynamic_cast<const order::MissingKey*>(&e)) return "'" + k->key + "'";
    if (auto* s = dynamic_cast<const link::SendError*>(&e))
        return "[Errno " + std::to_string(s->code()) + "] " + s->what();
    return e.what();
}

}  // namespace varnex::client
