// Request numbering of an order session.
//
// A request number is the begin-sequence that the order server gives at each
// session handshake followed by a counter, zero-padded to at least four digits
// ("AGmb80001"). The counter starts at 1 behind a begin-sequence met for the
// first time and never wraps. A begin-sequence that the server gives again
// (a new session after a lost one) goes on past the highest number handed out
// behind it before: the requests of the earlier session may still be answered
// (acknowledgements, fills of working orders under their request number), and
// a number given twice would bind those answers to the wrong request. So no
// number is handed out twice in the counter's life. One lock guards the
// begin-sequence, the counter and the memory of earlier begin-sequences, so no
// two calls return the same number and no number joins a new begin-sequence to
// an old counter.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace varnex::order {

class SeqCounter {
public:
    // Takes `seq` without surrounding white space as the new begin-sequence:
    // the counter restarts at 0 for a begin-sequence met for the first time,
    // or at the highest value handed out behind it before. An empty or
    // all-blank `seq` changes nothing.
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
    // The highest counter value handed out behind each earlier begin-sequence.
    std::unordered_map<std::string, std::int64_t> used_;
};

}  // namespace varnex::order
