#include "export/records.h"

#include <climits>
#include <cstdio>

#include "export/streams.h"

zone_record zone;
loc_rec locrec;
int locmembers = 0;

FILE* ldifout = nullptr;
FILE* tinyfile = nullptr;
FILE* namedmaster = nullptr;
FILE* namedzone = nullptr;

namespace {

// The C locale's isspace, independent of whatever locale is set.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text that scanf would see: a value's bytes up to its first NUL.
size_t scan_length(const char* value, size_t len) {
    const void* nul = std::memchr(value, '\0', len);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - value) : len;
}

// One "%d" conversion starting at `pos`: white space, an optional sign, at
// least one digit. `in_range` tells whether the number lies in 0..255;
// digits are consumed to the end either way, as scanf would.
bool scan_octet(const char* s, size_t len, size_t& pos, int& out, bool& in_range) {
    while (pos < len && is_space(s[pos])) ++pos;
    bool negative = false;
    if (pos < len && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    if (pos >= len || !is_digit(s[pos])) return false;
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

int expand_domainname(text<64>& target, const char* source, size_t slen) {
    constexpr size_t width = text<64>::width;
    // A source without a character has no last character to decide by.
    if (slen == 0 || slen > width) return 0;
    if (source[slen - 1] == '.') {
        target.assign(source, slen - 1);
        return 1;
    }
    if (zone.domainname.empty()) return 0;
    std::string_view origin = zone.domainname.view();
    size_t dot = origin.front() == '.' ? 0 : 1;
    if (slen + dot + origin.size() > width) return 0;
    std::string name(source, slen);
    if (dot) name += '.';
    name += origin;
    target.assign(name);
    return 1;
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

bool read_address(text<32>& out, const char* value, size_t len) {
    int quad[4];
    if (!parse_address(value, len, quad)) {
        out.clear();
        return false;
    }
    char buf[16];
    out.assign(buf, format_address(quad, buf));
    return true;
}

bool scan_unsigned(const char* value, size_t len, unsigned long& out) {
    len = scan_length(value, len);
    size_t pos = 0;
    while (pos < len && is_space(value[pos])) ++pos;
    bool negative = false;
    if (pos < len && (value[pos] == '+' || value[pos] == '-')) {
        negative = value[pos] == '-';
        ++pos;
    }
    if (pos >= len || !is_digit(value[pos])) return false;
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
