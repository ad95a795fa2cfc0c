/*
 * Classifies a product id by its shape and builds ids from the legs of an order. form_product_id
 * picks one of four kinds from the flags of the legs, then joins the product code, the strike as
 * strike_text and strike_field write it, and the month codes of call_month or put_month. A leg
 * value is checked only when its case reads it, and the first failure throws, so the order of the
 * reads decides which error the caller sees.
 */
#include "core/product/productid.h"

#include <charconv>
#include <cmath>

#include "core/util/numtext.h"

namespace varnex::product {

namespace nt = varnex::numtext;

char product_kind(std::string_view id) noexcept {
    const std::size_t n = nt::char_count(id);
    // This test comes before the lengths, so an 8-character id with X in the fifth place gives F,
    // not 4.
    if (n >= 6 && nt::char_at(id, 4) == "X" && !id.starts_with("FI")) return 'F';
    switch (n) {
        case 5: return '1';
        case 10: return '2';
        case 8:
        case 11: return '4';
        default: return '3';
    }
}

std::string strike_text(const Strike& x, int decimals) {
    if (decimals < 0 || decimals > kMaxStrikeDecimals)
        throw ProductIdError(ProductIdError::Kind::BadDecimals, "decimals out of range");
    if (x.is_integer) {
        // The digits are copied and zeros appended without passing through a double, so large
        // integers stay exact: 18000 with 2 decimals gives 18000.00.
        std::string out = x.integer;
        if (decimals > 0) out.append(1, '.').append(static_cast<std::size_t>(decimals), '0');
        return out;
    }
    if (std::isnan(x.real)) return "nan";
    if (std::isinf(x.real)) return x.real < 0 ? "-inf" : "inf";
    // Up to 309 integer digits, a sign, a point and the decimals.
    std::string out(320 + static_cast<std::size_t>(decimals), '\0');
    const auto r = std::to_chars(out.data(), out.data() + out.size(), x.real, std::chars_format::fixed, decimals);
    out.resize(static_cast<std::size_t>(r.ptr - out.data()));
    return out;
}

std::string strike_field(std::string_view strike_text) {
    std::string out;
    out.reserve(strike_text.size() + 5);
    for (char c : strike_text)
        if (c != '.') out.push_back(c);
    // For 95.5 the point is dropped above and 955 becomes 00955.
    if (out.size() < 5) out.insert(0, 5 - out.size(), '0');
    return out;
}

int read_decimals(std::string_view text) {
    int d = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars accepts a minus and stops at the first non-digit, so both are tested here: -0 and
    // 2x fail, as does a number too large for int, through r.ec.
    if (text.empty() || text[0] == '-' || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
        d > kMaxStrikeDecimals)
        throw ProductIdError(ProductIdError::Kind::BadDecimals,
                             "strike_price_decimal_locator must be a whole number of decimals from 0 to " +
                                 std::to_string(kMaxStrikeDecimals));
    return d;
}

namespace {

// The reference points into the caller's legs, so it holds for the whole of form_product_id.
const std::string& need_text(const std::optional<std::string>& v, const char* name) {
    if (!v) throw ProductIdError(ProductIdError::Kind::NotText, std::string(name) + " must be text");
    return *v;
}

const Strike& need_strike(const std::optional<Strike>& v, const char* name) {
    if (!v) throw ProductIdError(ProductIdError::Kind::NotNumber, std::string(name) + " must be a number");
    return *v;
}

// Call letter and year digit, as futures and call options use them.
std::string call_month(std::string_view period) {
    // For the period 202403 the month code is looked up from 03, and the year digit is 4, the
    // fourth character.
    std::string out(nt::call_month_code(nt::last_chars(period, 2)));
    out.append(nt::char_at(period, 3));
    return out;
}

// Put letter and year digit.
std::string put_month(std::string_view period) {
    std::string out(nt::put_month_code(nt::last_chars(period, 2)));
    out.append(nt::char_at(period, 3));
    return out;
}

}  // namespace

ProductId form_product_id(const ProductLegs& legs, const std::function<int()>& decimals) {
    if (legs.single && legs.cp1_empty) {
        const std::string& code = need_text(legs.mktcomno1, "mktcomno1");
        return {"1", code + call_month(need_text(legs.period1, "period1"))};
    }
    if (legs.single) {
        const int d = decimals();
        const std::string& code = need_text(legs.mktcomno1, "mktcomno1");
        const std::string s1 = strike_field(strike_text(need_strike(legs.strike1, "strike1"), d));
        const std::string& p1 = need_text(legs.period1, "period1");
        return {"2", code + s1 + (legs.cp1_call ? call_month(p1) : put_month(p1))};
    }
    // This case reads no strike, so decimals is not called.
    if (legs.cp2_empty) {
        const std::string& code = need_text(legs.mktcomno1, "mktcomno1");
        const std::string& p1 = need_text(legs.period1, "period1");
        const std::string& p2 = need_text(legs.period2, "period2");
        return {"3", code + call_month(p1) + "/" + call_month(p2)};
    }

    const int d = decimals();
    const std::string& code = need_text(legs.mktcomno1, "mktcomno1");
    const std::string f1 = strike_text(need_strike(legs.strike1, "strike1"), d);
    const std::string f2 = strike_text(need_strike(legs.strike2, "strike2"), d);
    const std::string s1 = strike_field(f1);
    const std::string s2 = strike_field(f2);
    // Strikes are compared as written, so 100.2 and 100.4 count as equal at 0 decimals, where both
    // read 100.
    const bool strikes_equal = f1 == f2;
    const std::string& p1 = need_text(legs.period1, "period1");
    const std::string head = code + s1;
    if (legs.sides_equal) {
        if (legs.periods_equal && legs.cps_equal && !strikes_equal)  // a: strikes differ
            return {"4", head + "/" + s2 + put_month(p1)};
        // Read only after case a, which therefore works with period2 unset.
        const std::string& p2 = need_text(legs.period2, "period2");
        if (!legs.periods_equal && legs.cps_equal && strikes_equal)  // b: months differ
            return {"4", head + put_month(p1) + "/" + put_month(p2)};
        if (legs.periods_equal && !legs.cps_equal && strikes_equal)  // c: call and put
            return {"4", head + put_month(p1) + ":" + put_month(p2)};
        if (legs.periods_equal && !legs.cps_equal && !strikes_equal)  // d: call and put, strikes differ
            return {"4", head + put_month(p1) + ":" + s2 + put_month(p2)};
    }
    // Reached when the sides differ, and also when they are equal but no case above fits, for
    // example when both months and strikes differ. The second strike must be present, yet it is
    // not written.
    const std::string& p2 = need_text(legs.period2, "period2");
    return {"4", head + put_month(p1) + "-" + put_month(p2)};  // e
}

}  // namespace varnex::product
