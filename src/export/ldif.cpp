#include "export/ldif.h"

#include <cstdio>

#include "config/options.h"
#include "export/streams.h"

namespace {

bool stream_ready() { return ldif_on() && ldifout; }

// "<label>: value" or "<label>:: BASE64"; values are counted, so a NUL or a
// newline inside one can only ever reach the stream in base64.
void write_line(const char* label, const char* value, size_t len) {
    std::fputs(label, ldifout);
    if (ldif_safe(value, len)) {
        std::fputs(": ", ldifout);
        std::fwrite(value, 1, len, ldifout);
    } else {
        std::string encoded = base64_encode({value, len});
        std::fputs(":: ", ldifout);
        std::fwrite(encoded.data(), 1, encoded.size(), ldifout);
    }
    std::fputc('\n', ldifout);
}

}  // namespace

bool ldif_on() { return options.ldifname[0] != '\0'; }

void ldif_dn(const char* dn, size_t len) {
    if (!stream_ready()) return;
    write_line("dn", dn, len);
}

void ldif_attr(const char* name, const char* value, size_t len) {
    if (!stream_ready()) return;
    write_line(name, value, len);
}

void ldif_separator() {
    if (!stream_ready()) return;
    std::fputc('\n', ldifout);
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
