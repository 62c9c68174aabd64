#include "text/ipv6.h"

#include <vector>

#include "text/scan.h"

namespace {

// A dotted quad of four decimal numbers 0-255 without leading zeros, and
// nothing else.
bool parse_quad(std::string_view text, uint8_t (&out)[4]) {
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        size_t digits = pos - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
        if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') return false;
        out[i] = static_cast<uint8_t>(value);
    }
    return pos == text.size();
}

}  // namespace

bool parse_ipv6(std::string_view text, ipv6_address& out) {
    // The groups before and after "::" (all in `head` when there is none).
    std::vector<uint16_t> head, tail;
    std::vector<uint16_t>* groups = &head;
    bool compressed = false;
    size_t pos = 0;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        groups = &tail;
        pos = 2;
        if (pos == text.size()) {
            out.fill(0);
            return true;
        }
    } else if (text.empty() || text[0] == ':') {
        return false;
    }
    for (;;) {
        // One group, or the dotted quad that ends the address.
        size_t end = pos;
        while (end < text.size() && text[end] != ':' && text[end] != '.') ++end;
        if (end < text.size() && text[end] == '.') {
            uint8_t quad[4];
            if (!parse_quad(text.substr(pos), quad)) return false;
            groups->push_back(static_cast<uint16_t>(quad[0] << 8 | quad[1]));
            groups->push_back(static_cast<uint16_t>(quad[2] << 8 | quad[3]));
            break;
        }
        if (end == pos || end - pos > 4) return false;
        unsigned value = 0;
        for (size_t i = pos; i < end; ++i) {
            int h = hex_value(text[i]);
            if (h < 0) return false;
            value = value << 4 | static_cast<unsigned>(h);
        }
        groups->push_back(static_cast<uint16_t>(value));
        if (end == text.size()) break;
        // A ':' follows: either one more group, or "::".
        pos = end + 1;
        if (pos < text.size() && text[pos] == ':') {
            if (compressed) return false;
            compressed = true;
            groups = &tail;
            ++pos;
            if (pos == text.size()) break;
        } else if (pos == text.size()) {
            return false;  // a lone ':' at the end
        }
    }
    const size_t given = head.size() + tail.size();
    if (compressed ? given > 7 : given != 8) return false;
    std::vector<uint16_t> all(head);
    all.resize(8 - tail.size(), 0);
    all.insert(all.end(), tail.begin(), tail.end());
    for (size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<uint8_t>(all[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(all[i] & 0xff);
    }
    return true;
}

bool read_ipv6(std::string_view value, ipv6_address& out) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    return parse_ipv6(value, out);
}

std::string format_ipv6(const ipv6_address& a) {
    static const char digits[] = "0123456789abcdef";
    uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
    // The longest run of zero groups, two at least; the first of equal ones.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    const bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xffff;
    const int hex_groups = mapped ? 6 : 8;
    std::string out;
    for (int i = 0; i < hex_groups;) {
        if (i == best) {
            out += "::";
            i += best_len;
            continue;
        }
        if (!out.empty() && out.back() != ':') out += ':';
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int nibble = (g[i] >> shift) & 0xf;
            if (nibble || started || shift == 0) {
                out += digits[nibble];
                started = true;
            }
        }
        ++i;
    }
    if (mapped) {
        // "::ffff:" then the dotted quad of the last four bytes.
        if (out.back() != ':') out += ':';
        for (int i = 12; i < 16; ++i) {
            if (i > 12) out += '.';
            out += std::to_string(a[i]);
        }
    }
    return out;
}

std::string ip6_arpa_name(const ipv6_address& a) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(72);
    for (int i = 15; i >= 0; --i) {
        out += digits[a[i] & 0xf];
        out += '.';
        out += digits[a[i] >> 4];
        out += '.';
    }
    out += "ip6.arpa";
    return out;
}
