// The server list parser.
#pragma once

/// Replaces the server list in `options` with the blank-separated list of
/// LDAP URIs and host names in `buf` (at most ten entries). Each URI entry's
/// use_tls is 1 exactly when it begins with "ldap://" (any case).
void parse_hosts(const char* buf);

/// 1 when `uri` begins with "ldap://" without regard to case, else 0: the
/// StartTLS request of a URI entry.
int uri_wants_starttls(const char* uri);
