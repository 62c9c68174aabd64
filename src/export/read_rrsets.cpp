#include <cstdio>
#include <cstring>
#include <strings.h>

#include "config/options.h"
#include "directory/directory.h"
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

void reset_record(const char* dn) {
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
void take_word(text<N>& field, const attribute_cursor& a, size_t width) {
    field.assign(first_word(a.first().bv_val, a.first().bv_len, width));
}

void read_rr_attribute(const attribute_cursor& a) {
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
        for (berval** v = a.values(); *v && ipaddresses < max_values; v++) {
            text<32>& ip = rr.ipaddr[ipaddresses++];
            if (read_address(ip, (*v)->bv_val, (*v)->bv_len)) echo(name, ip.view());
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

}  // namespace

void read_resourcerecords(const char* dn, int znix) {
    ldap_msg_ptr res = search_or_die(dn, "objectclass=DNSrrset", nullptr);
    for (LDAPMessage* e = ldap_first_entry(ldap_con, res.get()); e; e = ldap_next_entry(ldap_con, e)) {
        ldap_dn_ptr rdn(ldap_get_dn(ldap_con, e));
        const char* entry_dn = rdn ? rdn.get() : "";
        if (ldif_on()) ldif_dn(entry_dn, strlen(entry_dn));
        reset_record(entry_dn);
        {
            attribute_cursor a(e);
            while (a.next()) read_rr_attribute(a);
        }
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
