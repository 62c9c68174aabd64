// Checks of DNS names as the outputs' consumers apply them, and the
// completion of relative names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/text_field.h"

/// The longest name the DNS carries, in bytes without its final dot (255
/// in wire form: a length byte per label and the root byte).
constexpr size_t max_name_length = 253;

/// The longest label the DNS carries.
constexpr size_t max_label_length = 63;

/// Completes a name read from a record set entry: a name ending in '.' is
/// absolute (the dot is dropped), any other is relative and gets '.' and
/// `origin` (the zone name being written) appended, with no dot when origin
/// starts with one. Returns true and stores the name in `target`, or false
/// when the source is empty, the origin is empty for a relative name, or
/// the source is longer than `max_source` (by default max_name_length + 1:
/// it cannot make a usable name; it is not copied). The result is not
/// checked: see dns_name_usable.
bool complete_name(std::string& target, std::string_view source, std::string_view origin,
                   size_t max_source = max_name_length + 1);

/// True when `name` (absolute, without its final dot) is a name the DNS can
/// carry and both outputs write alike: empty (the root), or at most
/// max_name_length bytes of labels of 1 to max_label_length bytes.
bool dns_name_usable(std::string_view name);

/// True when `name` passes named's check-names mailbox test, which it
/// applies to an SOA's rname: a first label of printable bytes other than
/// the blank, then host name labels (see zonefile_hostname_usable).
bool zonefile_mailbox_usable(std::string_view name);

/// True when `name` is "*" or starts with the label "*".
bool is_wildcard(std::string_view name);

/// The in-addr.arpa name (without its final dot) of the dotted quad
/// `address`, as read_ipv4 writes one.
std::string in_addr_arpa_name(std::string_view address);

/// True when `name` lies in a reverse tree (in-addr.arpa, ip6.arpa or
/// ip6.int, any case), where named checks PTR targets as host names.
bool in_reverse_tree(std::string_view name);

/// True when `name` can be a zone in named.zones and its file name
/// "<name>.db": not empty, no '/', '"', '\\' or control byte, no empty label,
/// no label over 63 bytes, and not "@" (which named.conf reads as the root).
bool bind_zone_name_usable(std::string_view name);

/// True when `name` (written with a final dot) is a valid name in a zone
/// file: empty (the root) or labels of 1 to 63 bytes.
bool zonefile_name_usable(std::string_view name);

/// True when `name` passes named's check-names host name test, which named
/// applies to primary zones by default and then refuses the whole zone:
/// labels of letters, digits and inner hyphens. `owner`: a leading "*"
/// label (a wildcard) is allowed, as for the owners of A and MX records.
bool zonefile_hostname_usable(std::string_view name, bool owner);

/// The longest signing policy name taken (see dnssec_policy_name_usable).
constexpr size_t max_policy_name_length = 64;

/// True when `name` can be written as a named.conf dnssec-policy name: 1 to
/// max_policy_name_length letters, digits, '-' and '_', so that it can
/// neither end its quoted string nor hold an escape.
bool dnssec_policy_name_usable(std::string_view name);

/// True when a location code can name a BIND view and the directory of its
/// zone files: one or two ASCII letters, digits, '-' or '_'.
bool view_name_usable(std::string_view code);
