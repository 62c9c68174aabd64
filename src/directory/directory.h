// Connection to the directory server and the serial fingerprint.
#pragma once

#include <cstdint>
#include <ldap.h>

/// The connection of the current run cycle: bound by connect, unbound by the
/// run cycle at its end; null between cycles.
extern LDAP* ldap_con;

/// Binds ldap_con to the first entry of the server list that accepts the
/// bind identity. Returns 1 when bound, 0 when no entry was (ldap_con null).
/// A failure to set up a URI entry (initialise, protocol version, StartTLS)
/// prints its message and ends the attempt at once.
int connect();

/// The serial fingerprint of the zones: how many zone entries carry a
/// readable DNSserial, and an order-independent 64-bit hash over the
/// (DN, serial) pairs of those entries.
struct serial_checksum {
    int32_t num = 0;
    uint64_t sum = 0;
    bool operator==(const serial_checksum& o) const { return num == o.num && sum == o.sum; }
    bool operator!=(const serial_checksum& o) const { return !(*this == o); }
};

/// Adds one counted zone entry to the fingerprint.
void checksum_add(serial_checksum& c, const char* dn, size_t dnlen, uint32_t serial);

/// Searches the zone entries below searchbase for DNSserial only and fills
/// `out`. A failed search is fatal.
void calc_checksum(serial_checksum& out);

/// Subtree search on ldap_con with the directory's own result code checked:
/// any result other than success is fatal. `base` empty means no base.
/// `attrs` null asks for all attributes. The caller owns the result.
LDAPMessage* search_or_die(const char* base, const char* filter, char** attrs);
