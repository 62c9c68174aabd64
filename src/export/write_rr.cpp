#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "export/fields.h"
#include "export/writers.h"
#include "text/escape.h"
#include "text/names.h"
#include "text/scan.h"

namespace {

// The three fields that end every tinydns line.
struct line_tail {
    std::string ttl, timestamp, location;
    explicit line_tail(const resourcerecord& rr)
        : ttl(tinydns_field(rr.ttl)),
          timestamp(tinydns_field(rr.timestamp)),
          location(tinydns_field(rr.location)) {}
};

void warn(const resourcerecord& rr, const std::string& what) {
    std::fprintf(stderr, "Warning - %s in %s, zone file line left out\n", what.c_str(),
                 message_text(rr.dn).c_str());
}

// tinydns-data refuses its whole input for one over-long label, so a line
// whose names hold one is left out; says so once per call.
bool tiny_names_usable(const resourcerecord& rr, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
        if (tinydns_name_usable(n)) continue;
        warn_long_label(n, rr.dn);
        return false;
    }
    return true;
}

enum class name_use { any, host, host_owner, ns_owner };

// A name that named would refuse (and with it the whole zone) keeps its
// zone file line out.
bool usable_name(const resourcerecord& rr, std::string_view name, name_use use) {
    if (!zonefile_name_usable(name)) {
        warn(rr, "name " + zonefile_name(name) + " not usable for BIND");
        return false;
    }
    // named refuses a zone with a delegation at a wildcard.
    if (use == name_use::ns_owner) {
        if (!is_wildcard(name)) return true;
        warn(rr, "wildcard name " + zonefile_name(name) + " as NS owner");
        return false;
    }
    if (use != name_use::any && !zonefile_hostname_usable(name, use == name_use::host_owner)) {
        warn(rr, "name " + zonefile_name(name) + " not a host name");
        return false;
    }
    return true;
}

// The zone file gets the address as re-printed from its four numbers, so
// nothing but a dotted quad can follow the type.
bool usable_address(const resourcerecord& rr, const text<32>& address, std::string& out) {
    int quad[4];
    if (address.empty()) {
        warn(rr, "empty address");
        return false;
    }
    if (!parse_address(address.c_str(), address.size(), quad)) {
        warn(rr, "address " + zonefile_name(address.view()) + " not usable");
        return false;
    }
    char buf[16];
    out.assign(buf, format_address(quad, buf));
    return true;
}

bool usable_preference(const resourcerecord& rr) {
    std::string_view p = rr.preference.view();
    unsigned long value = 0;
    bool ok = !p.empty();
    for (char c : p) {
        if (c < '0' || c > '9') {
            ok = false;
            break;
        }
        if (value <= 65535) value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (ok && value <= 65535) return true;
    warn(rr, "MX preference " + zonefile_name(p) + " not a number from 0 to 65535");
    return false;
}

void zone_a_line(FILE* zone_file, const resourcerecord& rr, const text<name_width>& owner, const text<32>& address) {
    std::string printed;
    if (!usable_address(rr, address, printed) || !usable_name(rr, owner.view(), name_use::host_owner)) return;
    std::fprintf(zone_file, "%s.\tIN A\t%s\n", zonefile_field(owner).c_str(), printed.c_str());
}

void zone_ns_line(FILE* zone_file, const resourcerecord& rr) {
    if (!usable_name(rr, rr.dnsdomainname.view(), name_use::ns_owner) ||
        !usable_name(rr, rr.cname.view(), name_use::host))
        return;
    std::fprintf(zone_file, "%s.\tIN NS\t%s.\n", zonefile_field(rr.dnsdomainname).c_str(),
                 zonefile_field(rr.cname).c_str());
}

void zone_mx_line(FILE* zone_file, const resourcerecord& rr) {
    if (!usable_preference(rr) || !usable_name(rr, rr.dnsdomainname.view(), name_use::host_owner) ||
        !usable_name(rr, rr.cname.view(), name_use::host))
        return;
    std::fprintf(zone_file, "%s.\tIN MX\t%s %s.\n", zonefile_field(rr.dnsdomainname).c_str(),
                 rr.preference.c_str(), zonefile_field(rr.cname).c_str());
}

// NS and MX share one decision table; only the server lines and the zone
// file's server line differ.
void write_server_set(const resourcerecord& rr, int ipdx, int znix, bool mx, const export_streams& out) {
    // A relative target names a different host under every zone name, so a
    // later zone name must publish its addresses too; its reverse pointer
    // stays with the first zone name.
    bool own_addresses = znix == 0 || rr.cname_relative;
    char pointer_kind = znix == 0 ? '=' : '+';

    if (FILE* tiny = out.tinydns) {
        line_tail t(rr);
        std::string owner = tinydns_field(rr.dnsdomainname), target = tinydns_field(rr.cname);
        std::string pref = tinydns_field(rr.preference);
        bool target_ok = tinydns_name_usable(rr.cname.view());
        bool both_ok = target_ok && tinydns_name_usable(rr.dnsdomainname.view());
        if (!both_ok) tiny_names_usable(rr, {rr.dnsdomainname.view(), rr.cname.view()});
        auto server_line = [&] {
            if (!both_ok) return;
            if (mx)
                std::fprintf(tiny, "@%s::%s:%s:%s:%s:%s\n", owner.c_str(), target.c_str(), pref.c_str(),
                             t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
            else
                std::fprintf(tiny, "&%s::%s:%s:%s:%s\n", owner.c_str(), target.c_str(), t.ttl.c_str(),
                             t.timestamp.c_str(), t.location.c_str());
        };
        auto server_line_with_address = [&] {
            if (!both_ok) return;
            std::string address = tinydns_field(rr.ipaddr[0]);
            if (mx)
                std::fprintf(tiny, "@%s:%s:%s:%s:%s:%s:%s\n", owner.c_str(), address.c_str(),
                             target.c_str(), pref.c_str(), t.ttl.c_str(), t.timestamp.c_str(),
                             t.location.c_str());
            else
                std::fprintf(tiny, "&%s:%s:%s:%s:%s:%s\n", owner.c_str(), address.c_str(), target.c_str(),
                             t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
        };
        auto target_address_with_pointer = [&] {
            if (!target_ok) return;
            std::fprintf(tiny, "%c%s:%s:%s:%s:%s\n", pointer_kind, target.c_str(),
                         tinydns_field(rr.cipaddr).c_str(), t.ttl.c_str(), t.timestamp.c_str(),
                         t.location.c_str());
        };
        auto target_address = [&](int index) {
            if (!target_ok) return;
            std::fprintf(tiny, "+%s:%s:%s:%s:%s\n", target.c_str(),
                         tinydns_field(rr.ipaddr[index]).c_str(), t.ttl.c_str(), t.timestamp.c_str(),
                         t.location.c_str());
        };

        if (!own_addresses) {
            if (ipdx <= 0) server_line();
        } else if (ipdx < 0) {
            server_line();
            if (!rr.cipaddr.empty() && !rr.cname.empty()) target_address_with_pointer();
        } else if (ipdx == 0) {
            if (rr.cipaddr.empty()) {
                server_line_with_address();
            } else {
                server_line();
                if (!rr.cname.empty()) target_address_with_pointer();
                target_address(0);
            }
        } else if (!rr.cname.empty()) {
            target_address(ipdx);
        }
    }

    if (FILE* zone_file = out.zone_file) {
        if (mx)
            zone_mx_line(zone_file, rr);
        else
            zone_ns_line(zone_file, rr);
        if (ipdx >= 0) zone_a_line(zone_file, rr, rr.cname, rr.ipaddr[ipdx]);
    }
}

void write_a_set(const resourcerecord& rr, int ipdx, int znix, const export_streams& out) {
    bool with_cipaddr = ipdx <= 0 && !rr.cipaddr.empty();
    if (FILE* tiny = out.tinydns; tiny && (with_cipaddr || ipdx >= 0) && tiny_names_usable(rr, {rr.dnsdomainname.view()})) {
        line_tail t(rr);
        std::string owner = tinydns_field(rr.dnsdomainname);
        if (with_cipaddr)
            std::fprintf(tiny, "%s%s:%s:%s:%s:%s\n", znix == 0 ? "=" : "+", owner.c_str(),
                         tinydns_field(rr.cipaddr).c_str(), t.ttl.c_str(), t.timestamp.c_str(),
                         t.location.c_str());
        if (ipdx >= 0)
            std::fprintf(tiny, "+%s:%s:%s:%s:%s\n", owner.c_str(), tinydns_field(rr.ipaddr[ipdx]).c_str(),
                         t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
    }
    if (FILE* zone_file = out.zone_file) {
        if (with_cipaddr) zone_a_line(zone_file, rr, rr.dnsdomainname, rr.cipaddr);
        if (ipdx >= 0) zone_a_line(zone_file, rr, rr.dnsdomainname, rr.ipaddr[ipdx]);
    }
}

void write_ptr_set(const resourcerecord& rr, int ipdx, const export_streams& out) {
    if (ipdx > 0) return;
    text<name_width> owner = rr.dnsdomainname;
    int quad[4];
    if (ipdx == 0 && parse_address(rr.ipaddr[0].c_str(), rr.ipaddr[0].size(), quad)) {
        char buf[64];
        int n =
            std::snprintf(buf, sizeof buf, "%d.%d.%d.%d.in-addr.arpa", quad[3], quad[2], quad[1], quad[0]);
        owner.assign(buf, static_cast<size_t>(n));
    }
    if (FILE* tiny = out.tinydns; tiny && tiny_names_usable(rr, {owner.view(), rr.cname.view()})) {
        line_tail t(rr);
        std::fprintf(tiny, "^%s:%s:%s:%s:%s\n", tinydns_field(owner).c_str(),
                     tinydns_field(rr.cname).c_str(), t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
    }
    if (FILE* zone_file = out.zone_file) {
        name_use target_use = in_reverse_tree(owner.view()) ? name_use::host : name_use::any;
        if (!usable_name(rr, owner.view(), name_use::any) || !usable_name(rr, rr.cname.view(), target_use))
            return;
        std::fprintf(zone_file, "%s.\tIN PTR\t%s.\n", zonefile_field(owner).c_str(),
                     zonefile_field(rr.cname).c_str());
    }
}

void write_cname_set(const resourcerecord& rr, const export_streams& out) {
    if (FILE* tiny = out.tinydns; tiny && tiny_names_usable(rr, {rr.dnsdomainname.view(), rr.cname.view()})) {
        line_tail t(rr);
        std::fprintf(tiny, "C%s:%s:%s:%s:%s\n", tinydns_field(rr.dnsdomainname).c_str(),
                     tinydns_field(rr.cname).c_str(), t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
    }
    if (FILE* zone_file = out.zone_file) {
        if (!usable_name(rr, rr.dnsdomainname.view(), name_use::any) ||
            !usable_name(rr, rr.cname.view(), name_use::any))
            return;
        std::fprintf(zone_file, "%s.\tIN CNAME\t%s.\n", zonefile_field(rr.dnsdomainname).c_str(),
                     zonefile_field(rr.cname).c_str());
    }
}

// The text is cname as completed by the reader; both servers get the same
// bytes, tinydns through its octal escapes and BIND as a quoted string.
void write_txt_set(const resourcerecord& rr, const export_streams& out) {
    if (FILE* tiny = out.tinydns; tiny && tiny_names_usable(rr, {rr.dnsdomainname.view()})) {
        line_tail t(rr);
        std::fprintf(tiny, "'%s:%s:%s:%s:%s\n", tinydns_field(rr.dnsdomainname).c_str(),
                     tinydns_field(rr.cname).c_str(), t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
    }
    if (FILE* zone_file = out.zone_file) {
        if (!usable_name(rr, rr.dnsdomainname.view(), name_use::any)) return;
        std::fprintf(zone_file, "%s.\tIN TXT\t%s\n", zonefile_field(rr.dnsdomainname).c_str(),
                     zonefile_text(rr.cname.view()).c_str());
    }
}

}  // namespace

void write_rr(const resourcerecord& rr, int ipdx, int znix, const export_streams& out) {
    if (ipdx >= max_values) return;
    if (!same_word(rr.class_.view(), "IN")) return;
    std::string_view type = rr.type.view();
    if (same_word(type, "NS"))
        write_server_set(rr, ipdx, znix, false, out);
    else if (same_word(type, "MX"))
        write_server_set(rr, ipdx, znix, true, out);
    else if (same_word(type, "A"))
        write_a_set(rr, ipdx, znix, out);
    else if (same_word(type, "PTR"))
        write_ptr_set(rr, ipdx, out);
    else if (same_word(type, "CNAME"))
        write_cname_set(rr, out);
    else if (same_word(type, "TXT"))
        write_txt_set(rr, out);
}

void write_loccode(const loc_rec& loc, int lidx, const export_streams& out) {
    if (lidx < 0 || lidx >= max_values) return;
    if (out.tinydns)
        std::fprintf(out.tinydns, "%%%s:%s\n", tinydns_field(loc.locname).c_str(),
                     tinydns_field(loc.member[lidx]).c_str());
    out.ldif.separator();
}

void warn_long_label(std::string_view name, std::string_view where) {
    std::fprintf(stderr, "Warning - name %s has a label over 63 characters in %s, tinydns line left out\n",
                 message_text(name).c_str(), message_text(where).c_str());
}
