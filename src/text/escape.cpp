#include "text/escape.h"

#include <cstdio>

namespace {

void append_code(std::string& out, unsigned char c, const char* format) {
    char buf[8];
    int n = std::snprintf(buf, sizeof buf, format, c);
    out.append(buf, static_cast<size_t>(n));
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// `s` with every byte for which `special(i, c)` holds written as `format`
// gives it; the runs between them are copied whole, as most names have no
// such byte at all.
template <typename Special>
std::string escape_bytes(std::string_view s, const char* format, Special special) {
    std::string out;
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (!special(i, c)) continue;
        if (out.empty()) out.reserve(s.size() + 8);
        out.append(s.data() + run, i - run);
        append_code(out, c, format);
        run = i + 1;
    }
    if (run == 0) return std::string(s);
    out.append(s.data() + run, s.size() - run);
    return out;
}

}  // namespace

std::string tinydns_escape(std::string_view s) {
    return escape_bytes(s, "\\%03o",
                        [](size_t, unsigned char c) { return c == ':' || c == '\\' || is_control(c); });
}

std::string zonefile_name(std::string_view s) {
    return escape_bytes(s, "\\%03u", [](size_t i, unsigned char c) {
        return c <= 0x20 || c >= 0x7f || c == ';' || c == '(' || c == ')' || c == '"' || c == '\\' ||
               (i == 0 && c == '$');
    });
}

std::string zonefile_text(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            append_code(out, c, "\\%03u");
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string message_text(std::string_view s) {
    return escape_bytes(s, "\\%03u", [](size_t, unsigned char c) { return is_control(c); });
}

bool ldif_safe(const char* value, size_t len) {
    if (len == 0) return true;
    auto first = static_cast<unsigned char>(value[0]);
    if (first == ' ' || first == ':' || first == '<') return false;
    if (value[len - 1] == ' ') return false;
    for (size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c == 0 || c == '\n' || c == '\r' || c > 0x7f) return false;
    }
    return true;
}

std::string base64_encode(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned long group = static_cast<unsigned char>(bytes[i]) << 16 |
                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                              static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest) {
        unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
