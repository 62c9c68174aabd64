// Escaping of directory values for each output format and for messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// A name or text for a tinydns data line: ':', '\\' and bytes below 0x20 or
/// equal to 0x7f become a backslash and three octal digits.
std::string tinydns_escape(std::string_view s);

/// A name for a zone file (without its final dot): white space, control
/// bytes, bytes above 0x7e, ';', '(', ')', '"', '\\' and a leading '$'
/// become \DDD (decimal), so the file stays plain ASCII and one token.
std::string zonefile_name(std::string_view s);

/// A TXT text for a zone file: a quoted string with '"' and '\\' escaped by a
/// backslash and non-printable bytes as \DDD.
std::string zonefile_text(std::string_view s);

/// A value for a one-line message: control bytes and 0x7f become \DDD.
std::string message_text(std::string_view s);

/// True when `value` may be written after "name: " in LDIF as it is
/// (RFC 2849 SAFE-STRING, and no trailing space).
bool ldif_safe(const char* value, size_t len);

/// The base64 form (RFC 4648, with padding, no line breaks) of `bytes`.
std::string base64_encode(std::string_view bytes);
