#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "export/readers.h"
#include "export/records.h"
#include "export/rrset_reader.h"
#include "export/writers.h"
#include "text/escape.h"
#include "text/names.h"
#include "text/scan.h"

namespace {

/// One zone entry as the export uses it: its SOA values and zone names.
struct zone_entry {
    zone_record zone;  // domainname is set per zone name when exported
    text<name_width> names[max_values];
    int name_count = 0;
};

/// The one rule for which zone entries are exported, and so which have
/// their record sets read: those with a zone name.
bool exports_record_sets(const zone_entry& z) { return z.name_count > 0; }

bool is_zone_names(const char* attribute) { return !strcasecmp(attribute, "DNSzonename"); }

/// Takes the zone names of the DNSzonename attribute at `a` into `z`.
void read_zone_names(const entry_reader& a, zone_entry& z, const ldif_echo& echo) {
    for (const berval* v = a.values(); v->bv_val && z.name_count < max_values; v++) {
        text<name_width>& n = z.names[z.name_count++];
        n.assign(first_word(v->bv_val, v->bv_len, name_width));
        if (!n.empty()) echo.attr(a.name(), n.view());
    }
}

// Fills `field` with the first word of the attribute's first value, and
// echoes what was stored.
template <size_t N>
void take_word(text<N>& field, const entry_reader& a, size_t width, const ldif_echo& echo) {
    field.assign(first_word(a.first().bv_val, a.first().bv_len, width));
    if (!field.empty()) echo.attr(a.name(), field.view());
}

void read_zone_attribute(const entry_reader& a, zone_entry& z, const ldif_echo& echo) {
    zone_record& zone = z.zone;
    const char* name = a.name();
    const berval& v0 = a.first();
    if (!strcasecmp(name, "objectclass") || !strcasecmp(name, "DNSclass") || !strcasecmp(name, "DNStype") ||
        !strcasecmp(name, "cn")) {
        echo.attr(name, {v0.bv_val, v0.bv_len});
    } else if (is_zone_names(name)) {
        read_zone_names(a, z, echo);
    } else if (!strcasecmp(name, "DNSserial")) {
        take_word(zone.serial, a, 12, echo);
    } else if (!strcasecmp(name, "DNSrefresh")) {
        take_word(zone.refresh, a, 12, echo);
    } else if (!strcasecmp(name, "DNSretry")) {
        take_word(zone.retry, a, 12, echo);
    } else if (!strcasecmp(name, "DNSexpire")) {
        take_word(zone.expire, a, 12, echo);
    } else if (!strcasecmp(name, "DNSminimum")) {
        take_word(zone.minimum, a, 12, echo);
    } else if (!strcasecmp(name, "DNSadminmailbox")) {
        take_word(zone.adminmailbox, a, name_width, echo);
    } else if (!strcasecmp(name, "DNSzonemaster")) {
        take_word(zone.zonemaster, a, name_width, echo);
    } else if (!strcasecmp(name, "DNSttl")) {
        take_word(zone.ttl, a, 12, echo);
    } else if (!strcasecmp(name, "DNStimestamp")) {
        take_word(zone.timestamp, a, 16, echo);
    } else if (!strcasecmp(name, "DNSlocation")) {
        take_word(zone.location, a, 2, echo);
    }
}

/// Reads a zone entry into `z`, echoing it. Each zone's SOA comes from its
/// own entry, never from an earlier one.
void read_zone_entry(entry_reader& a, zone_entry& z, const ldif_echo& echo) {
    z.name_count = 0;
    z.zone = zone_record{};
    z.zone.class_.assign("IN");
    echo.dn(a.dn());
    while (a.next()) read_zone_attribute(a, z, echo);
}

// A zone's SOA value for the zone file: a plain decimal number of 32 bits.
bool soa_number(std::string_view v) { return plain_decimal(v, 0xffffffffULL, 10); }

// Why `zone` cannot be written for BIND, or empty when it can. named
// refuses a whole zone file for one bad SOA value, and a zone list for one
// unusable zone name; such a zone is left out of both.
std::string bind_zone_problem(const zone_record& zone) {
    if (!bind_zone_name_usable(zone.domainname.view())) return "zone name";
    struct field {
        const char* what;
        std::string_view value;
    } numbers[] = {{"DNSserial", zone.serial.view()},
                   {"DNSrefresh", zone.refresh.view()},
                   {"DNSretry", zone.retry.view()},
                   {"DNSexpire", zone.expire.view()},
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

// Record set searches kept in flight ahead of the zone being written, on
// connections of their own. The server answers them in parallel while the
// client writes; results are still taken strictly in zone order, so the
// output does not change. OpenLDAP's slapd drops an anonymous connection
// with more than 100 operations pending, so the window stays well below
// that.
constexpr size_t search_window = 32;

// Connections the record set searches are spread over: one connection keeps
// the server to about two threads' worth of work.
constexpr int search_connections = 4;

/// The zone export of one cycle.
class zone_exporter {
public:
    zone_exporter(const ldap_connection& con, const settings& options, export_streams& out, output_set& files)
        : con_(con), options_(options), out_(out), files_(files), records_(con, options),
          entry_(std::make_unique<zone_entry>()) {}

    void run() {
        if (out_.tinydns) fputs("# Automatically generated by zonarium - DO NOT EDIT!\n", out_.tinydns);
        if (out_.zone_list) fputs("// Automatically generated by zonarium - DO NOT EDIT!\n", out_.zone_list);
        ldap_msg_ptr res = con_.search(options_.searchbase, "objectclass=DNSzone", nullptr);

        std::vector<LDAPMessage*> entries;
        for_each_entry(con_, res.get(), [&](LDAPMessage* e) { entries.push_back(e); });
        // A small directory is read on the main connection alone, one zone
        // after the other.
        if (entries.size() > search_window) fetch_ahead(entries);

        for (LDAPMessage* e : entries) {
            entry_reader a(con_.handle(), e);
            read_zone_entry(a, *entry_, out_.ldif);
            for (int j = 0; j < entry_->name_count; j++) {
                // The entry and its record sets are echoed with the first
                // zone name only.
                ldif_echo::muted later_names(out_.ldif, j > 0);
                export_zone_name(a.dn(), j);
            }
        }
    }

private:
    // Hands the DNs of the entries that will be exported to the record set
    // reader, to be searched ahead.
    void fetch_ahead(const std::vector<LDAPMessage*>& entries) {
        std::vector<ldap_connection> extra = con_.open_more(options_, search_connections);
        if (extra.empty()) return;
        std::vector<std::string> dns;
        const ldif_echo silent;
        zone_entry& scratch = *entry_;
        for (LDAPMessage* e : entries) {
            // The zone names, read as read_zone_entry reads them; the other
            // attributes do not matter here.
            entry_reader a(con_.handle(), e);
            scratch.name_count = 0;
            while (a.next())
                if (is_zone_names(a.name())) {
                    read_zone_names(a, scratch, silent);
                    break;
                }
            if (exports_record_sets(scratch)) dns.push_back(a.dn());
        }
        records_.fetch_ahead(std::move(extra), std::move(dns), search_window);
    }

    void open_zone_file(const zone_record& zone) {
        std::string problem = bind_zone_problem(zone);
        if (!problem.empty()) {
            if (problem == "zone name")
                fprintf(stderr, "Warning - zone name %s not usable for BIND output, skipped\n",
                        zonefile_name(zone.domainname.view()).c_str());
            else
                fprintf(stderr, "Warning - zone %s has an unusable %s, skipped for BIND output\n",
                        zonefile_name(zone.domainname.view()).c_str(), problem.c_str());
            return;
        }
        // named refuses a whole zone list that names one zone twice,
        // whatever the case.
        std::string key(zone.domainname.view());
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!bind_zone_names_.insert(key).second) {
            fprintf(stderr, "Warning - zone name %s given more than once, skipped for BIND output\n",
                    zonefile_name(zone.domainname.view()).c_str());
            return;
        }
        out_.zone_file = files_.open_zone_file(std::string(zone.domainname.view()));
    }

    void export_zone_name(const std::string& dn, int j) {
        zone_record& zone = entry_->zone;
        zone.domainname = entry_->names[j];
        if (options_.verbose_messages()) printf("zonename: %s\n", zone.domainname.c_str());
        if (options_.output & output_bind) open_zone_file(zone);
        write_zone(zone, out_);
        records_.read(dn, zone, j, out_);
        if (out_.zone_file) {
            out_.zone_file = nullptr;
            files_.finish_zone_file();
        }
        if (options_.more_verbose_messages()) printf("\n");
        out_.ldif.separator();
    }

    const ldap_connection& con_;
    const settings& options_;
    export_streams& out_;
    output_set& files_;
    rrset_reader records_;
    std::unique_ptr<zone_entry> entry_;
    std::unordered_set<std::string> bind_zone_names_;  // in lower case
};

}  // namespace

void read_dnszones(const ldap_connection& con, const settings& options, export_streams& out, output_set& files) {
    zone_exporter(con, options, out, files).run();
}
