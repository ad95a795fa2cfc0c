/*
 * Reads integers, doubles and month letters from UTF-8 text and cuts such text by character. Both
 * number readers pass their input through AsciiText, which decodes it with next_code_point and
 * folds it to trimmed ASCII, so the grammar code handles plain bytes only; read_digits then takes
 * the digit runs for both. Month codes given as text go through read_integer and on to the integer
 * overloads. The character functions at the end skip the folding and look only at the top bits of
 * each byte.
 */
#include "core/util/numtext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace varnex::numtext {

namespace {

// First code point (the zero) of every run of ten Unicode decimal digits
// (general category Nd, Unicode 14.0); each run holds the values 0 to 9.
constexpr std::array<char32_t, 66> kDigitZeros{
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

// The table must stay sorted: upper_bound finds the first zero above `c`, so the entry before it
// is the one run that can hold `c`. U+FF15 lands on 0xFF10 and gives 5, while U+FF1A is 10 away
// and gives -1.
int digit_value(char32_t c) noexcept {
    if (c < 0x80) return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
    auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), c);
    if (it == kDigitZeros.begin()) return -1;
    const char32_t zero = *(it - 1);
    return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

bool is_space(char32_t c) noexcept {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Lies above 0x10FFFF, so no decoded character can equal it. is_space and digit_value both reject
// it, which makes AsciiText write '?' for it.
constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes the code point at s[i] and advances i; kMalformed for bytes that are
// no well-formed UTF-8 (one byte is consumed then).
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte fixes the length and supplies the top bits. `min` is the smallest code point
    // that needs this length, so the final test catches overlong forms: C0 80 decodes to 0, below
    // 0x80, and is malformed.
    int len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kMalformed;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // is never read past it. `i` is below the size here, so the subtraction cannot wrap.
    if (s.size() - i < static_cast<std::size_t>(len)) {
        ++i;
        return kMalformed;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kMalformed;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // From here the whole sequence counts as consumed, even when the range test on the next line
    // rejects its value.
    i += static_cast<std::size_t>(len);
    return cp < min || cp > 0x10FFFF ? kMalformed : cp;
}

// The text mapped to plain ASCII: white space becomes ' ', decimal digits
// become '0'..'9', other ASCII stays (NUL excepted), every other character
// becomes '?', which no grammar below accepts. Commas are dropped on request.
class AsciiText {
public:
    AsciiText(std::string_view text, bool drop_commas) {
        // A code point takes at least one input byte and gives at most one output byte, so
        // text.size() bytes are enough. The heap buffer is sized once, before its address is
        // taken, and not resized later, which keeps the pointers valid.
        char* out = text.size() <= kInline ? inline_.data() : (heap_.resize(text.size()), heap_.data());
        begin_ = out;
        for (std::size_t i = 0; i < text.size();) {
            const char32_t c = next_code_point(text, i);
            // Only the ASCII comma is dropped; a full-width one falls through to '?' and spoils
            // the number.
            if (c == ',' && drop_commas) continue;
            char m;
            if (is_space(c)) m = ' ';
            else if (int d = digit_value(c); d >= 0) m = static_cast<char>('0' + d);
            else if (c > 0 && c < 0x80) m = static_cast<char>(c);
            else m = '?';
            *out++ = m;
        }
        // Trimming runs on the mapped text, so Unicode blanks go too, as do blanks exposed by a
        // dropped comma: ", 1" ends as "1". Blanks inside the text stay and make the grammars
        // fail.
        end_ = out;
        while (begin_ < end_ && *begin_ == ' ') ++begin_;
        while (end_ > begin_ && end_[-1] == ' ') --end_;
    }
    const char* begin() const { return begin_; }
    const char* end() const { return end_; }

private:
    static constexpr std::size_t kInline = 64;
    std::array<char, kInline> inline_;
    std::string heap_;
    // Both pointers refer to inline_ or heap_ of this same object, so it has to stay where it was
    // built; a copy would still point into the original.
    const char* begin_;
    const char* end_;
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads digits in which a single '_' may stand between two digits. Calls
// `emit` for each digit. Returns the number of digits read (0: none at `p`),
// or -1 when an underscore is misplaced.
template <typename Emit>
long read_digits(const char*& p, const char* e, Emit&& emit) {
    long n = 0;
    while (p < e) {
        if (is_digit(*p)) {
            emit(*p++);
            ++n;
        } else if (*p == '_') {
            // The bound is tested before p[1] is read. "1_000" passes with four digits; "_1", "1_"
            // and "1__0" give -1. On success `p` rests on the first character not taken, for the
            // caller to judge.
            if (n == 0 || p + 1 >= e || !is_digit(p[1])) return -1;
            ++p;
        } else {
            break;
        }
    }
    return n;
}

// Only the text side is folded to lower case, so `word` must be given in lower case.
bool equals_lower(const char* b, const char* e, std::string_view word) {
    if (static_cast<std::size_t>(e - b) != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = b[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> read_integer(std::string_view text) noexcept {
    try {  // a long text is copied once; a failed allocation reads as no number
        AsciiText t(text, false);
        const char* p = t.begin();
        const char* e = t.end();
        bool negative = false;
        if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
        std::uint64_t value = 0;
        bool overflow = false;
        const long n = read_digits(p, e, [&](char c) {
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, as value * 10 + d would wrap silently. For
            // 18446744073709551616 the last digit 6 allows at most 1844674407370955160, one less
            // than `value`, so the flag is set. It is never cleared, because a later, smaller
            // digit could pass the test again.
            if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            else value = value * 10 + d;
        });
        // Refuses text without digits, a misplaced underscore and anything left behind the digits,
        // as in "1.5" or "1 2".
        if (n <= 0 || p != e || overflow) return std::nullopt;
        constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (negative) {
            // The negative side reaches one further than the positive. That magnitude,
            // 9223372036854775808, has no positive std::int64_t to negate, so the minimum is
            // returned directly.
            if (value > kMaxPositive + 1) return std::nullopt;
            return value == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(value);
        }
        if (value > kMaxPositive) return std::nullopt;
        return static_cast<std::int64_t>(value);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> parse_float(std::string_view text) {
    AsciiText t(text, true);
    const char* p = t.begin();
    const char* e = t.end();
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // A number cannot start with a letter, so text that does is settled here: one of the three
    // words or no number.
    if (p < e && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) {
        double v;
        if (equals_lower(p, e, "inf") || equals_lower(p, e, "infinity")) v = std::numeric_limits<double>::infinity();
        else if (equals_lower(p, e, "nan")) v = std::numeric_limits<double>::quiet_NaN();
        else return std::nullopt;
        return negative ? -v : v;
    }

    // The number in the plain form from_chars reads: digits, '.', 'e', sign.
    std::string heap;
    std::array<char, 72> inline_buf;
    // At most one character is emitted for each one read, so the remaining length is enough room
    // and the 2 is spare. Up to 70 characters stay off the heap.
    char* out = static_cast<std::size_t>(e - p) + 2 <= inline_buf.size()
                    ? inline_buf.data()
                    : (heap.resize(static_cast<std::size_t>(e - p) + 2), heap.data());
    char* const start = out;
    auto emit = [&](char c) { *out++ = c; };

    // Where the first significant digit lies relative to the point, to tell an
    // overflow from an underflow when the value is out of range.
    long int_digits = 0;          // significant digits before the point
    long leading_frac_zeros = 0;  // zeros after the point before the first significant digit
    bool seen_significant = false;
    // Leading zeros are emitted but not counted: "0012" gives int_digits 2. Underscores never
    // reach emit, since from_chars would stop at them.
    const long n_int = read_digits(p, e, [&](char c) {
        if (c != '0' || seen_significant) {
            seen_significant = true;
            ++int_digits;
        }
        emit(c);
    });
    if (n_int < 0) return std::nullopt;
    long n_frac = 0;
    if (p < e && *p == '.') {
        emit(*p++);
        n_frac = read_digits(p, e, [&](char c) {
            if (!seen_significant) {
                if (c == '0') ++leading_frac_zeros;
                else seen_significant = true;
            }
            emit(c);
        });
        if (n_frac < 0) return std::nullopt;
    }
    // Digits on one side of the point are enough, so "5." and ".5" pass while a lone "." does not.
    if (n_int + n_frac == 0) return std::nullopt;
    long exponent = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
        emit(*p++);
        bool exp_negative = false;
        if (p < e && (*p == '+' || *p == '-')) {
            exp_negative = *p == '-';
            emit(*p++);
        }
        const long n_exp = read_digits(p, e, [&](char c) {
            // Stops growing once it reaches the cap, since this copy only feeds the magnitude
            // estimate below; from_chars still gets every exponent digit.
            if (exponent < 1'000'000'000L) exponent = exponent * 10 + (c - '0');
            emit(c);
        });
        if (n_exp <= 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    if (p != e) return std::nullopt;

    double value = 0.0;
    // The leading sign was kept out of the buffer because from_chars takes no leading '+'. It is
    // applied on return, so "-0" gives negative zero.
    const auto r = std::from_chars(start, out, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves `value` unchanged when out of range and does not tell which way, so
        // the decimal position of the first significant digit decides. "1e400" gives 1 + 400 = 401
        // and infinity; "0.001e-400" gives -400 - 2 = -402 and zero.
        const long magnitude = int_digits > 0 ? int_digits + exponent : exponent - leading_frac_zeros;
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != out) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

namespace {
constexpr std::array<std::string_view, 12> kCallLetters{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"};
constexpr std::array<std::string_view, 12> kPutLetters{"M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X"};
}  // namespace

// The range test comes before the subtraction and the index, so any 64-bit value may be passed.
// Month 3 gives "C". The view refers to a static table and stays valid.
std::string_view call_month_code(std::int64_t month) noexcept {
    return month >= 1 && month <= 12 ? kCallLetters[static_cast<std::size_t>(month - 1)] : std::string_view();
}

// Same rule with the other table: month 3 gives "O".
std::string_view put_month_code(std::int64_t month) noexcept {
    return month >= 1 && month <= 12 ? kPutLetters[static_cast<std::size_t>(month - 1)] : std::string_view();
}

// An empty result covers both text that is no integer and a month outside 1 to 12; callers cannot
// tell them apart.
std::string_view call_month_code(std::string_view month) noexcept {
    const auto m = read_integer(month);
    return m ? call_month_code(*m) : std::string_view();
}

std::string_view put_month_code(std::string_view month) noexcept {
    const auto m = read_integer(month);
    return m ? put_month_code(*m) : std::string_view();
}

namespace {
inline bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
}  // namespace

// Nothing is validated: stray continuation bytes simply do not count.
std::size_t char_count(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char c : text) n += starts_char(c);
    return n;
}

// Scans from the start on each call, so the cost grows with the position. In "A買B" index 1 starts
// at byte 1 and runs to the next starting byte, giving three bytes.
std::string_view char_at(std::string_view text, std::size_t i) noexcept {
    std::size_t seen = 0;
    for (std::size_t b = 0; b < text.size(); ++b) {
        if (!starts_char(text[b])) continue;
        if (seen++ == i) {
            std::size_t end = b + 1;
            while (end < text.size() && !starts_char(text[end])) ++end;
            return text.substr(b, end - b);
        }
    }
    return {};
}

// Walks backwards and lowers `n` only at a starting byte, so the cut never splits a character. For
// "A買B" and 2 it passes byte 4, then bytes 3 and 2, and stops at byte 1.
std::string_view last_chars(std::string_view text, std::size_t n) noexcept {
    std::size_t b = text.size();
    while (n > 0 && b > 0) {
        --b;
        if (starts_char(text[b])) --n;
    }
    return text.substr(b);
}

}  // namespace varnex::numtext
