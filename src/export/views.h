// Answers by location for BIND: the views that place named's clients where
// tinydns places them, from the same location codes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text/names.h"

/// One location line of the data file: a location code and one of its
/// DNSipaddr prefixes, as written there.
struct location_member {
    std::string code;
    std::string prefix;
};

/// An IPv4 prefix as tinydns matches a client against it: the first
/// `octets` bytes of `address` (0 to 4; 0 matches every client).
struct ipv4_prefix {
    uint8_t address[4] = {0, 0, 0, 0};
    int octets = 0;
};

/// Reads `member` as tinydns-data reads the prefix of a location line:
/// numbers separated by dots (empty pieces skipped), each taken modulo 256,
/// up to the first character that is neither a digit nor a dot. "10.1" is
/// 10.1.0.0/16, "" matches every client, and an IPv6 address gives the
/// number before its first colon. False for a member of more than four
/// numbers, which tinydns never matches.
bool read_tinydns_prefix(std::string_view member, ipv4_prefix& out);

/// The prefix in named's form, e.g. "10.1.0.0/16".
std::string prefix_text(const ipv4_prefix& p);

/// The name of the last view, which every client no location takes gets.
constexpr const char* any_view = "any";

/// One view of named.zones: its name and the elements of its match-clients
/// list, in order ("10.1.0.0/16", "!10.1.2.0/24", "any").
struct bind_view {
    std::string name;
    std::vector<std::string> match_clients;
};

/// The views that give every client the location tinydns gives it: the
/// longest prefix among all `members` that holds the client's address (the
/// first member of a prefix given twice) names its location. There is one
/// view per code of `used` that can name a view and takes the clients of
/// some prefix, ordered from the longest prefix down (then as the members
/// come), and a last view any_view for every other client. A view's list
/// holds its prefixes, each after the negation of every longer prefix of
/// another location inside it, longest first, so that named's first match
/// within the list is the longest prefix: the views are disjoint and their
/// order does not change where a client goes.
std::vector<bind_view> plan_views(const std::vector<location_member>& members, const std::set<std::string>& used);

/// The codes of `members` that take clients (a prefix tinydns reads) but
/// cannot name a view: their record sets would be answered by tinydns
/// alone.
std::set<std::string> unviewable_locations(const std::vector<location_member>& members);

/// What an export with BIND views needs of the location codes.
struct view_plan {
    std::vector<bind_view> views;       // plan_views; the last is any_view
    std::set<std::string> unviewable;   // unviewable_locations
};
