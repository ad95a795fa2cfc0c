// Request numbering of an order session.
//
// A request number is the begin-sequence that the order server gives at each
// session handshake followed by a counter, zero-padded to at least four digits
// ("AGmb80001"). The counter restarts with every new begin-sequence and never
// wraps. One lock guards both, so no two calls return the same number and no
// number joins a new begin-sequence to an old counter.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace varnex::order {

class SeqCounter {
public:
    // Takes `seq` without surrounding white space as the new begin-sequence and
    // restarts the counter; an empty or all-blank `seq` changes nothing.
    void set_begin(std::string_view seq);
    // The next request number.
    std::string next();

    std::string begin() const;
    // The request number of `serial` behind `begin`.
    static std::string number(std::string_view begin, std::int64_t serial);
    std::int64_t serial() const;

private:
    mutable std::mutex m_;
    std::string begin_;
    std::int64_t serial_ = 0;
};

}  // namespace varnex::order
