// Domestic product kinds and product ids.
//
// Product ids are formed from one or two legs (product code, contract month,
// call/put, strike, side). The month letters come from the month tables of
// core/util/numtext.h; the strike is written with the number of decimals that
// the product catalogue gives for the leg's product.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varnex::product {

// Kind of a domestic product id by its shape: "F" for an id of 6 characters or
// more with a capital X in the fifth place that does not begin with "FI";
// otherwise by length: 5 -> "1", 10 -> "2", 8 or 11 -> "4", any other -> "3".
// Characters are code points of the UTF-8 text.
char product_kind(std::string_view id) noexcept;

// A strike price: an integer kept as its decimal text (exact at any size:
// an optional '-' and digits), or a real number.
struct Strike {
    bool is_integer = false;
    std::string integer;  // is_integer
    double real = 0.0;    // !is_integer
};

// Fixed-point text of `x` with `decimals` digits after the point (no point for
// 0): the nearest such value to the exact value of x, an exact tie going to the
// even digit. Infinities read "inf"/"-inf", a NaN "nan".
std::string strike_text(const Strike& x, int decimals);

// The strike field of an id: the strike text without its point, filled on the
// left with '0' up to 5 characters (a longer text stays whole).
std::string strike_field(std::string_view strike_text);

// Most decimals a strike is written with.
inline constexpr int kMaxStrikeDecimals = 100;

// Reads the number of decimals from the text form of a catalogue's
// strike_price_decimal_locator: ASCII digits only, at most kMaxStrikeDecimals.
// Throws ProductIdError (BadDecimals) otherwise.
int read_decimals(std::string_view text);

class ProductIdError : public std::runtime_error {
public:
    enum class Kind { NotText, NotNumber, BadDecimals };
    ProductIdError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// The legs as the caller gave them. Values the caller passed in a form the
// rule cannot read are nullopt; they fail only when the case reads them.
// The comparisons are made by the caller on its own values.
struct ProductLegs {
    std::optional<std::string> mktcomno1;  // product code of leg 1
    bool single = true;                    // product code of leg 2 is the empty text
    std::optional<std::string> period1;    // contract months, year first, month last
    std::optional<std::string> period2;
    bool cp1_empty = true;  // leg 1 is a future
    bool cp1_call = false;  // leg 1 is exactly "C"
    bool cp2_empty = true;  // leg 2 is a future
    std::optional<Strike> strike1;
    std::optional<Strike> strike2;
    bool periods_equal = false;
    bool cps_equal = false;
    bool sides_equal = false;
};

struct ProductId {
    std::string kind;  // "1" future, "2" option, "3" futures spread, "4" option combination
    std::string id;
};

// Forms the kind and id. `decimals` is asked once, for single options and
// option combinations only, before anything else of those cases is read; it
// may throw (unknown product), and so may this function (ProductIdError).
ProductId form_product_id(const ProductLegs& legs, const std::function<int()>& decimals);

}  // namespace varnex::product
