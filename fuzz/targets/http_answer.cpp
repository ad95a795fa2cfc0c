// What the HTTP client reads from a server's answer besides libcurl's own
// parsing: the Content-Type (charset, JSON or not), a redirect's Location
// (escaped, its origin compared), and the function-code service's return
// code. The input is three texts separated by NUL bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "core/http/client.h"
#include "core/http/envelope.h"
#include "core/util/urlencode.h"

using namespace varnex;

namespace {

std::string_view next_part(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

bool lower_case(std::string_view s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view content_type = next_part(rest);
    const std::string_view location = next_part(rest);
    const std::string_view code = next_part(rest);

    const std::string charset = http::charset_of(content_type);
    FUZZ_CHECK(content_type.find(charset) != std::string_view::npos);
    (void)http::is_json_type(content_type);

    // A redirect target as the client follows it: escaped, then compared by origin.
    const std::string escaped = urlencode::escape_url(location);
    FUZZ_CHECK(urlencode::escape_url(escaped) == escaped);
    const std::size_t authority_end = [&] {
        const std::size_t scheme = escaped.find("://");
        if (scheme == std::string::npos) return std::size_t{0};
        return std::min(escaped.size(), escaped.find_first_of("/?#", scheme + 3));
    }();
    for (std::size_t i = authority_end; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        FUZZ_CHECK(c > 0x20 && c < 0x7F);
    }
    if (auto o = http::origin_of(escaped)) {
        FUZZ_CHECK(!o->scheme.empty() && !o->host.empty());
        FUZZ_CHECK(lower_case(o->scheme) && lower_case(o->host));
        FUZZ_CHECK(http::origin_of(escaped) == o);
    }
    const std::string query = urlencode::form_encode(code);
    const std::string joined = urlencode::append_query(escaped, query);
    if (query.empty()) {
        FUZZ_CHECK(joined == escaped);
    } else {
        FUZZ_CHECK(joined.size() == escaped.size() + query.size() ||
                   joined.size() == escaped.size() + query.size() + 1);
        FUZZ_CHECK(joined.find(query) != std::string::npos);
    }

    const std::string message = http::return_code_message(code);
    FUZZ_CHECK(!message.empty());
    return 0;
}
