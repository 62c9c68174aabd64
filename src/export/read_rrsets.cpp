#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "config/options.h"
#include "directory/directory.h"
#include "directory/fetcher.h"
#include "export/ldif.h"
#include "export/readers.h"
#include "export/records.h"
#include "export/writers.h"

namespace {

// Reused for every entry: its 256 address slots make it too large to build
// anew each time, and only the first `ipaddresses` of them are ever read.
resourcerecord rr;
int ipaddresses;

void echo(const char* name, const char* value, size_t len) {
    if (ldif_on()) ldif_attr(name, value, len);
}
void echo(const char* name, std::string_view value) { echo(name, value.data(), value.size()); }

void reset_record(const std::string& dn) {
    rr.cn.clear();
    rr.dnsdomainname = zone.domainname;
    rr.class_.assign("IN");
    rr.type.clear();
    rr.cname.clear();
    rr.cname_relative = false;
    rr.cipaddr.clear();
    rr.ttl.clear();
    rr.timestamp.clear();
    rr.preference.clear();
    rr.location.clear();
    rr.dn = dn;
    ipaddresses = 0;
}

template <size_t N>
void take_word(text<N>& field, const entry_reader& a, size_t width) {
    field.assign(first_word(a.first().bv_val, a.first().bv_len, width));
}

void read_rr_attribute(const entry_reader& a) {
    const char* name = a.name();
    const berval& v0 = a.first();
    if (!strcasecmp(name, "objectclass")) {
        echo(name, v0.bv_val, v0.bv_len);
    } else if (!strcasecmp(name, "cn")) {
        rr.cn.assign(v0.bv_val, v0.bv_len);
        echo(name, rr.cn.view());
    } else if (!strcasecmp(name, "DNSdomainname")) {
        if (!expand_domainname(rr.dnsdomainname, v0.bv_val, v0.bv_len)) rr.dnsdomainname.clear();
        echo(name, v0.bv_val, v0.bv_len);
    } else if (!strcasecmp(name, "DNSclass")) {
        take_word(rr.class_, a, 16);
        if (!rr.class_.empty()) echo(name, rr.class_.view());
    } else if (!strcasecmp(name, "DNStype")) {
        take_word(rr.type, a, 16);
        if (!rr.type.empty()) echo(name, rr.type.view());
    } else if (!strcasecmp(name, "DNSipaddr")) {
        ipaddresses = 0;
        for (const berval* v = a.values(); v->bv_val && ipaddresses < max_values; v++) {
            text<32>& ip = rr.ipaddr[ipaddresses++];
            if (read_address(ip, v->bv_val, v->bv_len)) echo(name, ip.view());
        }
    } else if (!strcasecmp(name, "DNScipaddr")) {
        if (read_address(rr.cipaddr, v0.bv_val, v0.bv_len)) echo(name, rr.cipaddr.view());
    } else if (!strcasecmp(name, "DNScname")) {
        if (expand_domainname(rr.cname, v0.bv_val, v0.bv_len)) {
            rr.cname_relative = v0.bv_val[v0.bv_len - 1] != '.';
            echo(name, v0.bv_val, v0.bv_len);
        } else {
            rr.cname.clear();
            rr.cname_relative = false;
        }
    } else if (!strcasecmp(name, "DNSttl")) {
        take_word(rr.ttl, a, 12);
        if (!rr.ttl.empty()) echo(name, rr.ttl.view());
    } else if (!strcasecmp(name, "DNStimestamp")) {
        take_word(rr.timestamp, a, 16);
        if (!rr.timestamp.empty()) echo(name, rr.timestamp.view());
    } else if (!strcasecmp(name, "DNSpreference")) {
        take_word(rr.preference, a, 12);
        if (!rr.preference.empty()) echo(name, v0.bv_val, v0.bv_len);
    } else if (!strcasecmp(name, "DNSlocation")) {
        take_word(rr.location, a, 2);
        if (!rr.location.empty()) echo(name, v0.bv_val, v0.bv_len);
    }
}

// The searches running ahead, and the result of the zone entry being
// exported, kept for its later zone names: they find the same entries.
search_fetcher* fetcher = nullptr;
std::string current_dn;
ldap_msg_ptr current;

constexpr char rrset_filter[] = "objectclass=DNSrrset";

// Lets go of the current result: a fetched one goes back to the fetcher's
// thread to be freed.
void release_current() {
    if (fetcher && current) fetcher->give_back(std::move(current));
    current.reset();
    current_dn.clear();
}

LDAPMessage* result_for(const char* dn) {
    if (current && current_dn == dn) return current.get();
    release_current();
    if (fetcher && fetcher->next_base() == dn)
        current = fetcher->take();
    else
        current = search_or_die(dn, rrset_filter, nullptr);
    current_dn = dn;
    return current.get();
}

}  // namespace

std::unique_ptr<search_fetcher> fetch_resourcerecords_ahead(std::vector<LDAP*> handles,
                                                            std::vector<std::string> dns, size_t window) {
    auto f = std::make_unique<search_fetcher>(std::move(handles), std::move(dns), rrset_filter, window);
    fetcher = f.get();
    return f;
}

void forget_resourcerecords() {
    release_current();
    fetcher = nullptr;
}

void read_resourcerecords(const char* dn, int znix) {
    LDAPMessage* res = result_for(dn);
    for (LDAPMessage* e = ldap_first_entry(ldap_con, res); e; e = ldap_next_entry(ldap_con, e)) {
        entry_reader a(e);
        if (ldif_on()) ldif_dn(a.dn().data(), a.dn().size());
        reset_record(a.dn());
        while (a.next()) read_rr_attribute(a);
        // Later addresses first, the first address last: the writer puts the
        // lines that belong to the whole set at the call for address 0.
        do {
            ipaddresses--;
            write_rr(rr, ipaddresses, znix);
        } while (ipaddresses > 0);
        if (ldif_on()) ldif_separator();
        if (options.verbose & verbose_more)
            printf("\trr: %s %s %s\n", rr.class_.c_str(), rr.type.c_str(), rr.dnsdomainname.c_str());
    }
}
