// Percent-encoding for URLs and form bodies.
//
// Every value a route builder puts into a URL query (symbols, dates, account
// numbers, anything the caller or a server supplies) goes through
// encode_query_value, so '&', '=', '#', '+' or '%' inside a value can never add
// or change a parameter.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnex::urlencode {

// Keeps the RFC 3986 unreserved characters (letters, digits, - . _ ~) and
// writes every other byte as %XX (upper-case hex); a blank becomes %20. The
// input is taken as bytes (UTF-8 text gives its UTF-8 bytes escaped).
std::string encode_query_value(std::string_view value);

// As encode_query_value, but the ASCII characters in `keep` also stay as they
// are (encode_keeping(v, "/") is the common quote-with-slash form of a form value).
std::string encode_keeping(std::string_view value, std::string_view keep);

// The HTML form encoding (application/x-www-form-urlencoded) of one name or
// value: as encode_query_value, except that a blank becomes '+'.
std::string form_encode(std::string_view value);

// "n1=v1&n2=v2..." with every name and value form-encoded.
std::string form_encode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Readies a URL for sending: everything after the authority (path, query and
// fragment) keeps the characters a URL may carry and existing %XX escapes as
// they are, and every other byte (blanks, '|', '"', '<', '>', '\', '^', '`',
// '{', '}', control bytes, bytes outside ASCII, a '%' that starts no escape)
// becomes %XX. Scheme and authority are left to the URL parser.
std::string escape_url(std::string_view url);

// Adds an encoded query ("a=1&b=2") to a URL: after '?' when the URL has no
// query yet, after '&' otherwise, and before any fragment. An empty query
// leaves the URL as it is.
std::string append_query(std::string_view url, std::string_view query);

}  // namespace varnex::urlencode
