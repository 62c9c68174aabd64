// Small text helpers shared by the configuration sources.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace config_text {

/// Copies at most size-1 characters of the first `len` characters of `src`
/// into `dst` and terminates it: every text field keeps its width.
inline void copy_cut(char* dst, size_t size, const char* src, size_t len) {
    if (len > size - 1) len = size - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

/// copy_cut for a NUL-terminated `src`.
inline void copy_cut(char* dst, size_t size, const char* src) {
    copy_cut(dst, size, src, std::strlen(src));
}

/// Reads a decimal integer from the start of `text` in the manner of atoi
/// (leading white space and a sign allowed, trailing text ignored). Returns
/// false when no digit can be read. Values beyond the 32-bit range are
/// clamped to it, where atoi's result would be undefined.
inline bool read_leading_int(const char* text, int32_t* out) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text) return false;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    *out = static_cast<int32_t>(value);
    return true;
}

/// The host set of server lists: letters, digits, space and . : _ + -
inline bool in_host_set(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == ' ' || c == '.' || c == ':' || c == '_' || c == '+' || c == '-';
}

/// The URI set of server lists: the host set and '/'.
inline bool in_uri_set(unsigned char c) { return in_host_set(c) || c == '/'; }

}  // namespace config_text
