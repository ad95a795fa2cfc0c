// Order-service business frames as the order logic hands them to its client.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace varnex::order {

// The frame of `function` with request number `seq` and `body`: first as it
// goes on the wire (every byte behind the 50-byte header rotated by one bit),
// then plain. Throws std::length_error for a body over 65535 bytes.
std::pair<std::string, std::string> service_frame(std::string_view function, std::string_view seq,
                                                  std::string_view body);

}  // namespace varnex::order
