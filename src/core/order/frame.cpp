/*
 * Builds a frame as a fixed 50-byte header, the body and one END byte, and derives the wire form
 * from the finished plain form.
 */
#include "core/order/frame.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "core/util/rotation.h"

namespace varnex::order {

namespace {

// Cuts a longer value and pads a shorter one with blanks; the fixed width keeps the later header
// fields at their offsets.
void put_field(std::string& out, std::string_view value, std::size_t width) {
    const std::size_t n = value.size() < width ? value.size() : width;
    out.append(value.data(), n);
    out.append(width - n, ' ');
}

// Local time as HHMMSS and milliseconds: nine digits.
std::string message_time() {
    using namespace std::chrono;
    // One clock reading gives both the seconds and the milliseconds, so the two cannot disagree at
    // the turn of a second.
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return std::string(buf, 9);
}

}  // namespace

std::pair<std::string, std::string> service_frame(std::string_view function, std::string_view seq,
                                                  std::string_view body) {
    // The header has two bytes for the length, high byte first: 300 goes out as 0x01 0x2C.
    if (body.size() > 0xFFFF) throw std::length_error("frame body longer than 65535 bytes");
    std::string plain;
    plain.reserve(51 + body.size());
    plain.push_back('\x30');
    plain += message_time();
    put_field(plain, seq, 10);
    put_field(plain, function, 3);
    plain += "API";
    plain += "0000000";
    plain.push_back('1');
    plain.append(14, ' ');
    plain.push_back(static_cast<char>((body.size() >> 8) & 0xFF));
    plain.push_back(static_cast<char>(body.size() & 0xFF));
    plain.append(body);
    plain.push_back('\x0A');
    std::string wire = rotation::shift_left(50, plain);
    return {std::move(wire), std::move(plain)};
}

}  // namespace varnex::order
