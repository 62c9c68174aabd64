#include "text/scan.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The text that scanf would see: a value's bytes up to its first NUL.
size_t scan_length(const char* value, size_t len) {
    const void* nul = std::memchr(value, '\0', len);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - value) : len;
}

// What a scanf number conversion reads before its digits: white space,
// then an optional sign. Returns false when no digit follows; `negative`
// tells the sign.
bool scan_number_start(const char* s, size_t len, size_t& pos, bool& negative) {
    while (pos < len && is_space(s[pos])) ++pos;
    negative = false;
    if (pos < len && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    return pos < len && is_digit(s[pos]);
}

// One "%d" conversion starting at `pos`: white space, an optional sign, at
// least one digit. `in_range` tells whether the number lies in 0..255;
// digits are consumed to the end either way, as scanf would.
bool scan_octet(const char* s, size_t len, size_t& pos, int& out, bool& in_range) {
    bool negative;
    if (!scan_number_start(s, len, pos, negative)) return false;
    long value = 0;
    while (pos < len && is_digit(s[pos])) {
        if (value <= 255) value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    if (negative) value = -value;
    in_range = value >= 0 && value <= 255;
    out = static_cast<int>(in_range ? value : 0);
    return true;
}

}  // namespace

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

uint64_t hash_ignoring_ascii_case(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : s) {
        h ^= static_cast<unsigned char>(ascii_lower(c));
        h *= 0x100000001b3ULL;
    }
    return h;
}

bool same_word(std::string_view value, std::string_view word) {
    if (value.size() != word.size()) return false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

std::string_view first_word(const char* value, size_t len, size_t width) {
    len = scan_length(value, len);
    size_t start = 0;
    while (start < len && is_space(value[start])) ++start;
    size_t end = start;
    while (end < len && end - start < width && !is_space(value[end])) ++end;
    return {value + start, end - start};
}

bool parse_address(const char* value, size_t len, int (&quad)[4]) {
    len = scan_length(value, len);
    size_t pos = 0;
    bool all_in_range = true;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= len || value[pos] != '.') return false;
            ++pos;
        }
        bool in_range = false;
        if (!scan_octet(value, len, pos, quad[i], in_range)) return false;
        all_in_range = all_in_range && in_range;
    }
    return all_in_range;
}

size_t format_address(const int (&quad)[4], char (&buf)[16]) {
    // Each number is 0 to 255 here; printing them by hand is several times
    // cheaper than snprintf, and addresses are the most frequent values.
    size_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) buf[n++] = '.';
        int v = quad[i];
        if (v >= 100) buf[n++] = static_cast<char>('0' + v / 100);
        if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10 % 10);
        buf[n++] = static_cast<char>('0' + v % 10);
    }
    buf[n] = '\0';
    return n;
}

bool scan_unsigned(const char* value, size_t len, unsigned long& out) {
    len = scan_length(value, len);
    size_t pos = 0;
    bool negative;
    if (!scan_number_start(value, len, pos, negative)) return false;
    unsigned long n = 0;
    bool overflow = false;
    for (; pos < len && is_digit(value[pos]); ++pos) {
        unsigned digit = static_cast<unsigned>(value[pos] - '0');
        if (n > (ULONG_MAX - digit) / 10) overflow = true;
        n = n * 10 + digit;
    }
    // strtoul's results, which scanf's "%u" hands on: saturation on
    // overflow, and a negated value for a minus sign.
    if (overflow)
        n = ULONG_MAX;
    else if (negative)
        n = 0UL - n;
    out = n;
    return true;
}

bool read_leading_int(const char* text, int32_t* out) {
    // strtol skips white space by the C locale's isspace, as the program
    // never sets another locale.
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text) return false;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    *out = static_cast<int32_t>(value);
    return true;
}

bool plain_decimal(std::string_view value, unsigned long long max, size_t max_digits) {
    if (value.empty() || value.size() > max_digits) return false;
    unsigned long long n = 0;
    for (char c : value) {
        if (!is_digit(c)) return false;
        // Once past `max` the number stays past it; only the digits matter.
        if (n <= max) n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n <= max;
}

bool read_ipv4(std::string_view value, std::string& out) {
    size_t pos = 0, n = value.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (pos < n && blank(value[pos])) ++pos;
    int quad[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= n || value[pos] != '.') return false;
            ++pos;
        }
        size_t start = pos;
        int v = 0;
        while (pos < n && is_digit(value[pos]) && pos - start < 3) v = v * 10 + (value[pos++] - '0');
        if (pos == start || v > 255 || (pos < n && is_digit(value[pos]))) return false;
        quad[i] = v;
    }
    while (pos < n && blank(value[pos])) ++pos;
    if (pos != n) return false;
    char buf[16];
    out.assign(buf, format_address(quad, buf));
    return true;
}

bool read_soa_number(std::string_view value, uint32_t& out) {
    if (!plain_decimal(value, 0xffffffffULL)) return false;
    unsigned long long n = 0;
    for (char c : value) n = n * 10 + static_cast<unsigned>(c - '0');
    out = static_cast<uint32_t>(n);
    return true;
}

bool read_ttl(std::string_view value, uint32_t& seconds) {
    if (value.empty()) return false;
    unsigned long long total = 0, number = 0;
    bool digits = false, units = false;
    for (char c : value) {
        if (is_digit(c)) {
            // Past max_ttl a number stays past it; only the verdict matters.
            if (number <= max_ttl) number = number * 10 + static_cast<unsigned>(c - '0');
            digits = true;
            continue;
        }
        unsigned long long unit = 0;
        switch (c | 0x20) {
        case 'w': unit = 604800; break;
        case 'd': unit = 86400; break;
        case 'h': unit = 3600; break;
        case 'm': unit = 60; break;
        case 's': unit = 1; break;
        default: return false;
        }
        if (!digits) return false;
        total += number * unit;
        if (total > max_ttl) return false;
        number = 0;
        digits = false;
        units = true;
    }
    // named refuses a number without its unit after one with (`1h30`).
    if (digits) {
        if (units) return false;
        total = number;
    }
    if (total > max_ttl) return false;
    seconds = static_cast<uint32_t>(total);
    return true;
}

bool read_preference(std::string_view value) { return plain_decimal(value, 65535); }
