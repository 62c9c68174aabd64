#include "text/rdata.h"

#include <ldns/ldns.h>
#include <regex.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "text/scan.h"

namespace {

struct rr_free {
    void operator()(ldns_rr* rr) const { ldns_rr_free(rr); }
};
struct rdf_free {
    void operator()(ldns_rdf* rdf) const { ldns_rdf_deep_free(rdf); }
};
struct buffer_free {
    void operator()(ldns_buffer* b) const { ldns_buffer_free(b); }
};
using rr_ptr = std::unique_ptr<ldns_rr, rr_free>;
using rdf_ptr = std::unique_ptr<ldns_rdf, rdf_free>;
using buffer_ptr = std::unique_ptr<ldns_buffer, buffer_free>;

// The bytes of an rdf.
std::string_view bytes_of(const ldns_rdf* rdf) {
    return {reinterpret_cast<const char*>(ldns_rdf_data(rdf)), ldns_rdf_size(rdf)};
}

// A rule of named's beyond what ldns checks; empty when the record keeps it.
using named_rule = std::string (*)(const ldns_rr*);

// A type whose records DNSrdata gives. `fields` names the fields for
// messages, '|' between them; `hosts` and `mailboxes` are bit masks of the
// name fields that named's check-names wants host names and mailboxes.
struct rdata_type {
    uint16_t number;
    const char* name;
    const char* fields;
    unsigned hosts, mailboxes;
    named_rule rule;
};

std::string digest_length(size_t have, size_t want) {
    if (!want || have == want) return {};
    return "data of " + std::to_string(have) + " bytes where the digest type has " + std::to_string(want);
}

// The one byte of an INT8 rdf.
unsigned byte_of(const ldns_rr* rr, size_t i) { return ldns_rdf_data(ldns_rr_rdf(rr, i))[0]; }

// TLSA, SMIMEA: matching type 1 (SHA-256) has 32 bytes, 2 (SHA-512) 64.
std::string tlsa_rule(const ldns_rr* rr) {
    const unsigned matching = byte_of(rr, 2);
    return digest_length(ldns_rdf_size(ldns_rr_rdf(rr, 3)), matching == 1 ? 32 : matching == 2 ? 64 : 0);
}

// SSHFP (named's rule): type 1 (SHA-1) has 20 bytes, 2 (SHA-256) 32.
std::string sshfp_rule(const ldns_rr* rr) {
    const unsigned type = byte_of(rr, 1);
    return digest_length(ldns_rdf_size(ldns_rr_rdf(rr, 2)), type == 1 ? 20 : type == 2 ? 32 : 0);
}

// DS, CDS, DLV (named's rule): digest type 1 (SHA-1) has 20 bytes, 2
// (SHA-256) 32, 4 (SHA-384) 48.
std::string ds_rule(const ldns_rr* rr) {
    const unsigned type = byte_of(rr, 2);
    return digest_length(ldns_rdf_size(ldns_rr_rdf(rr, 3)), type == 1 ? 20 : type == 2 ? 32 : type == 4 ? 48 : 0);
}

// TXT, SPF: at least one string (generic data may give none).
std::string strings_rule(const ldns_rr* rr) {
    return ldns_rr_rd_count(rr) == 0 || ldns_rdf_size(ldns_rr_rdf(rr, 0)) == 0 ? "no string" : "";
}

// X25: the PSDN address is digits.
std::string x25_rule(const ldns_rr* rr) {
    std::string_view s = bytes_of(ldns_rr_rdf(rr, 0)).substr(1);
    if (s.empty()) return "empty address";
    for (char c : s)
        if (!is_digit(c)) return "address not digits";
    return {};
}

// APL: prefixes of at most 32 bits (IPv4) and 128 (IPv6), and no more
// address bytes than the family has.
std::string apl_rule(const ldns_rr* rr) {
    for (size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
        std::string_view b = bytes_of(ldns_rr_rdf(rr, i));
        if (b.size() < 4) return "item too short";
        const unsigned family = static_cast<unsigned char>(b[0]) << 8 | static_cast<unsigned char>(b[1]);
        const unsigned prefix = static_cast<unsigned char>(b[2]), length = static_cast<unsigned char>(b[3]) & 0x7f;
        if ((family == 1 && (prefix > 32 || length > 4)) || (family == 2 && (prefix > 128 || length > 16)))
            return "prefix " + std::to_string(prefix) + " or address too long for family " + std::to_string(family);
    }
    return {};
}

// CSYNC: ldns reads a type name it does not know as type 0, which named
// refuses.
std::string bitmap_rule(const ldns_rr* rr) {
    std::string_view b = bytes_of(ldns_rr_rdf(rr, ldns_rr_rd_count(rr) - 1));
    if (b.size() >= 3 && b[0] == 0 && (static_cast<unsigned char>(b[2]) & 0x80)) return "a type name not known";
    return {};
}

// NAPTR (named's rule): an empty regular expression, or a delimiter, an
// extended regular expression, the delimiter, the replacement, the
// delimiter and the flag i at most; the replacement uses no group
// the expression does not have.
std::string naptr_rule(const ldns_rr* rr) {
    std::string_view s = bytes_of(ldns_rr_rdf(rr, 4)).substr(1);
    if (s.empty()) return {};
    const char delim = s[0];
    if (is_digit(delim) || delim == '\\' || delim == 'i') return "regular expression with delimiter " + std::string(1, delim);
    std::string expression;
    int part = 0;  // 0: expression, 1: replacement, 2: flags
    unsigned highest_group = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\0') return "regular expression with a NUL byte";
        if (c == delim) {
            if (++part > 2) return "regular expression with more than three delimiters";
            continue;
        }
        if (part == 2) {
            if (c != 'i') return "regular expression flag other than i";
            continue;
        }
        if (part == 0) expression += c;
        if (c == '\\') {
            if (++i >= s.size() || s[i] == '\0') return "regular expression ending in a backslash";
            if (part == 1 && s[i] == '0') return "replacement with \\0";
            if (part == 1 && is_digit(s[i])) highest_group = std::max(highest_group, static_cast<unsigned>(s[i] - '0'));
            if (part == 0) expression += s[i];
        }
    }
    if (part < 2) return "regular expression without its three delimiters";
    regex_t re;
    if (regcomp(&re, expression.c_str(), REG_EXTENDED) != 0) return "regular expression that does not compile";
    const size_t groups = re.re_nsub;
    regfree(&re);
    if (highest_group > groups) return "replacement with a group the expression does not have";
    return {};
}

// SVCB, HTTPS (named's rules): each key once; mandatory lists keys that
// are present, not itself; no-default-alpn only with alpn; the values of
// alpn, port, the hints and dohpath well formed.
std::string svcb_rule(const ldns_rr* rr) {
    if (ldns_rr_rd_count(rr) < 3) return {};
    std::string_view p = bytes_of(ldns_rr_rdf(rr, 2));
    auto u16 = [](std::string_view b, size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]));
    };
    std::vector<unsigned> keys;
    std::vector<std::string_view> values;
    for (size_t at = 0; at + 4 <= p.size();) {
        const unsigned key = u16(p, at), length = u16(p, at + 2);
        if (at + 4 + length > p.size()) return "parameter longer than the data";
        for (unsigned k : keys)
            if (k == key) return "key" + std::to_string(key) + " given twice";
        keys.push_back(key);
        values.push_back(p.substr(at + 4, length));
        at += 4 + length;
    }
    auto has = [&](unsigned key) {
        for (unsigned k : keys)
            if (k == key) return true;
        return false;
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string_view v = values[i];
        switch (keys[i]) {
        case 0:
            if (v.empty() || v.size() % 2) return "mandatory without keys";
            for (size_t at = 0; at < v.size(); at += 2) {
                const unsigned k = u16(v, at);
                if (k == 0) return "mandatory lists itself";
                if (!has(k)) return "mandatory lists key" + std::to_string(k) + ", which is not given";
                for (size_t j = at + 2; j < v.size(); j += 2)
                    if (u16(v, j) == k) return "mandatory lists a key twice";
            }
            break;
        case 1:
            if (v.empty()) return "alpn without a protocol";
            for (size_t at = 0; at < v.size(); at += 1 + static_cast<unsigned char>(v[at]))
                if (v[at] == 0) return "alpn with an empty protocol";
            break;
        case 2:
            if (!v.empty()) return "no-default-alpn with a value";
            if (!has(1)) return "no-default-alpn without alpn";
            break;
        case 3:
            if (v.size() != 2) return "port without a port number";
            break;
        case 4:
            if (v.empty() || v.size() % 4) return "ipv4hint without addresses";
            break;
        case 5:
            if (v.empty()) return "ech without a value";
            break;
        case 6:
            if (v.empty() || v.size() % 16) return "ipv6hint without addresses";
            break;
        case 7:
            if (v.empty() || v[0] != '/' || v.find("{?dns}") == std::string_view::npos)
                return "dohpath not a path with {?dns}";
            break;
        }
    }
    size_t whole = 0;
    for (std::string_view v : values) whole += 4 + v.size();
    if (whole != p.size()) return "parameters cut short";
    return {};
}

// The types DNSrdata gives by name, each checked by named 9.18 with
// named-checkzone -k fail against ldns 1.8.3. Left out although both know
// them: the types with attributes of their own (A, NS, CNAME, PTR, MX,
// AAAA), SOA (the zone entry's), the obsolete MD and MF (named refuses
// them), the signatures and proofs that a signer makes (SIG, NXT, RRSIG,
// NSEC, NSEC3, NSEC3PARAM, ZONEMD), and those whose presentation form ldns
// and named read differently or ldns cannot read (WKS, A6, SINK, EID,
// NIMLOC, ATMA, NSAP-PTR, TALINK, NINFO, RKEY, UINFO, UID, GID, UNSPEC,
// TA, AVC, DOA, AMTRELAY, RESINFO).
const rdata_type rdata_types[] = {
    {7, "MB", "mailbox", 0, 0, nullptr},
    {8, "MG", "mailbox", 0, 0, nullptr},
    {9, "MR", "mailbox", 0, 0, nullptr},
    {10, "NULL", "data", 0, 0, nullptr},
    {13, "HINFO", "cpu|os", 0, 0, nullptr},
    {14, "MINFO", "responsible mailbox|error mailbox", 0, 3, nullptr},
    {16, "TXT", "text", 0, 0, strings_rule},
    {17, "RP", "mailbox|text name", 0, 1, nullptr},
    {18, "AFSDB", "subtype|host", 2, 0, nullptr},
    {19, "X25", "address", 0, 0, x25_rule},
    {20, "ISDN", "address|subaddress", 0, 0, nullptr},
    {21, "RT", "preference|host", 2, 0, nullptr},
    {22, "NSAP", "address", 0, 0, nullptr},
    {25, "KEY", "flags|protocol|algorithm|key", 0, 0, nullptr},
    {26, "PX", "preference|map822|mapx400", 0, 0, nullptr},
    {27, "GPOS", "longitude|latitude|altitude", 0, 0, nullptr},
    {29, "LOC", "location", 0, 0, nullptr},
    {33, "SRV", "priority|weight|port|target", 8, 0, nullptr},
    {35, "NAPTR", "order|preference|flags|services|regular expression|replacement", 0, 0, naptr_rule},
    {36, "KX", "preference|exchanger", 0, 0, nullptr},
    {37, "CERT", "type|key tag|algorithm|certificate", 0, 0, nullptr},
    {39, "DNAME", "target", 0, 0, nullptr},
    {42, "APL", "item", 0, 0, apl_rule},
    {43, "DS", "key tag|algorithm|digest type|digest", 0, 0, ds_rule},
    {44, "SSHFP", "algorithm|fingerprint type|fingerprint", 0, 0, sshfp_rule},
    {45, "IPSECKEY", "precedence, gateway type, algorithm, gateway and key", 0, 0, nullptr},
    {48, "DNSKEY", "flags|protocol|algorithm|key", 0, 0, nullptr},
    {49, "DHCID", "data", 0, 0, nullptr},
    {52, "TLSA", "usage|selector|matching type|data", 0, 0, tlsa_rule},
    {53, "SMIMEA", "usage|selector|matching type|data", 0, 0, tlsa_rule},
    {55, "HIP", "algorithm, HIT and key", 0, 0, nullptr},
    {59, "CDS", "key tag|algorithm|digest type|digest", 0, 0, ds_rule},
    {60, "CDNSKEY", "flags|protocol|algorithm|key", 0, 0, nullptr},
    {61, "OPENPGPKEY", "key", 0, 0, nullptr},
    {62, "CSYNC", "serial|flags|types", 0, 0, bitmap_rule},
    {64, "SVCB", "priority|target|parameters", 2, 0, svcb_rule},
    {65, "HTTPS", "priority|target|parameters", 2, 0, svcb_rule},
    {99, "SPF", "text", 0, 0, strings_rule},
    {104, "NID", "preference|node id", 0, 0, nullptr},
    {105, "L32", "preference|locator", 0, 0, nullptr},
    {106, "L64", "preference|locator", 0, 0, nullptr},
    {107, "LP", "preference|name", 0, 0, nullptr},
    {108, "EUI48", "address", 0, 0, nullptr},
    {109, "EUI64", "address", 0, 0, nullptr},
    {256, "URI", "priority|weight|target", 0, 0, nullptr},
    {257, "CAA", "flags|tag|value", 0, 0, nullptr},
    {32769, "DLV", "key tag|algorithm|digest type|digest", 0, 0, ds_rule},
};

const rdata_type* rdata_type_of(unsigned number) {
    for (const rdata_type& t : rdata_types)
        if (t.number == number) return &t;
    return nullptr;
}

// The name of field `i` of `t`, for messages.
std::string field_name(const rdata_type* t, size_t i) {
    std::string_view names = t ? t->fields : "";
    for (size_t n = 0; n < i && !names.empty(); ++n) {
        const size_t bar = names.find('|');
        names = bar == std::string_view::npos ? std::string_view() : names.substr(bar + 1);
    }
    names = names.substr(0, names.find('|'));
    return names.empty() ? "field " + std::to_string(i + 1) : std::string(names);
}

// The field names as a list: "priority, weight, port and target".
std::string field_list(const rdata_type* t) {
    std::string list(t->fields);
    const size_t last = list.rfind('|');
    if (last != std::string::npos) list.replace(last, 1, " and ");
    for (size_t bar; (bar = list.find('|')) != std::string::npos;) list.replace(bar, 1, ", ");
    return list;
}

// One token of a value as a zone file reads it: a run of bytes other than
// blanks, or a quoted string with its quotes.
struct token {
    std::string_view text;
    bool quoted;
};

// Splits `s` into tokens; a problem, or empty. A ';' (a comment), '(' or
// ')' (a line continued) outside a quoted string, and a control byte other
// than a blank outside one or a tab inside, would mean something else in a
// zone file. A quoted part inside a token (alpn="h2,h3") stays in it.
std::string tokenize(std::string_view s, std::vector<token>& out) {
    for (size_t i = 0; i < s.size();) {
        if (is_space(s[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        bool in_quotes = false;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            const unsigned char b = static_cast<unsigned char>(c);
            if (!in_quotes && is_space(c)) break;
            if ((b < 0x20 && !(in_quotes && c == '\t')) || b == 0x7f) return "a control character in the value";
            if (c == '\\') {
                if (++i >= s.size()) return "value ends in a backslash";
                continue;
            }
            if (c == '"') {
                in_quotes = !in_quotes;
                continue;
            }
            if (!in_quotes && (c == ';' || c == '(' || c == ')')) return std::string("'") + c + "' outside a quoted string";
        }
        if (in_quotes) return "value without its closing quote";
        out.push_back({s.substr(start, i - start), s[start] == '"'});
    }
    return {};
}

// A decimal number of at most `max`, leading zeros allowed.
bool read_number(std::string_view word, unsigned long long max, unsigned long long& out) {
    if (!plain_decimal(word, max)) return false;
    out = 0;
    for (char c : word) out = out * 10 + static_cast<unsigned>(c - '0');
    return true;
}

std::string not_a_number(const std::string& field, unsigned long long max) {
    return field + " not a number from 0 to " + std::to_string(max);
}

// The hex digits of the tokens from `from` on (presentation forms may
// split them with blanks) as bytes; a problem, or empty.
std::string read_hex(const std::vector<token>& tokens, size_t from, std::string& bytes) {
    std::string digits;
    for (size_t i = from; i < tokens.size(); ++i) digits.append(tokens[i].text);
    if (digits.empty()) return "no hex data";
    if (digits.size() % 2) return "odd number of hex digits";
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
        if (hi < 0 || lo < 0) return "not hex data";
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return {};
}

// A decimal number with at most `decimals` digits after a dot, optionally
// followed by `unit`, as hundredths (or thousandths, ...); false when it
// is not one or exceeds `max` (in the same unit).
bool read_decimal(std::string_view word, int decimals, bool allow_sign, bool allow_unit, long long max,
                  long long min, long long& out) {
    if (allow_unit && !word.empty() && word.back() == 'm') word.remove_suffix(1);
    bool negative = false;
    if (allow_sign && !word.empty() && word[0] == '-') {
        negative = true;
        word.remove_prefix(1);
    }
    const size_t dot = word.find('.');
    std::string_view whole = word.substr(0, dot), part = dot == std::string_view::npos ? "" : word.substr(dot + 1);
    if (whole.empty() || whole.size() > 10 || part.size() > static_cast<size_t>(decimals)) return false;
    if (dot != std::string_view::npos && part.empty()) return false;
    long long v = 0;
    for (char c : whole) {
        if (!is_digit(c)) return false;
        v = v * 10 + (c - '0');
    }
    for (int i = 0; i < decimals; ++i) {
        const size_t at = static_cast<size_t>(i);
        if (at < part.size() && !is_digit(part[at])) return false;
        v = v * 10 + (at < part.size() ? part[at] - '0' : 0);
    }
    out = negative ? -v : v;
    return out <= max && out >= min;
}

// LOC (RFC 1876, as named reads it): degrees, optional minutes and
// seconds and a hemisphere, twice; the altitude; optional size and
// precisions. ldns reads 61 minutes as a degree more and 91 degrees at
// all, which named refuses.
std::string check_loc(const std::vector<token>& t, size_t at) {
    auto position = [&](unsigned max_degrees, char plus, char minus) -> std::string {
        unsigned long long degrees = 0, minutes = 0;
        long long seconds = 0;
        const char* what = plus == 'N' ? "latitude" : "longitude";
        if (at >= t.size() || !read_number(t[at].text, max_degrees, degrees))
            return std::string(what) + " degrees not a number from 0 to " + std::to_string(max_degrees);
        ++at;
        bool fraction = false;
        if (at < t.size() && is_digit(t[at].text[0])) {
            if (!read_number(t[at].text, 59, minutes)) return std::string(what) + " minutes not a number from 0 to 59";
            ++at;
            if (at < t.size() && is_digit(t[at].text[0])) {
                if (!read_decimal(t[at].text, 3, false, false, 59999, 0, seconds))
                    return std::string(what) + " seconds not a number from 0 to 59.999";
                ++at;
            }
            fraction = minutes || seconds;
        }
        if (degrees == max_degrees && fraction) return std::string(what) + " over " + std::to_string(max_degrees) + " degrees";
        if (at >= t.size() || t[at].text.size() != 1 ||
            (t[at].text[0] != plus && t[at].text[0] != minus && t[at].text[0] != plus + 32 && t[at].text[0] != minus + 32))
            return std::string(what) + " without " + plus + " or " + minus;
        ++at;
        return {};
    };
    std::string problem = position(90, 'N', 'S');
    if (problem.empty()) problem = position(180, 'E', 'W');
    if (!problem.empty()) return problem;
    long long v = 0;
    if (at >= t.size() || !read_decimal(t[at].text, 2, true, true, 4284967295LL, -10000000LL, v))
        return "altitude not a number of metres from -100000 to 42849672.95";
    ++at;
    static const char* const sizes[] = {"size", "horizontal precision", "vertical precision"};
    for (const char* size : sizes) {
        if (at >= t.size()) break;
        if (!read_decimal(t[at].text, 2, false, true, 9000000000LL, 0, v))
            return std::string(size) + " not a number of metres from 0 to 90000000";
        ++at;
    }
    return at < t.size() ? "text after the location" : "";
}

// SVCB and HTTPS parameters: ldns reads a port or key number past 65535
// as another number.
std::string check_svc_params(const std::vector<token>& t, size_t at) {
    for (; at < t.size(); ++at) {
        std::string_view p = t[at].text;
        const size_t eq = p.find('=');
        std::string_view key = p.substr(0, eq);
        unsigned long long n;
        if (key.size() > 3 && key.substr(0, 3) == "key" && !read_number(key.substr(3), 65535, n))
            return "parameter " + std::string(key) + " not key0 to key65535";
        if (eq != std::string_view::npos && (key == "port" || key == "key3")) {
            std::string_view v = p.substr(eq + 1);
            if (!v.empty() && v.front() == '"' && v.size() >= 2) v = v.substr(1, v.size() - 2);
            if (!read_number(v, 65535, n)) return not_a_number("port", 65535);
        }
    }
    return {};
}

// Checks the fields that ldns reads without a range: each number within
// its field's size, hex data whole bytes, LOC and SVCB as named reads
// them. Walks the tokens while each field is one token; stops at a field
// of several. Sets `quote_last` for a CAA value given as a bare word,
// which ldns reads only quoted.
std::string check_fields(const rdata_type* t, const ldns_rr_descriptor* d, const std::vector<token>& tokens,
                         bool& quote_last) {
    const size_t fields = ldns_rr_descriptor_maximum(d);
    bool all_single = ldns_rr_descriptor_minimum(d) == fields;
    for (size_t i = 0; i < tokens.size() && i < fields; ++i) {
        const std::string_view w = tokens[i].text;
        unsigned long long n;
        const ldns_rdf_type type = ldns_rr_descriptor_field_type(d, i);
        switch (type) {
        case LDNS_RDF_TYPE_INT8:
        case LDNS_RDF_TYPE_CERTIFICATE_USAGE:
        case LDNS_RDF_TYPE_SELECTOR:
        case LDNS_RDF_TYPE_MATCHING_TYPE:
            if (!read_number(w, 255, n)) return not_a_number(field_name(t, i), 255);
            break;
        case LDNS_RDF_TYPE_INT16:
            if (!read_number(w, 65535, n)) return not_a_number(field_name(t, i), 65535);
            break;
        case LDNS_RDF_TYPE_INT32:
            if (!read_number(w, 4294967295ULL, n)) return not_a_number(field_name(t, i), 4294967295ULL);
            break;
        case LDNS_RDF_TYPE_ALG:  // a number or a mnemonic
            if (is_digit(w[0]) && !read_number(w, 255, n)) return not_a_number(field_name(t, i), 255);
            break;
        case LDNS_RDF_TYPE_CERT_ALG:
            if (is_digit(w[0]) && !read_number(w, 65535, n)) return not_a_number(field_name(t, i), 65535);
            break;
        case LDNS_RDF_TYPE_TAG:
            if (w.size() > 15) return "tag longer than 15 characters";
            for (char c : w)
                if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)))
                    return "tag not letters and digits";
            break;
        case LDNS_RDF_TYPE_LONG_STR:
            // named reads CAA's value also as a bare word, URI's target
            // only quoted.
            if (!tokens[i].quoted && t->number == 257) quote_last = true;
            break;
        case LDNS_RDF_TYPE_NSAP: {
            size_t digits = 0;
            if (w.size() < 2 || w[0] != '0' || (w[1] != 'x' && w[1] != 'X')) return "not 0x and hex digits";
            for (char c : w.substr(2)) {
                if (c == '.') continue;
                if (hex_value(c) < 0) return "not hex data";
                ++digits;
            }
            if (digits == 0 || digits % 2) return "odd number of hex digits";
            break;
        }
        case LDNS_RDF_TYPE_HEX: {
            std::string bytes;
            return read_hex(tokens, i, bytes);
        }
        case LDNS_RDF_TYPE_LOC: return check_loc(tokens, i);
        case LDNS_RDF_TYPE_SVCPARAMS: return check_svc_params(tokens, i);
        case LDNS_RDF_TYPE_IPSECKEY:
        case LDNS_RDF_TYPE_HIP:
            // Numbers first: IPSECKEY's precedence, gateway type and
            // algorithm, HIP's algorithm.
            for (size_t k = i; k < tokens.size() && k < i + (type == LDNS_RDF_TYPE_HIP ? 1 : 3); ++k)
                if (!read_number(tokens[k].text, 255, n)) return "not " + field_name(t, 0);
            return {};
        case LDNS_RDF_TYPE_DNAME:
        case LDNS_RDF_TYPE_A:
        case LDNS_RDF_TYPE_AAAA:
        case LDNS_RDF_TYPE_STR:
        case LDNS_RDF_TYPE_TYPE:
        case LDNS_RDF_TYPE_ILNP64:
        case LDNS_RDF_TYPE_EUI48:
        case LDNS_RDF_TYPE_EUI64:
            break;
        default:
            all_single = false;
            return {};
        }
    }
    if (all_single && !d->_variable && tokens.size() != fields && fields > 1) return "not " + field_list(t);
    return {};
}

// The generic form "\# LENGTH HEX"; the bytes, or a problem.
std::string read_generic(const std::vector<token>& w, std::string& bytes) {
    if (w.size() < 2 || w[0].text != "\\#") return "not in the form \\# <length> <hex>";
    unsigned long long length;
    if (!read_number(w[1].text, 65535, length)) return "length not a number from 0 to 65535";
    if (length > 0 || w.size() > 2) {
        std::string problem = read_hex(w, 2, bytes);
        if (!problem.empty()) return problem;
    }
    if (bytes.size() != length) return "length " + std::to_string(length) + " for " + std::to_string(bytes.size()) + " bytes";
    return {};
}

std::string hex_digits(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

// Without a zone name ldns would make a relative name absolute; names are
// completed with this one instead, a label of one NUL byte, and refused.
constexpr std::string_view no_origin = "\\000";
constexpr std::string_view no_origin_wire{"\1\0\0", 3};

// The zone name as ldns's origin, made once per zone name and thread.
const ldns_rdf* origin_rdf(std::string_view origin) {
    thread_local std::string name;
    thread_local rdf_ptr rdf;
    if (origin.empty()) origin = no_origin;
    if (!rdf || name != origin) {
        name.assign(origin.data(), origin.size());
        ldns_rdf* made = nullptr;
        if (ldns_str2rdf_dname(&made, (name + ".").c_str()) != LDNS_STATUS_OK) made = nullptr;
        rdf.reset(made);
        if (!rdf) name.clear();
    }
    return rdf.get();
}

// The presentation form of one rdf, without the blanks ldns may end it
// with.
std::string rdf_text(ldns_buffer* buf, const ldns_rdf* rdf) {
    ldns_buffer_clear(buf);
    if (ldns_rdf2buffer_str(buf, rdf) != LDNS_STATUS_OK) return {};
    std::string s(reinterpret_cast<const char*>(ldns_buffer_begin(buf)), ldns_buffer_position(buf));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // ldns leaves a tab in a quoted string as it is; a zone file line of
    // zonarium's has tabs between its fields only.
    for (size_t at; (at = s.find('\t')) != std::string::npos;) s.replace(at, 1, "\\009");
    // Nor does it escape '"' in a name, where named would read the start
    // of a quoted string and refuse the whole zone ("extra input text").
    if (ldns_rdf_get_type(rdf) == LDNS_RDF_TYPE_DNAME)
        for (size_t at; (at = s.find('"')) != std::string::npos;) s.replace(at, 1, "\\034");
    return s;
}

}  // namespace

bool known_type_number(unsigned type) {
    // The types of named 9.18: 1-53 (A to SMIMEA), 55-65 (HIP to HTTPS),
    // 99-109 (SPF to EUI64), 249-261 (TKEY to RESINFO), TA and DLV.
    return (type >= 1 && type <= 53) || (type >= 55 && type <= 65) || (type >= 99 && type <= 109) ||
           (type >= 249 && type <= 261) || type == 32768 || type == 32769;
}

bool generic_type_allowed(unsigned type) {
    if (type == 0 || type > 65535 || (type >= 128 && type <= 255)) return false;
    return !known_type_number(type);
}

unsigned type_number_of(std::string_view word) {
    if (word.size() <= 4 || !same_word(word.substr(0, 4), "TYPE")) return 0;
    std::string_view digits = word.substr(4);
    if ((digits.size() > 1 && digits[0] == '0') || !plain_decimal(digits, 65535)) return 0;
    unsigned n = 0;
    for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
}

uint16_t rdata_type_number(std::string_view type) {
    for (const rdata_type& t : rdata_types)
        if (same_word(type, t.name)) return t.number;
    const unsigned n = type_number_of(type);
    return n && (rdata_type_of(n) || generic_type_allowed(n)) ? static_cast<uint16_t>(n) : 0;
}

std::string_view rdata_type_name(uint16_t type) {
    const rdata_type* t = rdata_type_of(type);
    return t ? t->name : "";
}

std::string parse_rdata(uint16_t type, std::string_view value, std::string_view origin, parsed_rdata& out) {
    out = parsed_rdata{};
    out.type = type;
    std::vector<token> tokens;
    std::string problem = tokenize(value, tokens);
    if (!problem.empty()) return problem;
    if (tokens.empty()) return "no data";

    const rdata_type* t = rdata_type_of(type);
    // The record as ldns reads it: "." as owner, then type and data.
    std::string line = ". 0 IN ";
    const bool generic = tokens[0].text == "\\#";
    std::string generic_bytes;
    if (generic || !t) {
        problem = read_generic(tokens, generic_bytes);
        if (!problem.empty()) return problem;
        line += "TYPE" + std::to_string(type) + " \\# " + std::to_string(generic_bytes.size());
        if (!generic_bytes.empty()) line += " " + hex_digits(generic_bytes);
    } else {
        bool quote_last = false;
        problem = check_fields(t, ldns_rr_descript(type), tokens, quote_last);
        if (!problem.empty()) return problem;
        line += t->name;
        for (size_t i = 0; i < tokens.size(); ++i) {
            line += ' ';
            const bool quote = quote_last && i + 1 == tokens.size();
            if (quote) line += '"';
            line.append(tokens[i].text.data(), tokens[i].text.size());
            if (quote) line += '"';
        }
    }

    ldns_rr* parsed = nullptr;
    const ldns_rdf* zone = origin_rdf(origin);
    const ldns_status status = ldns_rr_new_frm_str(&parsed, line.c_str(), 0, zone, nullptr);
    rr_ptr rr(parsed);
    if (status != LDNS_STATUS_OK || !rr) return ldns_get_errorstr_by_id(status);

    thread_local buffer_ptr buf(ldns_buffer_new(512));
    const size_t fields = ldns_rr_rd_count(rr.get());
    for (size_t i = 0; i < fields; ++i) {
        const ldns_rdf* rdf = ldns_rr_rdf(rr.get(), i);
        if (ldns_rdf_get_type(rdf) != LDNS_RDF_TYPE_DNAME) continue;
        std::string_view b = bytes_of(rdf);
        if (origin.empty() && b.size() >= 3 && b.substr(b.size() - 3) == no_origin_wire)
            return "relative name without a zone name";
    }
    // ldns reads generic data that ends before the type's last field.
    if (t && fields < ldns_rr_descriptor_minimum(ldns_rr_descript(type))) return "data without all the type's fields";
    if (t && t->rule) {
        problem = t->rule(rr.get());
        if (!problem.empty()) return problem;
    }

    ldns_buffer_clear(buf.get());
    if (ldns_rr_rdata2buffer_wire(buf.get(), rr.get()) != LDNS_STATUS_OK) return "data ldns cannot write";
    out.wire.assign(reinterpret_cast<const char*>(ldns_buffer_begin(buf.get())), ldns_buffer_position(buf.get()));
    if (out.wire.size() > 65535) return "data over 65535 bytes";
    // Generic data must be read whole, as named reads it: ldns leaves
    // bytes after the last field unread.
    if ((generic || !t) && out.wire != generic_bytes) return "bytes the type's fields do not read";

    if (!t) {
        out.text = "\\# " + std::to_string(out.wire.size());
        if (!out.wire.empty()) out.text += " " + hex_digits(out.wire);
        return {};
    }
    for (size_t i = 0; i < fields; ++i) {
        if (i) out.text += ' ';
        const size_t start = out.text.size();
        out.text += rdf_text(buf.get(), ldns_rr_rdf(rr.get(), i));
        // The names check-names looks at, as the zone file has them.
        if (i < 8 && ((t->hosts | t->mailboxes) >> i & 1)) {
            std::string name = out.text.substr(start);
            if (!name.empty() && name.back() == '.') name.pop_back();
            ((t->hosts >> i & 1) ? out.host_names : out.mailbox_names).push_back(std::move(name));
        }
    }
    // The zone file must mean the bytes tinydns serves: ldns prints some
    // data that it read from wire form (SVCB parameters cut short) as text
    // that reads as other bytes. What it read from text it prints as text
    // that reads the same (the fuzz target reads every zone-file line back).
    if (!generic) return {};
    ldns_rr* again = nullptr;
    const std::string reread = std::string(". 0 IN ") + t->name + " " + out.text;
    const ldns_status status2 = ldns_rr_new_frm_str(&again, reread.c_str(), 0, nullptr, nullptr);
    rr_ptr second(again);
    ldns_buffer_clear(buf.get());
    if (status2 != LDNS_STATUS_OK || !second || ldns_rr_rdata2buffer_wire(buf.get(), second.get()) != LDNS_STATUS_OK ||
        std::string_view(reinterpret_cast<const char*>(ldns_buffer_begin(buf.get())), ldns_buffer_position(buf.get())) !=
            out.wire)
        return "data whose presentation form reads as other bytes";
    return {};
}

std::string tinydns_bytes(std::string_view wire) {
    std::string out;
    out.reserve(wire.size() * 2);
    for (unsigned char c : wire) {
        if (c < 0x20 || c > 0x7e || c == ':' || c == '\\') {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
