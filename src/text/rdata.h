// Record data given in zone-file presentation form, one value per record,
// read and written by ldns: every type of the table in rdata.cpp (SRV,
// CAA, TLSA, SSHFP, HTTPS, SVCB, NAPTR, DNAME, DS, LOC, TXT, ...) by name
// or by number, and any type named does not know in the generic form of
// RFC 3597. This file is the only one that uses ldns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// n for a word "TYPE<n>" (any case) with n a decimal number from 1 to
/// 65535 without leading zeros (named reads TYPE01 as no type); 0 for any
/// other word.
unsigned type_number_of(std::string_view word);

/// The number of a type whose records DNSrdata gives: a type of the table
/// by its name (any case) or as "TYPE<n>", or "TYPE<n>" for a type that
/// named does not know (see generic_type_allowed); 0 for any other word.
uint16_t rdata_type_number(std::string_view type);

/// The name a zone file gives a type whose records DNSrdata gives ("SRV",
/// "HTTPS", ...), or empty for a type named does not know (written
/// "TYPE<n>").
std::string_view rdata_type_name(uint16_t type);

/// Whether a type number may be published as generic data of a type
/// nobody knows: a type that named does not know (RFC 3597's unknown
/// types). 0 and the meta and query types (41, 128-255) are no types of a
/// zone at all.
bool generic_type_allowed(unsigned type);

/// Whether named knows the type number (A, NS, ... HTTPS, SPF, URI, CAA,
/// ...).
bool known_type_number(unsigned type);

/// One record's data, read.
struct parsed_rdata {
    uint16_t type = 0;
    /// The whole data in wire form; the names inside uncompressed, as
    /// written (case kept), absolute.
    std::string wire;
    /// The presentation form ldns prints for it, which named reads as the
    /// same bytes: "10 5 5060 sip.example.org.", "0 issue \"ca.example\"",
    /// "1 . alpn=h2", "\# 4 0a000001" for a type named does not know.
    std::string text;
    /// The names inside that named's check-names wants to be host names
    /// (the targets of SRV, AFSDB, RT, SVCB, HTTPS) and mailboxes (RP's
    /// first, both of MINFO): absolute, without the final dot, in
    /// zone-file presentation form (an escaped byte stays escaped, so it
    /// is no host name).
    std::vector<std::string> host_names;
    std::vector<std::string> mailbox_names;
};

/// Reads `value` as the data of a record of type `type` (a number from
/// rdata_type_number). Relative names inside are completed with `origin`
/// (the zone name being written, without its final dot) as a zone file's
/// $ORIGIN completes them, "@" included; with `origin` empty a relative
/// name is refused. Returns an empty string when the value is usable,
/// else what is wrong with it, for a warning ("priority not a number from
/// 0 to 65535", "odd number of hex digits", ldns's own reason, ...): a
/// value is usable when ldns reads it, each number is within its field's
/// range, and it keeps the rules named applies to a primary zone's data
/// of that type (digest lengths, SVCB parameters, NAPTR expressions, ...).
/// Blanks around the value and between its fields are any run of blanks.
std::string parse_rdata(uint16_t type, std::string_view value, std::string_view origin, parsed_rdata& out);

/// Wire bytes for the data field of a generic tinydns line: every byte
/// outside printable ASCII, and ':' and '\\', as a backslash and three
/// octal digits.
std::string tinydns_bytes(std::string_view wire);
