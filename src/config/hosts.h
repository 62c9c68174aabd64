// The server list parser.
#pragma once

#include "config/settings.h"

/// Replaces the server list in `options` with the blank-separated list of
/// LDAP URIs and host names in `buf` (at most ten entries). Each URI entry's
/// use_tls is 1 exactly when it begins with "ldap://" (any case).
void parse_hosts(settings& options, const char* buf);

/// 1 when `uri` begins with "ldap://" without regard to case, else 0: the
/// StartTLS request of a URI entry.
int uri_wants_starttls(const char* uri);

/// The host set of server lists: letters, digits, space and . : _ + -
inline bool in_host_set(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
           c == ':' || c == '_' || c == '+' || c == '-';
}

/// The URI set of server lists: the host set and '/'.
inline bool in_uri_set(unsigned char c) { return in_host_set(c) || c == '/'; }
