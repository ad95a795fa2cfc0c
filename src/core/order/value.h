// Field values of order records.
//
// Order records carry what the servers and the caller put in them: mostly
// text, numbers for prices and quantities, and whatever an order history row
// holds (text, a number, true/false or nothing). A Value holds exactly one of
// these, and the arithmetic on numbers follows the host language: integers
// stay integers, anything mixed with a float becomes a float.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace varnex::order {

// A number as the caller's language sees it: an integer or a float.
struct Num {
    bool is_int = true;
    std::int64_t i = 0;
    double d = 0.0;

    static Num integer(std::int64_t v) noexcept { return Num{true, v, 0.0}; }
    static Num real(double v) noexcept { return Num{false, 0, v}; }
};

// Integer arithmetic that would leave 64 bits throws std::overflow_error.
Num operator+(Num a, Num b);
Num operator-(Num a, Num b);
// Comparisons of the host language (a NaN compares false with everything).
bool operator<(Num a, Num b) noexcept;
bool operator>(Num a, Num b) noexcept;
bool operator<=(Num a, Num b) noexcept;
bool operator>=(Num a, Num b) noexcept;
bool operator==(Num a, Num b) noexcept;
inline bool operator!=(Num a, Num b) noexcept { return !(a == b); }
Num max(Num a, Num b) noexcept;

class Value {
public:
    enum class Kind : std::uint8_t { None, Text, Int, Float, Bool };

    Value() noexcept = default;
    static Value none() noexcept { return Value(); }
    static Value text(std::string s) { return Value(Store(std::in_place_index<1>, std::move(s))); }
    static Value text(std::string_view s) { return text(std::string(s)); }
    static Value text(const char* s) { return text(std::string(s)); }
    static Value integer(std::int64_t v) noexcept { return Value(Store(std::in_place_index<2>, v)); }
    static Value real(double v) noexcept { return Value(Store(std::in_place_index<3>, v)); }
    static Value boolean(bool v) noexcept { return Value(Store(std::in_place_index<4>, v)); }
    static Value number(Num n) noexcept { return n.is_int ? integer(n.i) : real(n.d); }

    // Makes this value the text `s`, reusing the storage of a text it holds.
    void assign_text(std::string_view s) {
        if (std::string* t = std::get_if<1>(&v_))
            t->assign(s);
        else
            v_.emplace<1>(s);
    }

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_none() const noexcept { return v_.index() == 0; }
    bool is_text() const noexcept { return v_.index() == 1; }

    // The text, or null when the value is not text.
    const std::string* text_if() const noexcept { return std::get_if<1>(&v_); }
    std::int64_t int_value() const noexcept { return std::get<2>(v_); }
    double float_value() const noexcept { return std::get<3>(v_); }
    bool bool_value() const noexcept { return std::get<4>(v_); }

    // The value as a number (true/false count as 1/0), or nothing for text and none.
    std::optional<Num> number() const noexcept;
    // True only for text equal to `s`.
    bool is(std::string_view s) const noexcept {
        const std::string* t = text_if();
        return t && *t == s;
    }
    // The host language's truth value (empty text, zero and none are false).
    bool truthy() const noexcept;
    // The text form: text unchanged, integers in decimal, floats as the host
    // language prints them (18000.0, 1e-05), True/False, None.
    std::string render() const;

    // Equality of the host language: 1 == 1.0 == True; text equals text only.
    friend bool operator==(const Value& a, const Value& b) noexcept;

private:
    using Store = std::variant<std::monostate, std::string, std::int64_t, double, bool>;
    explicit Value(Store s) noexcept : v_(std::move(s)) {}
    Store v_;
};

// The shortest text that reads back as `x`, written the way the host language
// writes a float: positional with at least one decimal (18000.0, 0.0001) when
// the decimal exponent lies in [-4, 16), else scientific (1e-05, 1e+16).
std::string float_text(double x);

// A field that holds the wrong kind of value for what is asked of it (a
// quantity that is text, a marker trail that is a number).
struct FieldTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A text field whose content may not go out (the field separator or END byte).
struct FieldValueError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A key that a registry does not hold.
struct MissingKey : std::out_of_range {
    explicit MissingKey(std::string k) : std::out_of_range(k), key(std::move(k)) {}
    std::string key;
};

}  // namespace varnex::order
