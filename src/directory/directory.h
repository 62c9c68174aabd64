// Connection to the directory server and the serial fingerprint.
#pragma once

#include <cstdint>
// The synchronous calls of the client library (ldap_init, ldap_search_s,
// ldap_simple_bind_s, ldap_unbind_s) are marked deprecated in its header.
#ifndef LDAP_DEPRECATED
#define LDAP_DEPRECATED 1
#endif
#include <ldap.h>
#include <memory>
#include <string>
#include <vector>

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

/// Owners for what the client library hands out.
struct ldap_msg_deleter { void operator()(LDAPMessage* m) const { ldap_msgfree(m); } };
struct ldap_mem_deleter { void operator()(void* p) const { ldap_memfree(p); } };
struct ldap_values_deleter { void operator()(berval** v) const { ldap_value_free_len(v); } };
using ldap_msg_ptr = std::unique_ptr<LDAPMessage, ldap_msg_deleter>;
using ldap_dn_ptr = std::unique_ptr<char, ldap_mem_deleter>;
using ldap_values_ptr = std::unique_ptr<berval*, ldap_values_deleter>;

/// Reads one entry in a single pass over its encoding, as the client
/// library's own tools do: first the DN, then the attributes in the order
/// the server returned them, stopping only at those whose first value
/// exists and is not empty (the others are passed over as if absent).
/// Everything it hands out stays valid until the next call of next().
struct entry_reader {
    explicit entry_reader(LDAPMessage* entry);
    ~entry_reader();
    entry_reader(const entry_reader&) = delete;
    entry_reader& operator=(const entry_reader&) = delete;

    /// The entry's DN as the server returned it; empty if it had none.
    const std::string& dn() const { return dn_; }
    /// Advances to the next usable attribute; false after the last one.
    bool next();
    /// The attribute's name as the server returned it.
    const char* name() const { return name_.c_str(); }
    /// The values, ended by one whose bv_val is null; the first is not empty.
    const berval* values() const { return values_; }
    const berval& first() const { return values_[0]; }

private:
    LDAPMessage* entry_;
    BerElement* ber_ = nullptr;
    std::string dn_;
    std::string name_;
    berval* values_ = nullptr;
};

/// Opens up to `n` more connections to the server entry that connect bound,
/// set up and bound the same way, so that searches can be spread over them;
/// returns the handles opened. Failures are silent: fewer handles (none at
/// worst) only mean less parallel work for the server.
std::vector<LDAP*> open_extra_connections(int n);

/// Unbinds and releases handles from open_extra_connections.
void close_extra_connections(std::vector<LDAP*>& handles);

/// Subtree search on ldap_con with the directory's own result code checked:
/// any result other than success is fatal (a size-limited partial result
/// included). `base` empty means no base. `attrs` null asks for all
/// attributes.
ldap_msg_ptr search_or_die(const char* base, const char* filter, char** attrs);
