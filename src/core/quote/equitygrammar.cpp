/*
 * Checks and decodes the body of a stock quote frame, maps format codes to kinds, matches answers
 * to queries and keeps the live registrations. Both body functions go through raw_body, so they
 * share its length rule and fail with FrameError on the same input. Registrations takes its mutex
 * in each method, and all() returns copies that stay valid after the lock is released.
 */
#include "core/quote/equitygrammar.h"

#include <algorithm>

#include "core/util/cp950.h"

namespace varnex::quote::equity {

std::optional<Kind> received_kind(std::string_view format) noexcept {
    switch (format.size()) {
        case 1:
            if (format[0] == '1') return Kind::base;
            if (format[0] == '6') return Kind::tick;
            return std::nullopt;
        case 2:
            break;
        default:
            return std::nullopt;
    }
    // One-character formats are in this table too but cannot equal a two-character text: "27"
    // gives otc_tick, "06" gives none.
    for (const Kind k : kKinds)
        if (info(k).format == format) return k;
    return std::nullopt;
}

namespace {

std::string_view raw_body(std::span<const std::uint8_t> frame) {
    if (frame.size() < kHeaderLength) {
        throw FrameError("unpack requires a buffer of " + std::to_string(kHeaderLength) + " bytes");
    }
    // The body runs up to the END byte; a frame of the header alone has none.
    const std::size_t size = frame.size() > kHeaderLength ? frame.size() - kHeaderLength - 1 : 0;
    // Frames of 50 and 51 bytes both give an empty body, one of 60 bytes gives 9.
    return std::string_view(reinterpret_cast<const char*>(frame.data()) + kHeaderLength, size);
}

}  // namespace

std::string_view body_bytes(std::span<const std::uint8_t> frame) {
    const std::string_view body = raw_body(frame);
    if (const auto fault = cp950::check_strict(body)) throw FrameError(cp950::fault_text(body, *fault));
    return body;
}

std::string_view body_text(std::span<const std::uint8_t> frame, std::string& buffer) {
    const std::string_view body = raw_body(frame);
    // The decoder appends, so the previous frame's text must go first; the returned view holds
    // only until buffer changes.
    buffer.clear();
    if (const auto fault = cp950::decode_strict_append(body, buffer)) {
        throw FrameError(cp950::fault_text(body, *fault));
    }
    return buffer;
}

namespace {

std::string_view without_trailing_blanks(std::string_view s) noexcept {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

bool answers(Kind asked, std::string_view item, Kind got, std::string_view code) noexcept {
    // Blanks are cut from both sides' ends only; a leading blank still makes the codes differ.
    return asked == got && without_trailing_blanks(item) == without_trailing_blanks(code);
}

bool Registrations::add(Group group, std::string_view code) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(codes_.begin(), codes_.end(), [&](const Code& c) { return c.code == code; });
    if (it == codes_.end()) {
        codes_.push_back(Code{std::string(code), {group}});
        return true;
    }
    // A group is stored once however often it is registered, so a single remove ends it.
    if (std::find(it->groups.begin(), it->groups.end(), group) == it->groups.end()) it->groups.push_back(group);
    return false;
}

bool Registrations::remove(Group group, std::string_view code) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(codes_.begin(), codes_.end(), [&](const Code& c) { return c.code == code; });
    if (it == codes_.end()) return false;
    std::erase(it->groups, group);
    if (!it->groups.empty()) return false;
    // Dropping the entry with its last group keeps every stored code with at least one group.
    codes_.erase(it);
    return true;
}

std::vector<Registrations::Entry> Registrations::all() const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    for (const Code& c : codes_)
        for (const Group g : c.groups) out.push_back(Entry{g, c.code});
    return out;
}

void Registrations::clear() {
    std::lock_guard lock(mutex_);
    codes_.clear();
}

}  // namespace varnex::quote::equity
