#include "directory/directory.h"

#include <cstdio>
#include <cstring>

#include "config/fatal.h"
#include "config/options.h"
#include "export/records.h"

LDAP* ldap_con = nullptr;

namespace {

// The server list entry that connect bound in this cycle, or -1.
int bound_entry = -1;

// Releases a handle whose set-up or bind failed, without an unbind request.
void drop_handle() {
    if (ldap_con) ldap_destroy(ldap_con);
    ldap_con = nullptr;
}

// The client library reads each message with two small reads (its header,
// then its body); over a plain connection a read-ahead layer under it turns
// a whole export's hundreds of thousands of reads into a few thousand.
// A TLS layer reads whole records already and is left alone.
void add_read_ahead(LDAP* ld) {
    if (ldap_tls_inplace(ld)) return;
    Sockbuf* sb = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || !sb) return;
    ber_sockbuf_add_io(sb, &ber_sockbuf_io_readahead, LBER_SBIOD_LEVEL_PROVIDER, nullptr);
}

int set_protocol_v3(LDAP* ld) {
    int version = LDAP_VERSION3;
    return ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
}

}  // namespace

int connect() {
    bound_entry = -1;
    for (int i = 0; i < options.usedhosts && i < max_servers; i++) {
        const char* uri = options.urildap[i];
        if (uri[0]) {
            int rc = ldap_initialize(&ldap_con, uri);
            if (rc != LDAP_SUCCESS) {
                printf("ldap_initialization to %s failed %d\n", uri, rc);
                drop_handle();
                return 0;
            }
            if (options.verbose & verbose_on) printf("ldap_initialization successful (%s)\n", uri);
            rc = set_protocol_v3(ldap_con);
            if (rc != LDAP_OPT_SUCCESS) {
                printf("ldap_set_option to %s failed with err %s!\n", uri, ldap_err2string(rc));
                drop_handle();
                return 0;
            }
            if (options.use_tls[i]) {
                rc = ldap_start_tls_s(ldap_con, nullptr, nullptr);
                if (rc != LDAP_SUCCESS) {
                    printf("ldap_start_tls_s to %s failed with err %s!\n", uri, ldap_err2string(rc));
                    drop_handle();
                    return 0;
                }
            }
        } else {
            ldap_con = ldap_init(options.hostname[i], options.port[i]);
            // The library's default is protocol version 2, which servers
            // refuse; an entry that cannot be switched counts as a failed bind.
            if (!ldap_con || set_protocol_v3(ldap_con) != LDAP_OPT_SUCCESS) {
                drop_handle();
                continue;
            }
        }
        int rc = ldap_simple_bind_s(ldap_con, options.binddn, options.password);
        if (rc == LDAP_SUCCESS) {
            add_read_ahead(ldap_con);
            bound_entry = i;
            if (options.verbose & verbose_on) {
                if (uri[0])
                    printf("Connected to %s as \"%s\"\n", uri, options.binddn);
                else
                    printf("Connected to %s:%d as \"%s\"\n", options.hostname[i], options.port[i],
                           options.binddn);
            }
            return 1;
        }
        drop_handle();
    }
    ldap_con = nullptr;
    return 0;
}

namespace {

// Sets up and binds one more handle to server list entry i, silently.
LDAP* open_like(int i) {
    LDAP* ld = nullptr;
    const char* uri = options.urildap[i];
    if (uri[0]) {
        if (ldap_initialize(&ld, uri) != LDAP_SUCCESS) return nullptr;
    } else {
        ld = ldap_init(options.hostname[i], options.port[i]);
        if (!ld) return nullptr;
    }
    bool ok = set_protocol_v3(ld) == LDAP_OPT_SUCCESS;
    if (ok && uri[0] && options.use_tls[i]) ok = ldap_start_tls_s(ld, nullptr, nullptr) == LDAP_SUCCESS;
    if (ok) ok = ldap_simple_bind_s(ld, options.binddn, options.password) == LDAP_SUCCESS;
    if (!ok) {
        ldap_destroy(ld);
        return nullptr;
    }
    add_read_ahead(ld);
    return ld;
}

}  // namespace

std::vector<LDAP*> open_extra_connections(int n) {
    std::vector<LDAP*> handles;
    if (bound_entry < 0) return handles;
    for (int k = 0; k < n; k++) {
        LDAP* ld = open_like(bound_entry);
        if (!ld) break;
        handles.push_back(ld);
    }
    return handles;
}

void close_extra_connections(std::vector<LDAP*>& handles) {
    for (LDAP* ld : handles) ldap_unbind_ext_s(ld, nullptr, nullptr);
    handles.clear();
}

ldap_msg_ptr search_or_die(const char* base, const char* filter, char** attrs) {
    LDAPMessage* res = nullptr;
    int rc = ldap_search_s(ldap_con, base && base[0] ? base : nullptr, LDAP_SCOPE_SUBTREE, filter,
                           attrs, 0, &res);
    ldap_msg_ptr owned(res);
    if (rc != LDAP_SUCCESS) die_ldap(rc);
    return owned;
}

entry_reader::entry_reader(LDAPMessage* entry) : entry_(entry) {
    berval dn{0, nullptr};
    if (ldap_get_dn_ber(ldap_con, entry_, &ber_, &dn) == LDAP_SUCCESS && dn.bv_val)
        dn_.assign(dn.bv_val, dn.bv_len);
}

entry_reader::~entry_reader() {
    if (values_) ber_memfree(values_);
    if (ber_) ber_free(ber_, 0);
}

bool entry_reader::next() {
    if (!ber_) return false;
    for (;;) {
        if (values_) ber_memfree(values_);
        values_ = nullptr;
        berval attr{0, nullptr};
        if (ldap_get_attribute_ber(ldap_con, entry_, ber_, &attr, &values_) != LDAP_SUCCESS ||
            !attr.bv_val)
            return false;
        name_.assign(attr.bv_val, attr.bv_len);
        if (values_ && values_[0].bv_val && values_[0].bv_len > 0) return true;
    }
}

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

void calc_checksum(serial_checksum& out) {
    out = serial_checksum{};
    char serial_attr[] = "DNSserial";
    char* attrs[] = {serial_attr, nullptr};
    ldap_msg_ptr res = search_or_die(options.searchbase, "objectclass=DNSzone", attrs);
    for (LDAPMessage* e = ldap_first_entry(ldap_con, res.get()); e; e = ldap_next_entry(ldap_con, e)) {
        // Only DNSserial was asked for, so the first attribute is the serial
        // when the entry has one; its name need not be compared.
        entry_reader r(e);
        if (!r.next()) continue;
        unsigned long serial = 0;
        if (!scan_unsigned(r.first().bv_val, r.first().bv_len, serial)) continue;
        checksum_add(out, r.dn().data(), r.dn().size(), static_cast<uint32_t>(serial));
    }
}
