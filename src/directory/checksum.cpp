#include "directory/checksum.h"

#include "text/scan.h"

namespace {

// 64-bit FNV-1a, then a final avalanche so that near-equal inputs spread
// over the whole word before they are added up.
uint64_t hash_bytes(uint64_t h, const void* data, size_t len) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; i++) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace

void checksum_add(serial_checksum& c, const char* dn, size_t dnlen, uint32_t serial) {
    uint64_t h = hash_bytes(0xcbf29ce484222325ULL, dn, dnlen);
    unsigned char s[4] = {static_cast<unsigned char>(serial >> 24), static_cast<unsigned char>(serial >> 16),
                          static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial)};
    h = hash_bytes(h ^ 0xff, s, sizeof s);
    // A sum of per-entry hashes does not depend on the order in which the
    // server returns the entries, yet moving a serial between entries or
    // raising one while lowering another changes it.
    c.num++;
    c.sum += mix(h);
}

serial_checksum calc_checksum(const ldap_connection& con, const std::string& searchbase) {
    serial_checksum out;
    char serial_attr[] = "DNSserial";
    char* attrs[] = {serial_attr, nullptr};
    // Read as it arrives: an idle cycle holds one entry at a time, however
    // many zones there are.
    search_stream zones(con, searchbase, "objectclass=DNSzone", attrs);
    while (ldap_msg_ptr e = zones.next()) {
        // Only DNSserial was asked for, so the first attribute is the serial
        // when the entry has one; its name need not be compared.
        entry_reader r(con.handle(), e.get());
        if (!r.next()) continue;
        unsigned long serial = 0;
        if (!scan_unsigned(r.first().bv_val, r.first().bv_len, serial)) continue;
        checksum_add(out, r.dn().data(), r.dn().size(), static_cast<uint32_t>(serial));
    }
    return out;
}
