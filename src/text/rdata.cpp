#include "text/rdata.h"

#include <cstdio>
#include <vector>

#include "text/escape.h"
#include "text/scan.h"

namespace {

std::vector<std::string_view> split_blanks(std::string_view s) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && is_space(s[pos])) ++pos;
        size_t start = pos;
        while (pos < s.size() && !is_space(s[pos])) ++pos;
        if (pos > start) words.push_back(s.substr(start, pos - start));
    }
    return words;
}

// A decimal number of at most `max`, leading zeros allowed.
bool read_number(std::string_view word, unsigned max, unsigned& out) {
    if (!plain_decimal(word, max)) return false;
    out = 0;
    for (char c : word) out = out * 10 + static_cast<unsigned>(c - '0');
    return true;
}

void put16(std::string& wire, unsigned v) {
    wire += static_cast<char>(v >> 8);
    wire += static_cast<char>(v & 0xff);
}

// The hex digits of `words` (presentation forms may split them with
// blanks) as bytes; an empty string for a problem, else "".
std::string read_hex(const std::vector<std::string_view>& words, size_t from, std::string& bytes) {
    std::string digits;
    for (size_t i = from; i < words.size(); ++i) digits.append(words[i]);
    if (digits.empty()) return "no hex data";
    if (digits.size() % 2) return "odd number of hex digits";
    for (size_t i = 0; i < digits.size(); i += 2) {
        int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
        if (hi < 0 || lo < 0) return "not hex data";
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return {};
}

std::string upper_hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

// The byte length a digest type of TLSA or SSHFP fixes, or 0 for any.
size_t digest_length(uint16_t type, unsigned digest) {
    if (type == 52) return digest == 1 ? 32 : digest == 2 ? 64 : 0;  // TLSA: SHA-256, SHA-512
    return digest == 1 ? 20 : digest == 2 ? 32 : 0;                   // SSHFP: SHA-1, SHA-256
}

std::string parse_srv(const std::vector<std::string_view>& w, parsed_rdata& out) {
    if (w.size() != 4) return "not priority, weight, port and target";
    const char* names[] = {"priority", "weight", "port"};
    out.text.clear();
    for (int i = 0; i < 3; ++i) {
        unsigned v;
        if (!read_number(w[i], 65535, v)) return std::string(names[i]) + " not a number from 0 to 65535";
        put16(out.wire, v);
        out.text += std::to_string(v);
        if (i < 2) out.text += ' ';
    }
    out.has_target = true;
    out.target = std::string(w[3]);
    return {};
}

// A CAA value: one quoted string (with \" \\ and \DDD escapes) or one
// unquoted word.
std::string read_caa_value(std::string_view rest, std::string& value) {
    if (rest.empty()) return "no value";
    if (rest[0] != '"') {
        for (char c : rest)
            if (is_space(c) || c == '"') return "value with blanks or quotes outside a quoted string";
        value = std::string(rest);
        return {};
    }
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] != '\\') {
            value += rest[i];
            continue;
        }
        if (++i >= rest.size()) return "value ends in a backslash";
        if (is_digit(rest[i])) {
            if (i + 2 >= rest.size() || !is_digit(rest[i + 1]) || !is_digit(rest[i + 2])) return "bad \\DDD escape";
            unsigned v = static_cast<unsigned>((rest[i] - '0') * 100 + (rest[i + 1] - '0') * 10 + (rest[i + 2] - '0'));
            if (v > 255) return "bad \\DDD escape";
            value += static_cast<char>(v);
            i += 2;
        } else {
            value += rest[i];
        }
    }
    if (i >= rest.size()) return "value without its closing quote";
    for (size_t j = i + 1; j < rest.size(); ++j)
        if (!is_space(rest[j])) return "text after the quoted value";
    return {};
}

std::string parse_caa(std::string_view value, parsed_rdata& out) {
    // flags, tag, then the rest is the value.
    std::vector<std::string_view> w = split_blanks(value);
    if (w.size() < 3) return "not flags, tag and value";
    unsigned flags;
    if (!read_number(w[0], 255, flags)) return "flags not a number from 0 to 255";
    std::string_view tag = w[1];
    if (tag.size() > 15) return "tag longer than 15 characters";
    for (char c : tag)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c))) return "tag not letters and digits";
    // The value starts after the tag, wherever the tag is in `value`.
    size_t at = static_cast<size_t>(tag.data() + tag.size() - value.data());
    std::string_view rest = value.substr(at);
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
    std::string v;
    std::string problem = read_caa_value(rest, v);
    if (!problem.empty()) return problem;
    out.wire += static_cast<char>(flags);
    out.wire += static_cast<char>(tag.size());
    out.wire.append(tag);
    out.wire += v;
    out.text = std::to_string(flags) + " " + std::string(tag) + " " + zonefile_text(v);
    return {};
}

std::string parse_digest(uint16_t type, const std::vector<std::string_view>& w, parsed_rdata& out) {
    const bool tlsa = type == 52;
    const size_t numbers = tlsa ? 3 : 2;
    const char* tlsa_names[] = {"usage", "selector", "matching type"};
    const char* sshfp_names[] = {"algorithm", "fingerprint type"};
    if (w.size() < numbers + 1) return tlsa ? "not usage, selector, matching type and data" : "not algorithm, fingerprint type and fingerprint";
    unsigned last = 0;
    for (size_t i = 0; i < numbers; ++i) {
        unsigned v;
        if (!read_number(w[i], 255, v))
            return std::string(tlsa ? tlsa_names[i] : sshfp_names[i]) + " not a number from 0 to 255";
        out.wire += static_cast<char>(v);
        out.text += std::to_string(v) + " ";
        last = v;
    }
    std::string bytes;
    std::string problem = read_hex(w, numbers, bytes);
    if (!problem.empty()) return problem;
    size_t want = digest_length(type, last);
    if (want && bytes.size() != want)
        return "data of " + std::to_string(bytes.size()) + " bytes where the digest type has " + std::to_string(want);
    out.wire += bytes;
    out.text += upper_hex(bytes);
    return {};
}

std::string parse_generic(const std::vector<std::string_view>& w, parsed_rdata& out) {
    if (w.size() < 2 || w[0] != "\\#") return "not in the form \\# <length> <hex>";
    unsigned length;
    if (!read_number(w[1], 65535, length)) return "length not a number from 0 to 65535";
    std::string bytes;
    if (length > 0 || w.size() > 2) {
        std::string problem = read_hex(w, 2, bytes);
        if (!problem.empty()) return problem;
    }
    if (bytes.size() != length) return "length " + std::to_string(length) + " for " + std::to_string(bytes.size()) + " bytes";
    out.wire = bytes;
    out.text = "\\# " + std::to_string(length);
    if (length) out.text += " " + upper_hex(bytes);
    return {};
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
    if (same_word(type, "SRV")) return 33;
    if (same_word(type, "CAA")) return 257;
    if (same_word(type, "TLSA")) return 52;
    if (same_word(type, "SSHFP")) return 44;
    const unsigned n = type_number_of(type);
    return n && generic_type_allowed(n) ? static_cast<uint16_t>(n) : 0;
}

std::string parse_rdata(uint16_t type, std::string_view value, parsed_rdata& out) {
    out = parsed_rdata{};
    out.type = type;
    std::vector<std::string_view> words = split_blanks(value);
    switch (type) {
    case 33: return parse_srv(words, out);
    case 257: return parse_caa(value, out);
    case 52:
    case 44: return parse_digest(type, words, out);
    default: return parse_generic(words, out);
    }
}

std::string name_to_wire(std::string_view name) {
    std::string wire;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        wire += static_cast<char>(dot - start);
        wire.append(name.substr(start, dot - start));
        start = dot + 1;
    }
    wire += '\0';
    return wire;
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
