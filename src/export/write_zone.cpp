#include <cstdio>
#include <string>

#include "export/writers.h"
#include "io/published.h"
#include "text/escape.h"

// The zone comes judged (judge_zone): its names and numbers are ones that
// both servers read alike.

namespace {

// A server or mailbox name written with exactly one final dot when it was
// stored with at most one; the empty name becomes the root.
void write_soa_name(FILE* zone_file, const text<name_field>& name) {
    bool absolute = !name.empty() && name.view().back() == '.';
    std::fprintf(zone_file, absolute ? "%s " : "%s. ", zonefile_name(name.view()).c_str());
}

template <size_t N>
std::string tiny(const text<N>& field) {
    return tinydns_escape(field.view());
}

void write_tinydns_soa(FILE* tinydns, const zone_record& zone) {
    std::fprintf(tinydns, "Z%s:%s:%s:%s:%s:%s:%s:%s:%s:%s:%s\n", tiny(zone.domainname).c_str(),
                 tiny(zone.zonemaster).c_str(), tiny(zone.adminmailbox).c_str(), tiny(zone.serial).c_str(),
                 tiny(zone.refresh).c_str(), tiny(zone.retry).c_str(), tiny(zone.expire).c_str(),
                 tiny(zone.minimum).c_str(), tiny(zone.ttl).c_str(), tiny(zone.timestamp).c_str(),
                 tiny(zone.location).c_str());
}

// The signing lines of a stanza whose statements are indented by `indent`.
void write_policy_lines(FILE* zone_list, std::string_view policy, const char* indent) {
    if (policy.empty()) return;
    std::fprintf(zone_list, "%sdnssec-policy \"%.*s\";\n", indent, static_cast<int>(policy.size()), policy.data());
    // named signs a zone file that another program writes only into a
    // copy of its own, and refuses a policy without it (or dynamic
    // updates). An unsigned zone keeps loading its file at an
    // unchanged serial, which an inline-signed one refuses.
    if (policy != "none") std::fprintf(zone_list, "%sinline-signing yes;\n", indent);
}

// The zone reader opens the zone file only for names that named.conf can
// hold as they are, so the name needs no quoting here; a policy name is a
// word (judge_dnssec_policy).
void write_stanza(FILE* zone_list, const zone_record& zone) {
    std::fprintf(zone_list, "zone \"%s\" %s {\n\ttype master;\n\tfile \"%s.db\";\n", zone.domainname.c_str(),
                 zone.class_.c_str(), zone.domainname.c_str());
    write_policy_lines(zone_list, zone.dnssec_policy.view(), "\t");
    std::fputs("};\n", zone_list);
}

// An SOA number for the zone file: as given, or what tinydns-data takes
// for the empty field. The name escape keeps a number that holds ';', '('
// or ')' one token, should an unjudged one ever come here.
std::string soa_number(const text<number_field>& value, int which) {
    return value.empty() ? tinydns_soa_defaults[which] : zonefile_name(value.view());
}

void write_zonefile_header(FILE* zone_file, const zone_record& zone) {
    std::fputs(zone_file_header_line, zone_file);
    if (!zone.ttl.empty())
        std::fprintf(zone_file, "$TTL %s\n", zonefile_name(zone.ttl.view()).c_str());
    else
        std::fputs("$TTL 3600\n", zone_file);
    std::fprintf(zone_file, "%s. IN SOA ", zonefile_name(zone.domainname.view()).c_str());
    write_soa_name(zone_file, zone.zonemaster);
    write_soa_name(zone_file, zone.adminmailbox);
    std::fprintf(zone_file,
                 "(\n\t%s\t; Serial\n\t%s\t; Refresh\n\t%s\t; Retry\n\t%s\t; Expire\n\t%s )\t; "
                 "Minimum\n",
                 zonefile_name(zone.serial.view()).c_str(), soa_number(zone.refresh, 0).c_str(), soa_number(zone.retry, 1).c_str(),
                 soa_number(zone.expire, 2).c_str(), soa_number(zone.minimum, 3).c_str());
}

}  // namespace

void write_view_head(FILE* zone_list, const bind_view& view) {
    std::fprintf(zone_list, "view \"%s\" {\n\tmatch-clients {", view.name.c_str());
    for (const std::string& element : view.match_clients) std::fprintf(zone_list, " %s;", element.c_str());
    std::fputs(" };\n", zone_list);
}

// The view's name is a location code of letters, digits, '-' and '_'
// (view_name_usable), the zone's one that named.conf holds as it is.
void write_view_zone(FILE* zone_list, const bind_view& view, std::string_view zone_name, std::string_view policy) {
    const int length = static_cast<int>(zone_name.size());
    std::fprintf(zone_list, "\tzone \"%.*s\" IN {\n\t\ttype master;\n\t\tfile \"%s/%.*s.db\";\n", length,
                 zone_name.data(), view.name.c_str(), length, zone_name.data());
    write_policy_lines(zone_list, policy, "\t\t");
    std::fputs("\t};\n", zone_list);
}

void write_view_end(FILE* zone_list) { std::fputs("};\n", zone_list); }

void write_zone(const zone_record& zone, const export_streams& out) {
    if (out.tinydns) write_tinydns_soa(out.tinydns, zone);
    if (out.zone_list && out.zone_file) write_stanza(out.zone_list, zone);
    if (out.zone_file) write_zonefile_header(out.zone_file, zone);
    out.ldif.separator();
}
