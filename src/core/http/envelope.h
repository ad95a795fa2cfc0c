// The function-code web service ("/WS_GetJson"): its return-code table and
// the pieces of its request envelope that need no JSON.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace varnex::http {

struct SystemCode {
    const char* code;      // SYSTEMCODE, the return code
    const char* contents;  // CONTENTS, its message
};

// The return codes with a message, in the service's order.
extern const std::array<SystemCode, 12> system_codes;

// The message of a return code: the first entry whose code equals `code`
// exactly, otherwise "錯誤代碼" directly followed by the code.
std::string return_code_message(std::string_view code);

// The envelope's TIME: local time as hours, minutes, seconds (two digits each)
// and milliseconds (three digits), nine digits in all.
std::string envelope_time(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// The form body of one function-code request: "data=" and the form-encoded
// JSON text of the envelope.
std::string envelope_form_body(std::string_view envelope_json);

}  // namespace varnex::http
