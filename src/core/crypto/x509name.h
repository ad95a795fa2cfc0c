// Text forms of X.509 names and values.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace varnex::crypto {

// RFC 4514 string of a name: RDNs from the last to the first, joined by ",";
// the values of a multi-valued RDN joined by "+" in stored order; CN, L, ST,
// O, OU, C, STREET, DC and UID by name, every other type by its dotted OID.
std::string rfc4514_name(const X509_NAME* name);

// One attribute value escaped as RFC 4514 section 2.4 asks.
std::string rfc4514_escape(std::string_view value);

// The interpreter's quoted text form of a str given as UTF-8 (repr()).
std::string quoted_text(std::string_view utf8);

}  // namespace varnex::crypto
