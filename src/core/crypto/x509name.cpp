/*
 * Turns X.509 names into RFC 4514 text and arbitrary UTF-8 text into a quoted, escaped literal.
 * For a name, each attribute gets a type label and an escaped value, attributes of one RDN are
 * joined, and the RDNs are then written in reverse. The quoting half works alone: it decodes one
 * code point at a time and either copies its bytes or writes an escape. Neither half keeps state
 * between calls.
 */
#include "core/crypto/x509name.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/util/hex.h"

namespace varnex::crypto {

namespace {

const char* short_type_name(int nid) {
    switch (nid) {
        case NID_commonName: return "CN";
        case NID_localityName: return "L";
        case NID_stateOrProvinceName: return "ST";
        case NID_organizationName: return "O";
        case NID_organizationalUnitName: return "OU";
        case NID_countryName: return "C";
        case NID_streetAddress: return "STREET";
        case NID_domainComponent: return "DC";
        case NID_userId: return "UID";
        default: return nullptr;
    }
}

std::string dotted_oid(const ASN1_OBJECT* obj) {
    char buf[128];
    // OBJ_obj2txt returns the full length without the terminator even when it had to cut the text,
    // so 127 still fits this buffer and 128 or more takes the second call with an exact size.
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    OBJ_obj2txt(big.data(), n + 1, obj, 1);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// A value that is no character string: "#" and the hex of its DER encoding.
std::string encoded_value(const ASN1_STRING* value) {
    ASN1_TYPE* t = ASN1_TYPE_new();
    std::string out = "#";
    // set1 stores a copy, so freeing the wrapper below leaves the caller's value untouched. If
    // wrapping or encoding fails, the result is a bare "#".
    if (t && ASN1_TYPE_set1(t, ASN1_STRING_type(value), value)) {
        unsigned char* der = nullptr;
        int n = i2d_ASN1_TYPE(t, &der);
        if (n > 0) out += hex::encode(der, static_cast<std::size_t>(n));
        OPENSSL_free(der);
    }
    ASN1_TYPE_free(t);
    return out;
}

std::string value_text(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    // A negative length means the value has no UTF-8 form. The hex form skips escaping on purpose:
    // its leading "#" must stay bare, while a text that begins with "#" gets a backslash.
    if (n < 0) return encoded_value(value);
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return rfc4514_escape(text);
}

}  // namespace

std::string rfc4514_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 4);
    // Working by bytes is enough for UTF-8, because the bytes of a multi-byte character are all
    // 0x80 or above and match none of the special cases.
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\': case '"': case '+': case ',': case ';': case '<': case '>':
                out += '\\';
                out += c;
                break;
            case '\0':
                out += "\\00";
                break;
            case '#':
            case ' ':
                // A number sign or blank that opens the value, a blank that ends it.
                if (i == 0 || (c == ' ' && i + 1 == value.size())) out += '\\';
                out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string rfc4514_name(const X509_NAME* name) {
    int count = X509_NAME_entry_count(name);
    // Attribute texts grouped by RDN, in encoded order.
    std::vector<std::string> rdns;
    int current_set = -1;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(e);
        const char* type = short_type_name(OBJ_obj2nid(obj));
        // Types outside the short table are written as numbers, for example 1.2.840.113549.1.9.1
        // for an e-mail address.
        std::string attr = type ? std::string(type) : dotted_oid(obj);
        attr += '=';
        attr += value_text(X509_NAME_ENTRY_get_data(e));
        int set = X509_NAME_ENTRY_set(e);
        // Entries with the same set number belong to one RDN and are joined with "+"; a new number
        // opens the next RDN.
        if (rdns.empty() || set != current_set) {
            rdns.push_back(std::move(attr));
            current_set = set;
        } else {
            rdns.back() += '+';
            rdns.back() += attr;
        }
    }
    std::string out;
    // RFC 4514 puts the last encoded RDN first: C=TW, O=X, CN=Y is written "CN=Y,O=X,C=TW". Order
    // within a multi-valued RDN is kept.
    for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
        if (!out.empty()) out += ',';
        out += *it;
    }
    return out;
}

namespace {

// Code points the interpreter writes as escapes in a quoted text (controls,
// separators, format characters, private use, non-characters); letters,
// marks, symbols and CJK text are printable.
bool printable(std::uint32_t cp) {
    if (cp < 0x20 || cp == 0x7f) return false;
    if (cp < 0x7f) return true;
    if (cp <= 0xa0 || cp == 0xad) return false;
    if ((cp >= 0x600 && cp <= 0x605) || cp == 0x61c || cp == 0x6dd || cp == 0x70f || cp == 0x890 ||
        cp == 0x891 || cp == 0x8e2 || cp == 0x1680 || cp == 0x180e)
        return false;
    if ((cp >= 0x2000 && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202f) || (cp >= 0x205f && cp <= 0x206f))
        return false;
    if (cp == 0x3000 || (cp >= 0xd800 && cp <= 0xf8ff) || cp == 0xfeff || (cp >= 0xfff0 && cp <= 0xfffb) ||
        cp == 0xfffe || cp == 0xffff)
        return false;
    // The mask catches the last two code points of every plane, such as 0x1fffe and 0x1ffff.
    if ((cp & 0xfffe) == 0xfffe || (cp >= 0xe0000 && cp <= 0xe0fff) || cp >= 0xf0000) return false;
    return true;
}

void append_escape(std::string& out, std::uint32_t cp) {
    char buf[16];
    if (cp < 0x100)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    else if (cp < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    out += buf;
}

}  // namespace

std::string quoted_text(std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are used only when the text has single quotes and no double ones. With both
    // present, single quotes enclose it and the inner single ones are escaped.
    char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = b;
        std::size_t len = 1;
        if (b >= 0xf0 && i + 3 < s.size()) {
            // The lead byte gives the high bits and each following byte six more: E7 B0 BD gives
            // 0x7000 | 0xc00 | 0x3d = 0x7c3d. The length checks keep these reads inside the text.
            cp = (b & 0x07u) << 18 | (s[i + 1] & 0x3fu) << 12 | (s[i + 2] & 0x3fu) << 6 | (s[i + 3] & 0x3fu);
            len = 4;
        } else if (b >= 0xe0 && i + 2 < s.size()) {
            cp = (b & 0x0fu) << 12 | (s[i + 1] & 0x3fu) << 6 | (s[i + 2] & 0x3fu);
            len = 3;
        } else if (b >= 0xc0 && i + 1 < s.size()) {
            cp = (b & 0x1fu) << 6 | (s[i + 1] & 0x3fu);
            len = 2;
        }
        if (cp == static_cast<unsigned char>(quote) || cp == '\\') {
            out += '\\';
            // The narrowing loses nothing, since cp equals a quote or a backslash here.
            out += static_cast<char>(cp);
        } else if (cp == '\n') {
            // Line feed, carriage return and tab are tested before printable(), which would send
            // them to the "\x" form.
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (printable(cp)) {
            out.append(s.substr(i, len));
        } else {
            append_escape(out, cp);
        }
        i += len;
    }
    out += quote;
    return out;
}

}  // namespace varnex::crypto
