// The serial fingerprint by which a daemon sees that a zone changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "directory/connection.h"

/// How many zone entries carry a readable DNSserial, and an
/// order-independent 64-bit hash over the (DN, serial) pairs of those
/// entries.
struct serial_checksum {
    int32_t num = 0;
    uint64_t sum = 0;
    bool operator==(const serial_checksum& o) const { return num == o.num && sum == o.sum; }
    bool operator!=(const serial_checksum& o) const { return !(*this == o); }
};

/// Adds one counted zone entry to the fingerprint.
void checksum_add(serial_checksum& c, const char* dn, size_t dnlen, uint32_t serial);

/// Searches the zone entries below `searchbase` for DNSserial only and
/// returns their fingerprint. A failed search throws fatal_error.
serial_checksum calc_checksum(const ldap_connection& con, const std::string& searchbase);
