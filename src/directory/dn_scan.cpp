#include "directory/dn_scan.h"

#include <deque>
#include <new>
#include <strings.h>
#include <sys/socket.h>

#include "text/fatal_error.h"

uint64_t dn_hash(std::string_view dn) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : dn) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

namespace {

enum class entry_kind { rrset, named_zone, other };

// What `e` is, by the objectClass and DNSzonename it was read with.
entry_kind kind_of(const ldap_connection& con, LDAPMessage* e) {
    entry_reader a(con.handle(), e);
    bool zone = false, named = false;
    while (a.next()) {
        if (!strcasecmp(a.name(), "objectClass")) {
            for (const berval* v = a.values(); v->bv_val; v++) {
                const std::string_view c(v->bv_val, v->bv_len);
                if (c.size() == 8 && !strncasecmp(c.data(), "DNSrrset", 8)) return entry_kind::rrset;
                if (c.size() == 7 && !strncasecmp(c.data(), "DNSzone", 7)) zone = true;
            }
        } else if (!strcasecmp(a.name(), "DNSzonename")) {
            named = true;
        }
    }
    return zone && named ? entry_kind::named_zone : entry_kind::other;
}

}  // namespace

stray_rrsets walk_for_stray_rrsets(const ldap_connection& con, const std::string& base, size_t max_containers) {
    char object_class[] = "objectClass", zone_name[] = "DNSzonename";
    char* base_attrs[] = {object_class, zone_name, nullptr};
    char* child_attrs[] = {object_class, nullptr};
    std::deque<std::string> containers;
    // An empty base names no entry to start from.
    if (base.empty()) return stray_rrsets::unknown;
    {
        // The base itself may be a record set, or a zone whose subtree is
        // all covered.
        ldap_msg_ptr res = con.search(base, "objectClass=*", base_attrs, LDAP_SCOPE_BASE);
        LDAPMessage* e = ldap_first_entry(con.handle(), res.get());
        if (!e) return stray_rrsets::none;
        switch (kind_of(con, e)) {
        case entry_kind::rrset: return stray_rrsets::some;
        case entry_kind::named_zone: return stray_rrsets::none;
        case entry_kind::other: break;
        }
        containers.push_back(base);
    }
    // Zone entries with a zone name are left to the server's filter: they
    // are the bulk of a container's children, and none is sent. One with an
    // empty DNSzonename value may export nothing (an empty first value
    // counts as no zone name) and is walked.
    static const char children_filter[] = "(!(&(objectClass=DNSzone)(DNSzonename=*)(!(DNSzonename=))))";
    size_t searched = 0;
    while (!containers.empty()) {
        if (searched++ == max_containers) return stray_rrsets::unknown;
        search_stream children(con, containers.front(), children_filter, child_attrs, LDAP_SCOPE_ONELEVEL);
        containers.pop_front();
        while (ldap_msg_ptr e = children.next()) {
            if (kind_of(con, e.get()) == entry_kind::rrset) return stray_rrsets::some;
            entry_reader a(con.handle(), e.get());
            containers.push_back(a.dn());
        }
    }
    return stray_rrsets::none;
}

dn_scan::dn_scan(ldap_connection con, const std::string& base) : con_(std::move(con)) {
    if (ldap_get_option(con_.handle(), LDAP_OPT_DESC, &fd_) != LDAP_OPT_SUCCESS) fd_ = -1;
    thread_ = std::thread([this, base] {
        stray_rrsets found = stray_rrsets::unknown;
        std::string error;
        bool out_of_memory = false;
        try {
            found = walk_for_stray_rrsets(con_, base);
        } catch (const fatal_error& e) {
            error = e.what();
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        found_ = found;
        error_ = error;
        out_of_memory_ = out_of_memory;
        finished_ = true;
    });
}

dn_scan::~dn_scan() {
    bool at_work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        at_work = !finished_;
    }
    // An export abandoned half-way: the walk may wait for the server.
    if (at_work && fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

stray_rrsets dn_scan::result() {
    if (thread_.joinable()) thread_.join();
    if (out_of_memory_) throw fatal_error::out_of_memory();
    if (!error_.empty()) throw fatal_error(error_);
    return found_;
}
