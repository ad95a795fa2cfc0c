#include "core/order/value.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

namespace varnex::order {

namespace {

long double wide(Num n) noexcept { return n.is_int ? static_cast<long double>(n.i) : static_cast<long double>(n.d); }

// -1, 0, 1, or 2 when unordered (a NaN is involved).
int order_of(Num a, Num b) noexcept {
    if (a.is_int && b.is_int) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    // long double holds every 64-bit integer and every double exactly.
    const long double x = wide(a), y = wide(b);
    if (std::isnan(x) || std::isnan(y)) return 2;
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

Num operator+(Num a, Num b) {
    if (a.is_int && b.is_int) {
        std::int64_t r;
        if (__builtin_add_overflow(a.i, b.i, &r)) throw std::overflow_error("integer overflow in a quantity");
        return Num::integer(r);
    }
    return Num::real(static_cast<double>(wide(a)) + static_cast<double>(wide(b)));
}

Num operator-(Num a, Num b) {
    if (a.is_int && b.is_int) {
        std::int64_t r;
        if (__builtin_sub_overflow(a.i, b.i, &r)) throw std::overflow_error("integer overflow in a quantity");
        return Num::integer(r);
    }
    return Num::real(static_cast<double>(wide(a)) - static_cast<double>(wide(b)));
}

bool operator<(Num a, Num b) noexcept { return order_of(a, b) == -1; }
bool operator>(Num a, Num b) noexcept { return order_of(a, b) == 1; }
bool operator<=(Num a, Num b) noexcept {
    const int o = order_of(a, b);
    return o == -1 || o == 0;
}
bool operator>=(Num a, Num b) noexcept {
    const int o = order_of(a, b);
    return o == 1 || o == 0;
}
bool operator==(Num a, Num b) noexcept { return order_of(a, b) == 0; }
Num max(Num a, Num b) noexcept { return b > a ? b : a; }

std::optional<Num> Value::number() const noexcept {
    switch (kind()) {
        case Kind::Int: return Num::integer(int_value());
        case Kind::Float: return Num::real(float_value());
        case Kind::Bool: return Num::integer(bool_value() ? 1 : 0);
        default: return std::nullopt;
    }
}

bool Value::truthy() const noexcept {
    switch (kind()) {
        case Kind::None: return false;
        case Kind::Text: return !text_if()->empty();
        case Kind::Int: return int_value() != 0;
        case Kind::Float: return float_value() != 0.0;
        case Kind::Bool: return bool_value();
    }
    return false;
}

std::string Value::render() const {
    switch (kind()) {
        case Kind::None: return "None";
        case Kind::Text: return *text_if();
        case Kind::Int: return std::to_string(int_value());
        case Kind::Float: return float_text(float_value());
        case Kind::Bool: return bool_value() ? "True" : "False";
    }
    return {};
}

bool operator==(const Value& a, const Value& b) noexcept {
    if (a.is_text() || b.is_text()) return a.is_text() && b.is_text() && *a.text_if() == *b.text_if();
    if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
    return *a.number() == *b.number();
}

namespace {

// Prices and the like have a few decimals: `x` written positionally with the
// fewest decimals (up to six) that read back as `x` exactly, or false. With
// |x| in [1e-4, 1e9) the host language writes such a float positionally, and
// a gap of 1e-6 between such decimals is wider than the doubles that read
// back as one value, so the one decimal found (without trailing zeros) is the
// shortest text. The check divides the whole number by an exact power of ten, which rounds as
// reading the decimal text does.
bool few_decimals_text(double x, std::string& out) {
    const double a = std::fabs(x);
    if (!(a >= 1e-4 && a < 1e9)) return false;
    static constexpr double kScale[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6};
    static constexpr std::uint64_t kWhole[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    for (std::size_t k = 0; k < std::size(kScale); ++k) {
        const double scaled = a * kScale[k];
        const double whole = std::nearbyint(scaled);
        if (whole != scaled) continue;
        auto m = static_cast<std::uint64_t>(whole);
        if (static_cast<double>(m) / kScale[k] != a) continue;
        // The product may have missed a shorter decimal by rounding: that
        // decimal is this one with trailing zeros.
        for (; k > 0 && m % 10 == 0; --k) m /= 10;
        char buf[48];
        char* p = buf;
        if (x < 0) *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, m / kWhole[k]).ptr;
        *p++ = '.';
        if (k == 0) {
            *p++ = '0';
        } else {
            std::uint64_t frac = m % kWhole[k];
            for (std::size_t d = k; d-- > 0; frac /= 10) p[d] = static_cast<char>('0' + frac % 10);
            p += k;
        }
        out.assign(buf, static_cast<std::size_t>(p - buf));
        return true;
    }
    return false;
}

}  // namespace

std::string float_text(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    if (std::string fast; few_decimals_text(x, fast)) return fast;

    // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    // At most 17 significant digits; no allocation on the way.
    char digit_buf[32];
    std::size_t nd = 0;
    for (char c : sci.substr(0, e))
        if (c != '.') digit_buf[nd++] = c;
    const std::string_view digits(digit_buf, nd);
    std::string_view exp_text = sci.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    int exp10 = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    const int decpt = exp10 + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());

    if (decpt <= -4 || decpt > 16) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits.substr(1));
        }
        out.push_back('e');
        out.push_back(exp10 < 0 ? '-' : '+');
        const int a = exp10 < 0 ? -exp10 : exp10;
        if (a < 10) out.push_back('0');
        out += std::to_string(a);
    } else if (decpt <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decpt), '0');
        out += digits;
    } else if (decpt < n) {
        out.append(digits.substr(0, static_cast<std::size_t>(decpt)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(decpt)));
    } else {
        out += digits;
        out.append(static_cast<std::size_t>(decpt - n), '0');
        out += ".0";
    }
    return out;
}

}  // namespace varnex::order
