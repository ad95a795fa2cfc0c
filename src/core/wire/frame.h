// The TCP frame rule shared by every link, and the builders of every frame a
// client sends, in the three header dialects (order service, quote, stock
// quote).
//
// A frame is a 50-byte header, a body of N bytes and one END byte. Byte 0 is
// the head (the kind of frame), bytes 1..9 the sender's time stamp, bytes
// 48..49 the body length N, most significant byte first. Receivers cut frames
// by that length alone; the END byte is never examined.
//
// Builders return whole frames as byte strings. Text arguments are UTF-8.
// Header text fields are padded with blanks to their width (in characters)
// and cut to their width (in bytes); body fields are padded, never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace varnex::wire {

inline constexpr std::size_t kHeaderLength = 50;
inline constexpr std::size_t kEndLength = 1;
inline constexpr std::size_t kMinFrame = kHeaderLength + kEndLength;  // a frame without body
inline constexpr std::size_t kMaxBody = 65535;
inline constexpr std::size_t kMaxFrame = kMinFrame + kMaxBody;
inline constexpr std::size_t kLengthOffset = 48;

// Heads and END bytes of the order-service and quote dialects.
inline constexpr std::uint8_t kHeadConnecting = 0x01;
inline constexpr std::uint8_t kHeadConnected = 0x02;
inline constexpr std::uint8_t kHeadAlive = 0x13;
inline constexpr std::uint8_t kHeadMsg = 0x11;
inline constexpr std::uint8_t kHeadVipMsg = 0x30;  // the digit "0"
inline constexpr std::uint8_t kEnd = 0x0A;

// The field separator of split bodies.
inline constexpr std::uint8_t kSeparator = 0x01;

// Body length N of the frame whose header starts `buffer` (bytes 48 and 49,
// most significant first). Throws std::out_of_range when `buffer` holds fewer
// than 50 bytes.
std::size_t body_len(std::span<const std::uint8_t> buffer);
inline std::size_t body_len_unchecked(const std::uint8_t* header) noexcept {
    return (static_cast<std::size_t>(header[kLengthOffset]) << 8) | header[kLengthOffset + 1];
}

// True for the keep-alive heads of both header families (0x13 and 0xA3).
constexpr bool is_keepalive_head(std::uint8_t head) noexcept { return head == kHeadAlive || head == 0xA3; }

// The 9-digit time stamp of a frame: local wall-clock time as HHMMSS and the
// milliseconds, truncated (never rounded) from the microseconds.
std::string message_time();
// The same text for a given local time of day (hours, minutes, seconds,
// microseconds).
std::string message_time(int hour, int minute, int second, long microsecond);

// Refuses a body text field that would change the shape of the frame: one
// holding the field separator 0x01 or the dialect's END byte. Throws
// std::invalid_argument naming the field.
void check_body_text(std::string_view field, std::string_view value, std::uint8_t end);

// ---- order-service dialect ---------------------------------------------------
// Header from offset 10: seq 10, function 3, systemcode 3, returnCode 7,
// encode 1, data 14, length 2.
namespace service {

inline constexpr std::string_view kHeaderFormat = "c9s10s3s3s7sc14sh";
inline constexpr std::string_view kSystemCode = "API";

// The connect frame: body `userid`, everything behind the header rotated.
std::string connecting(std::string_view userid);
// The 51-byte keep-alive frame, plain; its seq is its own time stamp.
std::string alive();
// A business frame: (rotated frame as sent, the same frame plain).
std::pair<std::string, std::string> msg(std::string_view function, std::string_view seq, std::string_view body);
// The same frame as sent only (rotated), without the plain copy.
std::string msg_rotated(std::string_view function, std::string_view seq, std::string_view body);

}  // namespace service

// ---- quote dialect (domestic and foreign quote servers) ----------------------
// Header from offset 10: oldseq 9, newseq 9, userid 20, length 2.
namespace quote {

inline constexpr std::string_view kHeaderFormat = "c9s9s9s20s2s";
inline constexpr std::string_view kDataFormat = "2s1s20s";

inline constexpr std::uint8_t kRegItem = 0x20;
inline constexpr std::uint8_t kUnregItem = 0x21;
inline constexpr std::uint8_t kHeadReal = 0x23;
inline constexpr std::uint8_t kHeadQuery = 0x24;
inline constexpr std::uint8_t kFRegItem = 0x50;
inline constexpr std::uint8_t kFUnregItem = 0x51;
inline constexpr std::uint8_t kFHeadReal = 0x52;
inline constexpr std::uint8_t kFHeadQuery = 0x53;

std::string connecting(std::string_view userid);
std::string alive(std::string_view userid);
// A plain frame in the order-service header layout (head 0x11).
std::string msg(std::string_view systemcode, std::string_view function, std::string_view body);
// Item frame of one domestic product: type (2), productkind (1) and
// productid (20), each padded with blanks, never cut.
std::string data(std::string_view userid, std::uint8_t format, std::string_view type, std::string_view productkind,
                 std::string_view productid);
// Item frame of an X product: an empty leading field, then type, productkind
// and productid, unpadded, each behind one separator byte.
std::string xdata(std::string_view userid, std::uint8_t format, std::string_view type, std::string_view productkind,
                  std::string_view productid);
// Item frame of one foreign contract: six texts joined by the separator.
std::string abroadticks(std::string_view userid, std::uint8_t format, std::string_view function,
                        std::string_view exchange, std::string_view symbol, std::string_view ym, std::string_view cp,
                        std::string_view strike);

}  // namespace quote

// ---- stock quote dialect -----------------------------------------------------
// Header from offset 10: oldseq 9, newseq 9, userid 18, transcode 1,
// ordersrc 1, length 2.
namespace equity {

inline constexpr std::string_view kHeaderFormat = "c9s9s9s18s1s1s2s";
inline constexpr std::string_view kDataFormat = "2s1s20s";

inline constexpr std::uint8_t kHeadConnecting = 0xA1;
inline constexpr std::uint8_t kHeadConnected = 0xA2;
inline constexpr std::uint8_t kHeadAlive = 0xA3;
inline constexpr std::uint8_t kRegItem = 0xA4;
inline constexpr std::uint8_t kUnregItem = 0xA5;
inline constexpr std::uint8_t kHeadQuery = 0xA6;
inline constexpr std::uint8_t kHeadReply = 0xA7;
inline constexpr std::uint8_t kHeadReal = 0xA8;
inline constexpr std::uint8_t kEnd = 0xAA;

// Message types asked for by queries and subscriptions.
namespace transcode {
inline constexpr std::uint8_t kData01 = 0x01;
inline constexpr std::uint8_t kData03 = 0x03;
inline constexpr std::uint8_t kData06 = 0x06;
inline constexpr std::uint8_t kData10 = 0x0A;
inline constexpr std::uint8_t kData12 = 0x0C;
inline constexpr std::uint8_t kOtcData01 = 0x16;
inline constexpr std::uint8_t kOtcData03 = 0x18;
inline constexpr std::uint8_t kOtcData06 = 0x1B;
inline constexpr std::uint8_t kOtcData11 = 0x20;
inline constexpr std::uint8_t kOtcData12 = 0x21;
}  // namespace transcode

std::string connecting(std::string_view userid);
std::string alive(std::string_view userid);
// Body: the transcode bytes, two blanks, product_id padded to 20 characters.
std::string data(std::string_view userid, std::uint8_t format, std::string_view transcode,
                 std::string_view product_id);

}  // namespace equity

}  // namespace varnex::wire
