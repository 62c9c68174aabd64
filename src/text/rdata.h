// Record data given in zone-file presentation form, for the record types
// that carry it in one value: SRV, CAA, TLSA, SSHFP, and any type by number
// in the generic form of RFC 3597.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// n for a word "TYPE<n>" (any case) with n a decimal number from 1 to
/// 65535 without leading zeros (named reads TYPE01 as no type); 0 for any
/// other word.
unsigned type_number_of(std::string_view word);

/// The number of a type whose data is given this way ("SRV", "CAA",
/// "TLSA", "SSHFP" in any case, or "TYPE<n>"); 0 for any other word, and
/// for numbers that may not be written as generic data (see
/// generic_type_allowed).
uint16_t rdata_type_number(std::string_view type);

/// Whether a type number may be published as generic data: a type that
/// named does not know (RFC 3597's unknown types). named reads the generic
/// data of a type it knows by that type's own rules and refuses the whole
/// zone for data that breaks them (a three-byte A), while tinydns serves
/// the bytes; 0 and the meta and query types (41, 128-255) are no types
/// of a zone at all.
bool generic_type_allowed(unsigned type);

/// Whether named knows the type number (A, NS, ... HTTPS, SPF, URI, CAA,
/// ...): such a type is given by its name, or, for the types this program
/// does not write, not at all.
bool known_type_number(unsigned type);

/// One record's data, parsed.
struct parsed_rdata {
    uint16_t type = 0;
    /// The data in wire form, without the target name (SRV: its first six
    /// bytes).
    std::string wire;
    /// The presentation form, without the target name, as a zone file
    /// gets it: "10 5 5060", "0 issue \"letsencrypt.org\"", "3 1 1 ABCD...",
    /// "\# 4 0A000001".
    std::string text;
    /// SRV: the target as the value gives it, with its final dot when it is
    /// absolute; it is completed like any other name.
    bool has_target = false;
    std::string target;
};

/// Parses `value` as the data of a record of type `type` (a number from
/// rdata_type_number). Returns an empty string when it is usable, else
/// what is wrong with it, for a warning ("priority not a number from 0 to
/// 65535", "odd number of hex digits", ...). White space around the value
/// and between its fields is any run of blanks.
std::string parse_rdata(uint16_t type, std::string_view value, parsed_rdata& out);

/// A name in wire form: each label with its length, then the root's zero
/// byte. `name` is given without its final dot; empty is the root. The
/// caller has checked the labels (1 to 63 bytes, 255 in all).
std::string name_to_wire(std::string_view name);

/// Wire bytes for the data field of a generic tinydns line: every byte
/// outside printable ASCII, and ':' and '\\', as a backslash and three
/// octal digits.
std::string tinydns_bytes(std::string_view wire);
