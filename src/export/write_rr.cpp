#include <cstdio>
#include <string>
#include <string_view>

#include "export/writers.h"
#include "text/escape.h"
#include "text/ipv6.h"
#include "text/names.h"
#include "text/rdata.h"

// The record set comes judged (judge_rrset): every name, address, TTL and
// preference here is one that both servers read alike, so the writers only
// format it.

namespace {

// The three fields that end every tinydns line.
struct line_tail {
    std::string ttl, timestamp, location;
    explicit line_tail(const resourcerecord& rr)
        : ttl(tinydns_escape(rr.ttl)), timestamp(tinydns_escape(rr.timestamp)), location(tinydns_escape(rr.location)) {}
};

// A target of an '&' or '@' line: tinydns-data completes one without a dot
// (x.ns.owner, x.mx.owner), so the root is written "." and a one-label name
// gets its final dot.
std::string tinydns_server_target(const std::string& name) {
    std::string t = tinydns_escape(name);
    if (name.find('.') == std::string::npos) t += '.';
    return t;
}

// The start of a zone-file line up to its type: owner, the set's TTL when
// it has one of its own (the zone's DNSttl is the file's $TTL), class.
std::string zone_line_head(const std::string& owner, const resourcerecord& rr) {
    std::string head = zonefile_name(owner) + ".\t";
    if (!rr.ttl.empty() && !rr.ttl_from_zone) head += rr.ttl + "\t";
    return head + "IN ";
}

void zone_a_line(FILE* zone_file, const resourcerecord& rr, const std::string& owner, const std::string& address) {
    std::fprintf(zone_file, "%sA\t%s\n", zone_line_head(owner, rr).c_str(), address.c_str());
}

// A record of a type that stock tinydns-data has no line for: a generic
// line with the data in wire form.
void tinydns_generic_line(FILE* tiny, const std::string& owner, unsigned type, std::string_view wire,
                          const line_tail& t) {
    std::fprintf(tiny, ":%s:%u:%s:%s:%s:%s\n", tinydns_escape(owner).c_str(), type, tinydns_bytes(wire).c_str(),
                 t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
}

// The '^' line of a reverse pointer from `reverse_name` to `owner`.
std::string pointer_line(const std::string& reverse_name, const std::string& owner, const line_tail& t) {
    return "^" + reverse_name + ":" + tinydns_escape(owner) + ":" + t.ttl + ":" + t.timestamp + ":" + t.location +
           "\n";
}

// A DNScipaddr's reverse pointer, which only the first zone name writes:
// held back in the export's pointer log (see pointer_log), or written in
// place when there is none.
void write_cipaddr_pointer(FILE* tiny, const std::string& reverse_name, const std::string& owner, const line_tail& t,
                           const export_streams& out) {
    std::string line = pointer_line(reverse_name, owner, t);
    if (out.pointers)
        out.pointers->hold(reverse_name, owner, std::move(line));
    else
        std::fputs(line.c_str(), tiny);
}

std::string_view address_bytes(const ipv6_address& a) {
    return {reinterpret_cast<const char*>(a.data()), a.size()};
}

// The IPv6 addresses of `owner` (an AAAA set's owner, or the target of an
// NS or MX set): one AAAA record each, and for `pointer` (the DNScipaddr)
// one more with its reverse pointer, which, like an IPv4 '=' line, only the
// first zone name writes. With `to_tinydns` false only the zone file gets
// them: the data file has them from an earlier zone name already.
void write_ipv6_addresses(const resourcerecord& rr, const std::string& owner, int znix, const export_streams& out,
                          bool to_tinydns = true) {
    if (FILE* tiny = out.tinydns; tiny && to_tinydns) {
        line_tail t(rr);
        if (rr.has_cip6addr) {
            tinydns_generic_line(tiny, owner, 28, address_bytes(rr.cip6addr), t);
            if (znix == 0) write_cipaddr_pointer(tiny, ip6_arpa_name(rr.cip6addr), owner, t, out);
        }
        for (const ipv6_address& a : rr.ip6addr) tinydns_generic_line(tiny, owner, 28, address_bytes(a), t);
    }
    if (FILE* zone_file = out.zone_file) {
        std::string head = zone_line_head(owner, rr);
        if (rr.has_cip6addr) std::fprintf(zone_file, "%sAAAA\t%s\n", head.c_str(), format_ipv6(rr.cip6addr).c_str());
        for (const ipv6_address& a : rr.ip6addr)
            std::fprintf(zone_file, "%sAAAA\t%s\n", head.c_str(), format_ipv6(a).c_str());
    }
}

// NS and MX share one decision table; only the server lines and the zone
// file's server line differ.
void write_server_set(const resourcerecord& rr, int ipdx, int znix, bool mx, const export_streams& out) {
    // A relative target names a different host under every zone name, so a
    // later zone name must publish its addresses too; its reverse pointer
    // stays with the first zone name.
    bool own_addresses = znix == 0 || rr.target_relative;
    // The DNScipaddr's line: with its pointer in place ('='), or an address
    // line whose pointer the pointer log holds.
    char pointer_kind = znix == 0 && !out.pointers ? '=' : '+';
    bool has_target = !rr.target.empty();  // the root has no address

    if (FILE* tiny = out.tinydns) {
        line_tail t(rr);
        std::string owner = tinydns_escape(rr.owner), server = tinydns_server_target(rr.target);
        std::string host = tinydns_escape(rr.target);
        auto server_line = [&](const std::string& address) {
            if (mx)
                std::fprintf(tiny, "@%s:%s:%s:%s:%s:%s:%s\n", owner.c_str(), address.c_str(), server.c_str(),
                             rr.preference.c_str(), t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
            else
                std::fprintf(tiny, "&%s:%s:%s:%s:%s:%s\n", owner.c_str(), address.c_str(), server.c_str(),
                             t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
        };
        auto target_address = [&](char kind, const std::string& address, bool cipaddr = false) {
            std::fprintf(tiny, "%c%s:%s:%s:%s:%s\n", kind, host.c_str(), address.c_str(), t.ttl.c_str(),
                         t.timestamp.c_str(), t.location.c_str());
            if (cipaddr && znix == 0 && out.pointers)
                write_cipaddr_pointer(tiny, in_addr_arpa_name(address), rr.target, t, out);
        };

        if (!own_addresses) {
            if (ipdx <= 0) server_line("");
        } else if (ipdx < 0) {
            server_line("");
            if (!rr.cipaddr.empty() && has_target) target_address(pointer_kind, rr.cipaddr, true);
        } else if (ipdx == 0) {
            if (rr.cipaddr.empty()) {
                server_line(rr.ipaddr[0]);
            } else {
                server_line("");
                if (has_target) target_address(pointer_kind, rr.cipaddr, true);
                target_address('+', rr.ipaddr[0]);
            }
        } else if (has_target) {
            target_address('+', rr.ipaddr[static_cast<size_t>(ipdx)]);
        }
    }

    if (FILE* zone_file = out.zone_file) {
        std::string head = zone_line_head(rr.owner, rr), target = zonefile_name(rr.target);
        if (mx)
            std::fprintf(zone_file, "%sMX\t%s %s.\n", head.c_str(), rr.preference.c_str(), target.c_str());
        else
            std::fprintf(zone_file, "%sNS\t%s.\n", head.c_str(), target.c_str());
        if (ipdx >= 0) zone_a_line(zone_file, rr, rr.target, rr.ipaddr[static_cast<size_t>(ipdx)]);
        // tinydns gets the target's DNScipaddr as an address too.
        if (ipdx <= 0 && !rr.cipaddr.empty() && has_target) zone_a_line(zone_file, rr, rr.target, rr.cipaddr);
    }
    // The target's IPv6 addresses, once, with the call that ends the set.
    if (ipdx <= 0 && has_target) write_ipv6_addresses(rr, rr.target, znix, out, own_addresses);
}

// Each record of a set whose data DNSrdata gives (SRV, HTTPS, DS, TXT given
// so, TYPE<n>, ...): tinydns a generic line of its wire form, the zone
// file its presentation form.
void write_data_set(const resourcerecord& rr, const export_streams& out) {
    const std::string type = type_name(rr);
    for (const parsed_rdata& r : rr.rdata) {
        if (FILE* tiny = out.tinydns) tinydns_generic_line(tiny, rr.owner, rr.data_type, r.wire, line_tail(rr));
        if (FILE* zone_file = out.zone_file)
            std::fprintf(zone_file, "%s%s\t%s\n", zone_line_head(rr.owner, rr).c_str(), type.c_str(), r.text.c_str());
    }
}

void write_a_set(const resourcerecord& rr, int ipdx, int znix, const export_streams& out) {
    bool with_cipaddr = ipdx <= 0 && !rr.cipaddr.empty();
    if (FILE* tiny = out.tinydns) {
        line_tail t(rr);
        std::string owner = tinydns_escape(rr.owner);
        if (with_cipaddr) {
            std::fprintf(tiny, "%s%s:%s:%s:%s:%s\n", znix == 0 && !out.pointers ? "=" : "+", owner.c_str(),
                         rr.cipaddr.c_str(), t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
            if (znix == 0 && out.pointers) write_cipaddr_pointer(tiny, in_addr_arpa_name(rr.cipaddr), rr.owner, t, out);
        }
        if (ipdx >= 0)
            std::fprintf(tiny, "+%s:%s:%s:%s:%s\n", owner.c_str(), rr.ipaddr[static_cast<size_t>(ipdx)].c_str(),
                         t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
    }
    if (FILE* zone_file = out.zone_file) {
        if (with_cipaddr) zone_a_line(zone_file, rr, rr.owner, rr.cipaddr);
        if (ipdx >= 0) zone_a_line(zone_file, rr, rr.owner, rr.ipaddr[static_cast<size_t>(ipdx)]);
    }
}

// The owner is the reverse name of the first address when the set has one
// (judge_rrset made it so); the line is written once.
void write_ptr_set(const resourcerecord& rr, int ipdx, const export_streams& out) {
    if (ipdx > 0) return;
    if (FILE* tiny = out.tinydns) {
        line_tail t(rr);
        std::fprintf(tiny, "^%s:%s:%s:%s:%s\n", tinydns_escape(rr.owner).c_str(), tinydns_escape(rr.target).c_str(),
                     t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
        if (out.pointers) out.pointers->given(rr.owner, rr.target);
    }
    if (FILE* zone_file = out.zone_file)
        std::fprintf(zone_file, "%sPTR\t%s.\n", zone_line_head(rr.owner, rr).c_str(), zonefile_name(rr.target).c_str());
}

void write_cname_set(const resourcerecord& rr, int ipdx, const export_streams& out) {
    if (ipdx > 0) return;
    if (FILE* tiny = out.tinydns) {
        line_tail t(rr);
        std::fprintf(tiny, "C%s:%s:%s:%s:%s\n", tinydns_escape(rr.owner).c_str(), tinydns_escape(rr.target).c_str(),
                     t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
    }
    if (FILE* zone_file = out.zone_file)
        std::fprintf(zone_file, "%sCNAME\t%s.\n", zone_line_head(rr.owner, rr).c_str(),
                     zonefile_name(rr.target).c_str());
}

// Both servers get the same character-strings: tinydns-data cuts the text
// of a ' line into strings of 127 bytes, so the zone file gets the same
// strings as quoted strings of their own. An empty text is one empty string
// (a ' line would give a record without any), written as a generic line.
void write_txt_set(const resourcerecord& rr, int ipdx, const export_streams& out) {
    if (ipdx > 0) return;
    if (FILE* tiny = out.tinydns) {
        line_tail t(rr);
        if (rr.target.empty())
            std::fprintf(tiny, ":%s:16:\\000:%s:%s:%s\n", tinydns_escape(rr.owner).c_str(), t.ttl.c_str(),
                         t.timestamp.c_str(), t.location.c_str());
        else
            std::fprintf(tiny, "'%s:%s:%s:%s:%s\n", tinydns_escape(rr.owner).c_str(),
                         tinydns_escape(rr.target).c_str(), t.ttl.c_str(), t.timestamp.c_str(), t.location.c_str());
    }
    if (FILE* zone_file = out.zone_file) {
        std::string strings = zonefile_text(std::string_view(rr.target).substr(0, txt_string_length));
        for (size_t at = txt_string_length; at < rr.target.size(); at += txt_string_length)
            strings += " " + zonefile_text(std::string_view(rr.target).substr(at, txt_string_length));
        std::fprintf(zone_file, "%sTXT\t%s\n", zone_line_head(rr.owner, rr).c_str(), strings.c_str());
    }
}

}  // namespace

void write_rr(const resourcerecord& rr, int ipdx, int znix, const export_streams& out) {
    if (ipdx >= static_cast<int>(rr.ipaddr.size())) return;
    switch (rr.type) {
    case rr_type::ns: write_server_set(rr, ipdx, znix, false, out); break;
    case rr_type::mx: write_server_set(rr, ipdx, znix, true, out); break;
    case rr_type::a: write_a_set(rr, ipdx, znix, out); break;
    case rr_type::ptr: write_ptr_set(rr, ipdx, out); break;
    case rr_type::cname: write_cname_set(rr, ipdx, out); break;
    case rr_type::txt: write_txt_set(rr, ipdx, out); break;
    case rr_type::aaaa: write_ipv6_addresses(rr, rr.owner, znix, out); break;
    case rr_type::data: write_data_set(rr, out); break;
    }
}

void write_rrset(const resourcerecord& rr, int znix, const export_streams& out) {
    // Later addresses first, the first address last: the lines that belong
    // to the whole set go with the call for address 0.
    if (rr.ipaddr.empty()) write_rr(rr, -1, znix, out);
    for (size_t i = rr.ipaddr.size(); i-- > 0;) write_rr(rr, static_cast<int>(i), znix, out);
}

void write_loccode(const loc_rec& loc, int lidx, const export_streams& out) {
    if (lidx < 0 || lidx >= max_values) return;
    if (out.tinydns)
        std::fprintf(out.tinydns, "%%%s:%s\n", tinydns_escape(loc.locname.view()).c_str(),
                     tinydns_escape(loc.member[lidx].view()).c_str());
    out.ldif.separator();
}
