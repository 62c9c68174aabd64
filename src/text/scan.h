// Reading words, numbers and addresses out of directory and configuration
// values. One notion of white space holds throughout: the C locale's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/text_field.h"

/// The C locale's isspace, whatever locale is set: ' ', \t, \n, \v, \f, \r.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The value of a hex digit (either case), or -1 for any other byte.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// `c` with an ASCII upper-case letter made lower case.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// Whether `a` and `b` are equal, ignoring ASCII case (as DNs and zone
/// names are told apart).
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

/// FNV-1a of `s` with its ASCII letters made lower case: equal for strings
/// that same_ignoring_ascii_case takes for equal.
uint64_t hash_ignoring_ascii_case(std::string_view s);

/// Whether `value` equals `word` when its ASCII lower-case letters are read
/// as upper case; `word` is given in upper case.
bool same_word(std::string_view value, std::string_view word);

/// The first word of a value: leading white space skipped, then the run of
/// non-white-space bytes, cut at `width`. Empty when there is none. A NUL
/// byte ends the value, as it ends the text that scanf reads.
std::string_view first_word(const char* value, size_t len, size_t width);

/// Reads the four numbers of "%d.%d.%d.%d" from a value as scanf would
/// (white space before each number skipped, a sign accepted, trailing text
/// ignored, a NUL ends the value). False when they do not read or one of
/// them lies outside 0..255.
bool parse_address(const char* value, size_t len, int (&quad)[4]);

/// Prints an address of four numbers from 0 to 255 as "%d.%d.%d.%d" into
/// `buf` and returns its length.
size_t format_address(const int (&quad)[4], char (&buf)[16]);

/// Reads an IPv4 address that both servers read alike: blanks, four
/// decimal numbers of 1 to 3 digits from 0 to 255 separated by dots, then
/// nothing but blanks (so `192.0.2.3OO` and `192.0.2.5/24` do not read).
/// Stores the address as "%d.%d.%d.%d" in `out`; false when it does not
/// read (`out` is left alone then).
bool read_ipv4(std::string_view value, std::string& out);

/// A decimal number of 32 bits as both servers read an SOA value: digits
/// only (leading zeros allowed), 0 to 4294967295. False otherwise.
bool read_soa_number(std::string_view value, uint32_t& out);

/// The largest TTL: RFC 2181 has TTLs above it read as 0, which named
/// does and tinydns does not.
constexpr uint32_t max_ttl = 2147483647;

/// A TTL in seconds: decimal digits, or BIND's unit form of one or more
/// numbers each followed by a unit letter (w, d, h, m, s, either case;
/// `1h30m`, not `1h30`), at most max_ttl in all. False otherwise.
bool read_ttl(std::string_view value, uint32_t& seconds);

/// An MX preference: digits only (leading zeros allowed), 0 to 65535.
bool read_preference(std::string_view value);

/// Parses a decimal "%u" from the start of a value (leading white space and
/// a sign allowed, as scanf does: a minus sign negates modulo 2^N, overflow
/// gives ULONG_MAX). Returns false when no number is read.
bool scan_unsigned(const char* value, size_t len, unsigned long& out);

/// Reads a decimal integer from the start of `text` in the manner of atoi
/// (leading white space and a sign allowed, trailing text ignored). Returns
/// false when no digit can be read. Values beyond the 32-bit range are
/// clamped to it, where atoi's result would be undefined.
bool read_leading_int(const char* text, int32_t* out);

/// Whether `value` is nothing but decimal digits (at least one, at most
/// `max_digits`) whose number is at most `max`.
bool plain_decimal(std::string_view value, unsigned long long max, size_t max_digits = SIZE_MAX);
