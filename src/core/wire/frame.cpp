/*
 * Builds the outgoing frames in three header layouts and reads the body length back out of a
 * received header. The public builders check the body texts that need it, assemble a body and pass
 * it to one of three layout functions, which write the header fields in wire order, then the
 * length, the body and the END byte. Fields are appended one after another with no offsets, so
 * their widths must add up to 48 before the length is written. Some order-service frames are
 * rotated behind the header as a last step. The only state kept between calls is a per-thread
 * cache of the clock text.
 */
#include "core/wire/frame.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "core/util/rotation.h"

namespace varnex::wire {

namespace {

// Number of characters (code points) in UTF-8 text.
std::size_t char_count(std::string_view utf8) noexcept {
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters: C3
    // A9 adds 1, not 2.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// `text` followed by blanks up to `width` characters; longer text stays whole.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out.append(text);
    const std::size_t chars = char_count(text);
    // The test also keeps the unsigned subtraction from wrapping when the text is longer than the
    // width.
    if (chars < width) out.append(width - chars, ' ');
}

// A header field: `text` padded with blanks to `width` characters, then cut to
// its first `width` bytes.
void append_field(std::string& out, std::string_view text, std::size_t width) {
    std::string padded;
    append_padded(padded, text, width);
    // A text never has more characters than bytes, so the padded text has at least `width` bytes
    // and the field comes out exact. With width 20, two 2-byte characters get 18 blanks, giving 22
    // bytes, and the cut drops the last two blanks. In a long text the cut may fall inside a
    // character.
    out.append(padded, 0, width);
}

// A header field of raw bytes: padded with blanks to `width` bytes, cut there.
void append_byte_field(std::string& out, std::string_view bytes, std::size_t width) {
    if (bytes.size() >= width) {
        out.append(bytes.substr(0, width));
    } else {
        out.append(bytes);
        out.append(width - bytes.size(), ' ');
    }
}

void check_body_size(std::size_t n) {
    // The length field has two bytes; a larger size would lose its high bits there and receivers
    // would cut the stream in the wrong place.
    if (n > kMaxBody)
        throw std::overflow_error("frame body of " + std::to_string(n) +
                                  " bytes does not fit the length field (at most 65535)");
}

void append_length(std::string& out, std::size_t n) {
    // High byte first, as body_len_unchecked() reads it: 300 is 0x012C and goes out as 01 2C.
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
}

std::string start_frame(std::size_t body_size) {
    // The size is checked before any memory is reserved, so an oversized body throws without a
    // partial frame.
    check_body_size(body_size);
    std::string out;
    out.reserve(kMinFrame + body_size);
    return out;
}

// Quote layout: head, time, oldseq 9, newseq 9, userid 20, length.
std::string quote_frame(std::uint8_t head, std::string_view userid, std::string_view body) {
    std::string out = start_frame(body.size());
    out.push_back(static_cast<char>(head));
    out.append(message_time());
    // These blanks fill both sequence fields, 9 bytes each.
    out.append(18, ' ');
    append_field(out, userid, 20);
    // 1 + 9 + 18 + 20 = 48 bytes precede the length, which puts it at kLengthOffset.
    append_length(out, body.size());
    out.append(body);
    out.push_back(static_cast<char>(kEnd));
    return out;
}

// Stock quote layout: head, time, oldseq 9, newseq 9, userid 18, transcode 1,
// ordersrc 1, length.
std::string equity_frame(std::uint8_t head, std::string_view userid, std::string_view body) {
    std::string out = start_frame(body.size());
    out.push_back(static_cast<char>(head));
    out.append(message_time());
    out.append(18, ' ');
    append_field(out, userid, 18);
    // One blank each for transcode and ordersrc; with the shorter userid the header still reaches
    // 48 bytes before the length.
    out.append(2, ' ');
    append_length(out, body.size());
    out.append(body);
    out.push_back(static_cast<char>(equity::kEnd));
    return out;
}

// Order-service layout: head, time, seq 10, function 3, systemcode 3,
// returnCode 7, encode 1, data 14, length. `seq` is raw bytes; `function` and
// `systemcode` are text.
std::string service_frame(std::uint8_t head, const std::string& time, std::string_view seq,
                          std::string_view function, std::string_view systemcode, char encode,
                          std::string_view body) {
    std::string out = start_frame(body.size());
    out.push_back(static_cast<char>(head));
    out.append(time);
    // Padded by bytes, not characters, because seq need not be UTF-8 and counting characters could
    // misjudge its width.
    append_byte_field(out, seq, 10);
    append_field(out, function, 3);
    append_field(out, systemcode, 3);
    out.append("0000000");
    out.push_back(encode);
    out.append(14, ' ');
    // 1 + 9 + 10 + 3 + 3 + 7 + 1 + 14 = 48 bytes come before this point.
    append_length(out, body.size());
    out.append(body);
    out.push_back(static_cast<char>(kEnd));
    return out;
}

}  // namespace

std::size_t body_len(std::span<const std::uint8_t> buffer) {
    if (buffer.size() < kHeaderLength) throw std::out_of_range("index out of range");
    return body_len_unchecked(buffer.data());
}

std::string message_time(int hour, int minute, int second, long microsecond) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%03ld", hour, minute, second, (microsecond / 1000) % 1000);
    // Exactly 9 characters are taken, so hour, minute and second must each fit two digits. 9:05:07
    // with 123999 microseconds gives "090507123".
    return std::string(text, 9);
}

std::string message_time() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The local clock time of the current second, worked out once per second and thread.
    thread_local std::time_t second = -1;
    // Holds the digits without a terminator. Being per thread, it needs no lock.
    thread_local char hms[6];
    // The start value -1 forces the first conversion. Testing for inequality also refreshes the
    // digits when the clock is set back.
    if (ts.tv_sec != second) {
        std::tm local{};
        localtime_r(&ts.tv_sec, &local);
        const int parts[3] = {local.tm_hour, local.tm_min, local.tm_sec};
        for (int i = 0; i < 3; ++i) {
            hms[2 * i] = static_cast<char>('0' + parts[i] / 10 % 10);
            hms[2 * i + 1] = static_cast<char>('0' + parts[i] % 10);
        }
        second = ts.tv_sec;
    }
    // Integer division truncates: 45999999 ns gives 45, written as "045". The value stays below
    // 1000, so three digits are enough.
    const long ms = ts.tv_nsec / 1000000;
    std::string out(hms, 6);
    out.push_back(static_cast<char>('0' + ms / 100));
    out.push_back(static_cast<char>('0' + ms / 10 % 10));
    out.push_back(static_cast<char>('0' + ms % 10));
    return out;
}

void check_body_text(std::string_view field, std::string_view value, std::uint8_t end) {
    // The bytes are read as unsigned so that an END byte of 0xAA can match; a signed char would
    // compare as negative. As the test is per byte, a multi-byte character containing 0xAA is
    // refused too when that is the END byte.
    for (unsigned char c : value) {
        if (c == kSeparator || c == end) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            throw std::invalid_argument("frame text field '" + std::string(field) + "' must not contain the byte " +
                                        code + (c == kSeparator ? " (field separator)" : " (END byte)"));
        }
    }
}

namespace service {

std::string connecting(std::string_view userid) {
    // Here userid is the body rather than a padded header field, so it is checked before the frame
    // is built.
    check_body_text("userid", userid, kEnd);
    return rotation::shift_left(kHeaderLength,
                                service_frame(kHeadConnecting, message_time(), "0", "", kSystemCode, '1', userid));
}

std::string alive() {
    // Read once and used twice: two clock readings could differ by a millisecond, and the stamp
    // and seq would no longer match. The 9 digits get one blank to fill the 10-byte seq.
    const std::string time = message_time();
    return service_frame(kHeadAlive, time, time, "", kSystemCode, '0', "");
}

std::pair<std::string, std::string> msg(std::string_view function, std::string_view seq, std::string_view body) {
    std::string plain = service_frame(kHeadVipMsg, message_time(), seq, function, kSystemCode, '1', body);
    // The rotated copy must be made before `plain` is moved into the pair.
    std::string rotated = rotation::shift_left(kHeaderLength, plain);
    return {std::move(rotated), std::move(plain)};
}

std::string msg_rotated(std::string_view function, std::string_view seq, std::string_view body) {
    return rotation::shift_left(kHeaderLength,
                                service_frame(kHeadVipMsg, message_time(), seq, function, kSystemCode, '1', body));
}

}  // namespace service

namespace quote {

// The userid goes only into the fixed-width header and the body is empty, so no body text check is
// made.
std::string connecting(std::string_view userid) { return quote_frame(kHeadConnecting, userid, ""); }

std::string alive(std::string_view userid) { return quote_frame(kHeadAlive, userid, ""); }

std::string msg(std::string_view systemcode, std::string_view function, std::string_view body) {
    const std::string time = message_time();
    // The time stamp doubles as seq, as in service::alive(), but the function field is filled and
    // the frame is returned unrotated.
    return service_frame(kHeadMsg, time, time, function, systemcode, '0', body);
}

std::string data(std::string_view userid, std::uint8_t format, std::string_view type, std::string_view productkind,
                 std::string_view productid) {
    check_body_text("type", type, kEnd);
    check_body_text("productkind", productkind, kEnd);
    check_body_text("productid", productid, kEnd);
    std::string body;
    // An empty text still takes its full width in blanks, so later fields keep their places; a
    // text longer than its width pushes them back. ASCII texts within their widths give a body of
    // 23 bytes.
    append_padded(body, type, 2);
    append_padded(body, productkind, 1);
    append_padded(body, productid, 20);
    return quote_frame(format, userid, body);
}

std::string xdata(std::string_view userid, std::uint8_t format, std::string_view type, std::string_view productkind,
                  std::string_view productid) {
    check_body_text("type", type, kEnd);
    check_body_text("productkind", productkind, kEnd);
    check_body_text("productid", productid, kEnd);
    std::string body;
    for (std::string_view part : {type, productkind, productid}) {
        // The separator goes before each part, including the first, so "A", "B", "C" become 01 A
        // 01 B 01 C and split into four fields, the first one empty.
        body.push_back(static_cast<char>(kSeparator));
        body.append(part);
    }
    return quote_frame(format, userid, body);
}

std::string abroadticks(std::string_view userid, std::uint8_t format, std::string_view function,
                        std::string_view exchange, std::string_view symbol, std::string_view ym, std::string_view cp,
                        std::string_view strike) {
    // Used only in the exception text; the order must match `parts`, since both are indexed
    // together.
    static constexpr const char* names[] = {"function", "exchage", "symbol", "Ym", "cp", "strike"};
    const std::string_view parts[] = {function, exchange, symbol, ym, cp, strike};
    std::string body;
    for (std::size_t i = 0; i < 6; ++i) {
        check_body_text(names[i], parts[i], kEnd);
        // Separators go between parts only, so there are always five, and an empty part keeps its
        // position.
        if (i) body.push_back(static_cast<char>(kSeparator));
        body.append(parts[i]);
    }
    return quote_frame(format, userid, body);
}

}  // namespace quote

namespace equity {

// Inside this namespace the head names resolve to the stock quote values, here 0xA1 and not the
// 0x01 of the outer namespace.
std::string connecting(std::string_view userid) { return equity_frame(kHeadConnecting, userid, ""); }

std::string alive(std::string_view userid) { return equity_frame(kHeadAlive, userid, ""); }

std::string data(std::string_view userid, std::uint8_t format, std::string_view transcode,
                 std::string_view product_id) {
    check_body_text("product_id", product_id, kEnd);
    // The transcode is copied as raw bytes and not checked, since a value such as kData01 equals
    // the separator byte and would be refused.
    std::string body(transcode);
    body.append(2, ' ');
    append_padded(body, product_id, 20);
    return equity_frame(format, userid, body);
}

}  // namespace equity

}  // namespace varnex::wire
