#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>
#include <strings.h>

#include "config/fatal.h"
#include "config/options.h"
#include "directory/directory.h"
#include "export/escape.h"
#include "export/ldif.h"
#include "export/readers.h"
#include "export/records.h"
#include "export/streams.h"
#include "export/writers.h"
#include "io/output_file.h"

namespace {

text<64> zdn[max_values];
int zonenames;
output_file zone_file;

// Zone names given to BIND in this cycle, in lower case: named refuses a
// whole zone list that names one zone twice, whatever the case.
std::unordered_set<std::string> bind_zone_names;

void echo(const char* name, std::string_view value) {
    if (ldif_on()) ldif_attr(name, value.data(), value.size());
}

// A zone's SOA value for the zone file: a plain decimal number of 32 bits.
bool soa_number(std::string_view v) {
    if (v.empty() || v.size() > 10) return false;
    unsigned long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n <= 0xffffffffULL;
}

// Why the current zone cannot be written for BIND, or empty when it can.
// named refuses a whole zone file for one bad SOA value, and a zone list
// for one unusable zone name; such a zone is left out of both.
std::string bind_zone_problem() {
    if (!bind_zone_name_usable(zone.domainname.view())) return "zone name";
    struct field {
        const char* what;
        std::string_view value;
    } numbers[] = {{"DNSserial", zone.serial.view()},   {"DNSrefresh", zone.refresh.view()},
                   {"DNSretry", zone.retry.view()},     {"DNSexpire", zone.expire.view()},
                   {"DNSminimum", zone.minimum.view()}};
    for (const auto& f : numbers)
        if (!soa_number(f.value)) return f.what;
    if (!zone.ttl.empty() && !soa_number(zone.ttl.view())) return "DNSttl";
    auto name_ok = [](std::string_view n) {
        if (!n.empty() && n.back() == '.') n.remove_suffix(1);
        return zonefile_name_usable(n);
    };
    if (!name_ok(zone.zonemaster.view())) return "DNSzonemaster";
    if (!name_ok(zone.adminmailbox.view())) return "DNSadminmailbox";
    return {};
}

void open_zone_file() {
    std::string problem = bind_zone_problem();
    if (!problem.empty()) {
        if (problem == "zone name")
            fprintf(stderr, "Warning - zone name %s not usable for BIND output, skipped\n",
                    zonefile_name(zone.domainname.view()).c_str());
        else
            fprintf(stderr, "Warning - zone %s has an unusable %s, skipped for BIND output\n",
                    zonefile_name(zone.domainname.view()).c_str(), problem.c_str());
        return;
    }
    std::string key(zone.domainname.view());
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!bind_zone_names.insert(key).second) {
        fprintf(stderr, "Warning - zone name %s given more than once, skipped for BIND output\n",
                zonefile_name(zone.domainname.view()).c_str());
        return;
    }
    output_name(zone_file, std::string(zone.domainname.view()) + ".db");
    if (!output_open_in_memory(zone_file, "Unable to open db-file for writing")) die_exit(nullptr);
    namedzone = zone_file.fp;
}

// Fills `field` with the first word of the attribute's first value, and
// echoes what was stored.
template <size_t N>
void take_word(text<N>& field, const entry_reader& a, size_t width) {
    field.assign(first_word(a.first().bv_val, a.first().bv_len, width));
    if (!field.empty()) echo(a.name(), field.view());
}

void read_zone_attribute(const entry_reader& a) {
    const char* name = a.name();
    const berval& v0 = a.first();
    if (!strcasecmp(name, "objectclass") || !strcasecmp(name, "DNSclass") ||
        !strcasecmp(name, "DNStype") || !strcasecmp(name, "cn")) {
        echo(name, {v0.bv_val, v0.bv_len});
    } else if (!strcasecmp(name, "DNSzonename")) {
        for (const berval* v = a.values(); v->bv_val && zonenames < max_values; v++) {
            text<64>& z = zdn[zonenames++];
            z.assign(first_word(v->bv_val, v->bv_len, 64));
            if (!z.empty()) echo(name, z.view());
        }
    } else if (!strcasecmp(name, "DNSserial")) {
        take_word(zone.serial, a, 12);
    } else if (!strcasecmp(name, "DNSrefresh")) {
        take_word(zone.refresh, a, 12);
    } else if (!strcasecmp(name, "DNSretry")) {
        take_word(zone.retry, a, 12);
    } else if (!strcasecmp(name, "DNSexpire")) {
        take_word(zone.expire, a, 12);
    } else if (!strcasecmp(name, "DNSminimum")) {
        take_word(zone.minimum, a, 12);
    } else if (!strcasecmp(name, "DNSadminmailbox")) {
        take_word(zone.adminmailbox, a, 64);
    } else if (!strcasecmp(name, "DNSzonemaster")) {
        take_word(zone.zonemaster, a, 64);
    } else if (!strcasecmp(name, "DNSttl")) {
        take_word(zone.ttl, a, 12);
    } else if (!strcasecmp(name, "DNStimestamp")) {
        take_word(zone.timestamp, a, 16);
    } else if (!strcasecmp(name, "DNSlocation")) {
        take_word(zone.location, a, 2);
    }
}

void export_zone_name(const char* dn, int j) {
    zone.domainname = zdn[j];
    // The entry and its record sets are echoed with the first zone name only.
    if (j > 0) options.ldifname[0] = 0;
    if (options.verbose & verbose_on) printf("zonename: %s\n", zone.domainname.c_str());
    if (options.output & output_bind) open_zone_file();
    write_zone();
    read_resourcerecords(dn, j);
    if (namedzone) {
        namedzone = nullptr;
        output_finish(zone_file);
    }
    if (options.verbose & verbose_more) printf("\n");
    if (ldif_on()) ldif_separator();
}

// Record set searches kept in flight ahead of the zone being written, on a
// thread and connections of their own. The server answers them in parallel
// while the client writes; results are still taken strictly in zone order,
// so the output does not change. OpenLDAP's slapd drops an anonymous
// connection with more than 100 operations pending, so the window stays well
// below that.
constexpr size_t search_window = 32;

// Connections the record set searches are spread over: one connection keeps
// the server to about two threads' worth of work.
constexpr int search_connections = 4;

// Whether an entry has zone names and so will have its record sets read.
bool exports_records(LDAPMessage* e) {
    ldap_values_ptr v(ldap_get_values_len(ldap_con, e, "DNSzonename"));
    return v && v.get()[0] && v.get()[0]->bv_len > 0;
}

}  // namespace

void read_dnszones() {
    if (tinyfile) fputs("# Automatically generated by zonarium - DO NOT EDIT!\n", tinyfile);
    if (namedmaster) fputs("// Automatically generated by zonarium - DO NOT EDIT!\n", namedmaster);
    ldap_msg_ptr res = search_or_die(options.searchbase, "objectclass=DNSzone", nullptr);
    bind_zone_names.clear();

    std::vector<LDAPMessage*> entries;
    for (LDAPMessage* e = ldap_first_entry(ldap_con, res.get()); e; e = ldap_next_entry(ldap_con, e))
        entries.push_back(e);
    // A small directory is read on ldap_con alone, one zone after the other.
    std::vector<LDAP*> extra = entries.size() > search_window
                                   ? open_extra_connections(search_connections)
                                   : std::vector<LDAP*>{};
    std::unique_ptr<search_fetcher> ahead;
    if (!extra.empty()) {
        std::vector<std::string> dns;
        for (LDAPMessage* e : entries) {
            if (!exports_records(e)) continue;
            ldap_dn_ptr dn(ldap_get_dn(ldap_con, e));
            if (!dn) die_exit(nullptr);
            dns.emplace_back(dn.get());
        }
        ahead = fetch_resourcerecords_ahead(extra, std::move(dns), search_window);
    }

    for (size_t i = 0; i < entries.size(); i++) {
        LDAPMessage* e = entries[i];
        zonenames = 0;
        zone.class_.assign("IN");
        zone.serial.clear();
        zone.refresh.clear();
        zone.retry.clear();
        zone.expire.clear();
        zone.minimum.clear();
        zone.ttl.clear();
        zone.timestamp.clear();
        zone.location.clear();
        // Each zone's SOA comes from its own entry, never from an earlier one.
        zone.zonemaster.clear();
        zone.adminmailbox.clear();
        entry_reader a(e);
        if (ldif_on()) ldif_dn(a.dn().data(), a.dn().size());
        while (a.next()) read_zone_attribute(a);
        char ldif0 = options.ldifname[0];
        for (int j = 0; j < zonenames; j++) export_zone_name(a.dn().c_str(), j);
        options.ldifname[0] = ldif0;
    }
    forget_resourcerecords();
    ahead.reset();
    close_extra_connections(extra);
}
