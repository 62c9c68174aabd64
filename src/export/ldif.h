// The LDIF echo stream: every entry the readers read, for re-import.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// True while the echo is on (first character of options.ldifname set).
bool ldif_on();

/// "dn: %s\n", or "dn:: BASE64\n" when the DN is not a safe LDIF string.
void ldif_dn(const char* dn, size_t len);

/// "%s: %s\n" with the attribute's name and a value, or "name:: BASE64\n"
/// when the value is not a safe LDIF string.
void ldif_attr(const char* name, const char* value, size_t len);

/// The separator "\n".
void ldif_separator();

/// True when `value` may be written after "name: " as it is (RFC 2849
/// SAFE-STRING, and no trailing space).
bool ldif_safe(const char* value, size_t len);

/// The base64 form (RFC 4648, with padding, no line breaks) of `bytes`.
std::string base64_encode(std::string_view bytes);
