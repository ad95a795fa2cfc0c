/*
 * Turns a version text into a sign and a digit string without leading zeros, then orders two of
 * them without converting to a machine integer, so length cannot overflow. The comparison relies
 * on the normal form that parsing leaves behind.
 */
#include "core/session/version.h"

namespace varnex::session {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The text in the quoted form the interpreter's own message shows it in.
std::string quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

}  // namespace

Version Version::parse(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (c != '.') s += c;
    std::string_view v(s);
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    Version out;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        out.negative_ = v.front() == '-';
        v.remove_prefix(1);
    }
    // A text of only dots, spaces or a lone sign has nothing left here and is refused.
    bool ok = !v.empty();
    for (char c : v) ok = ok && c >= '0' && c <= '9';
    if (!ok) throw std::invalid_argument("invalid literal for int() with base 10: " + quoted(s));
    while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
    out.digits_ = std::string(v);
    // "-0" becomes plain zero, so equality, which compares the sign too, agrees with the ordering.
    if (out.digits_ == "0") out.negative_ = false;
    return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros the longer number is larger: 1100 beats 123 by length, while 123 and
    // 124 are compared digit by digit.
    std::strong_ordering mag = a.digits_.size() != b.digits_.size() ? a.digits_.size() <=> b.digits_.size()
                                                                    : a.digits_.compare(b.digits_) <=> 0;
    if (a.negative_) return 0 <=> mag;  // larger magnitude is smaller
    return mag;
}

}  // namespace varnex::session
