// Version texts of the library and of the broker's current release.
#pragma once

#include <compare>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnex::session {

// A version text read as one integer: every "." is removed and the digits
// that remain form a decimal number ("1.2.3" -> 123, "1.10.0" -> 1100).
// Surrounding white space and one leading sign are accepted. Kept as digits,
// so no version is too long to compare.
class Version {
public:
    // Throws std::invalid_argument for anything else (no digits left, letters, ...).
    static Version parse(std::string_view text);

    bool negative() const { return negative_; }
    const std::string& digits() const { return digits_; }  // no leading zeros ("0" for zero)
    std::string decimal() const { return negative_ ? "-" + digits_ : digits_; }

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) = default;

private:
    bool negative_ = false;
    std::string digits_ = "0";
};

}  // namespace varnex::session
