// IPv6 addresses: their text forms and their reverse names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

/// The 16 bytes of an IPv6 address, in network order.
using ipv6_address = std::array<uint8_t, 16>;

/// Parses one of the text forms of RFC 4291: eight groups of one to four
/// hex digits, or fewer with one "::" standing for one or more zero groups,
/// the last two groups optionally written as a dotted quad (without leading
/// zeros). Nothing else may be in `text`: no blanks, no zone index, no
/// prefix length. False when it is no such address.
bool parse_ipv6(std::string_view text, ipv6_address& out);

/// parse_ipv6 of `value` without the blanks (spaces and tabs) around it, as
/// IPv4 addresses are read.
bool read_ipv6(std::string_view value, ipv6_address& out);

/// The RFC 5952 form: lower-case hex groups without leading zeros, the
/// longest run of two or more zero groups (the first of equal runs) as
/// "::", and an IPv4-mapped address as "::ffff:" and a dotted quad.
std::string format_ipv6(const ipv6_address& a);

/// The name of the address's pointer: 32 nibbles, last first, and
/// "ip6.arpa" ("1.0.0.0...8.b.d.0.1.0.0.2.ip6.arpa" for 2001:db8::1).
std::string ip6_arpa_name(const ipv6_address& a);
