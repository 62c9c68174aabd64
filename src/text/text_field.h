// Texts of bounded length.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

/// A text of at most N bytes; longer assignments are cut. Bytes are kept
/// with their length, so a NUL read from the directory is held, not lost.
template <size_t N>
struct text {
    char buf[N + 1] = {};
    size_t len = 0;

    void assign(const char* s, size_t n) {
        len = n < N ? n : N;
        if (len) std::memcpy(buf, s, len);
        buf[len] = '\0';
    }
    void assign(std::string_view s) { assign(s.data(), s.size()); }
    void clear() { len = 0; buf[0] = '\0'; }
    bool empty() const { return len == 0; }
    size_t size() const { return len; }
    std::string_view view() const { return {buf, len}; }
    const char* c_str() const { return buf; }
    static constexpr size_t width = N;
};

/// Copies at most size-1 bytes of the first `len` bytes of `src` into the
/// character array `dst` of `size` bytes and terminates it.
inline void copy_cut(char* dst, size_t size, const char* src, size_t len) {
    if (len > size - 1) len = size - 1;
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

/// copy_cut for a NUL-terminated `src`.
inline void copy_cut(char* dst, size_t size, const char* src) { copy_cut(dst, size, src, std::strlen(src)); }
