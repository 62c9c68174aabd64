// Escaping of directory values for each output format.
#pragma once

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

/// True when `name` can be a zone in named.zones and its file name
/// "<name>.db": not empty, no '/', '"', '\\' or control byte, no empty label,
/// no label over 63 bytes, and not "@" (which named.conf reads as the root).
bool bind_zone_name_usable(std::string_view name);

/// True when `name` (written with a final dot) is a valid name in a zone
/// file: empty (the root) or labels of 1 to 63 bytes.
bool zonefile_name_usable(std::string_view name);

/// True when tinydns-data can read `name`: no label over 63 bytes. One such
/// label makes it refuse the whole data file.
bool tinydns_name_usable(std::string_view name);

/// True when `name` passes named's check-names host name test, which named
/// applies to primary zones by default and then refuses the whole zone:
/// labels of letters, digits and inner hyphens. `owner`: a leading "*"
/// label (a wildcard) is allowed, as for the owners of A and MX records.
bool zonefile_hostname_usable(std::string_view name, bool owner);

/// A value for a one-line message: control bytes and 0x7f become \DDD.
std::string message_text(std::string_view s);
