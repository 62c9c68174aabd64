// Fuzz target: the verdicts (judge_rrset, judge_zone) and the record
// writer (write_rrset) fed arbitrary record sets.
//
// Input: a flags byte (bit 0: tinydns data file open, bit 1: zone file open,
// bits 2-3: the zone name index, bit 4: write the zone's Z line first), a
// class selector, a type selector, an address count selector, then
// length-prefixed raw values: the zone name, DNSdomainname, DNScname,
// DNScipaddr, DNSttl, DNStimestamp, DNSpreference, DNSlocation, DNSclass,
// DNStype, the entry's DN, one per address, and (with bit 4) the zone
// entry's DNSzonemaster, DNSadminmailbox, DNSserial, DNSrefresh, DNSretry,
// DNSexpire, DNSminimum, DNSttl, DNStimestamp and DNSlocation, and (with
// bit 5) a selector of a type whose records DNSrdata gives, a count and
// that many DNSrdata values.
//
// The raw values become an entry's values the way the record set reader
// takes them (first words, bounded values; an empty DNSdomainname,
// DNScname or DNScipaddr is an absent one), so every record set that the
// directory can produce is reachable. A set that judge_rrset accepts is
// written, and both outputs are then checked:
// - the Z line (when judge_zone accepts the zone) is one line of its kind
//   with ten separators and names that tinydns-data and named read;
// - every tinydns line is of a kind this type writes, with exactly that
//   kind's number of ':' separators, no raw control byte in a name or text
//   field, no name over 253 bytes or label over 63 bytes, and an address
//   field that is empty or an address;
// - every zone-file line is one record: owner, tab, an optional TTL, "IN
//   TYPE", tab, data, each name one token (see line_check.h);
// - no line is empty and each output ends in a newline, so no newline that
//   the format did not ask for slipped in;
// - one verdict for both: with both outputs open, either both get lines or
//   neither; their owners are the same and so are their TTLs; for CNAME,
//   PTR and TXT both publish exactly the record's names and text once their
//   escapes are decoded; under the first zone name both publish the same
//   addresses, and NS and MX the same targets;
// - for a set whose data DNSrdata gives: one generic tinydns line of the
//   set's type and one zone-file line of its type's name per record, and
//   the zone file's data, read back by the record data engine, gives the
//   bytes of the tinydns line (both servers serve the same record);
// - with ZONARIUM_FUZZ_CONSUMERS set (the seed and regression replays of
//   make check), named-checkzone -k fail loads the zone file and
//   tinydns-data compiles the data lines of such a set.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <strings.h>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "export/records.h"
#include "export/streams.h"
#include "export/verdict.h"
#include "export/writers.h"
#include "text/ipv6.h"
#include "text/escape.h"
#include "text/names.h"
#include "text/rdata.h"
#include "text/scan.h"
#include "fuzz_support.h"
#include "line_check.h"

namespace {

// The zone being written and the streams written to.
zone_record zone;
export_streams out;

const char* const types[] = {"NS", "MX", "A", "PTR", "CNAME", "TXT"};

// Types whose records DNSrdata gives, by name and by number.
const char* const data_types[] = {"SRV",   "CAA",  "TLSA",  "SSHFP", "HTTPS",  "SVCB",   "NAPTR", "DNAME",
                                  "DS",    "LOC",  "TXT",   "HINFO", "RP",     "URI",    "SPF",   "EUI48",
                                  "EUI64", "CERT", "SMIMEA", "OPENPGPKEY", "APL", "CSYNC", "AFSDB", "TYPE65",
                                  "TYPE33", "TYPE16", "TYPE43", "TYPE65280", "TYPE29", "TYPE39"};

/// A memory stream and the text written to it.
struct memory_stream {
    char* buf = nullptr;
    size_t len = 0;
    FILE* file = nullptr;

    void open() {
        file = open_memstream(&buf, &len);
        if (file == nullptr) std::abort();
    }
    std::string close() {
        if (file == nullptr) return {};
        std::fclose(file);
        file = nullptr;
        std::string text(buf, len);
        std::free(buf);
        buf = nullptr;
        return text;
    }
};

template <size_t N>
void assign_word(text<N>& field, const std::string& raw, size_t width) {
    field.assign(first_word(raw.data(), raw.size(), width));
}

std::string word(const std::string& raw, size_t width = SIZE_MAX) {
    return bounded_value(first_word(raw.data(), raw.size(), width), word_bound);
}

std::string with_case(const char* name, uint8_t selector) {
    std::string s(name);
    for (size_t i = 0; i < s.size(); ++i) {
        const bool lower = (selector & 0x10) ? (i % 2 == 0) : (selector & 0x08) != 0;
        if (lower && s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
    }
    return s;
}

/// A name as both outputs mean it: lower case, without one final dot (a
/// tinydns target "." is the root, "com." the name com).
std::string canonical(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

void check_name(const std::string& name, const std::string& where) {
    fuzz::require(dns_name_usable(name), "a name written that the DNS cannot carry", where);
}

// Runs the program `argv` names (in /usr/bin or /usr/sbin) in `dir` with
// its output discarded; whether it exits 0.
bool run_in(const std::string& dir, const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(null, 1);
        dup2(null, 2);
        // tinydns-data lies in /usr/sbin, which a test's PATH may lack.
        for (const char* at : {"/usr/bin/", "/usr/sbin/"}) execv((at + argv[0]).c_str(), args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) std::abort();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// named-checkzone -k fail and tinydns-data on the lines of a data set, in
// a zone of `zone_name` (a plain name, else nothing is run).
void check_consumers(std::string_view zone_name, const std::string& tiny, const std::string& zonefile) {
    if (zone_name.empty() || !dns_name_usable(zone_name)) return;
    for (char c : zone_name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return;
    char dir[] = "/tmp/zonarium-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string d = dir, name(zone_name);
    if (FILE* f = std::fopen((d + "/zone").c_str(), "w")) {
        std::fprintf(f, "$TTL 3600\n%s. IN SOA ns.invalid. hostmaster.invalid. 1 3600 900 604800 3600\n"
                        "%s. IN NS ns.invalid.\n%s", name.c_str(), name.c_str(), zonefile.c_str());
        std::fclose(f);
    }
    if (FILE* f = std::fopen((d + "/data").c_str(), "w")) {
        std::fputs(tiny.c_str(), f);
        std::fclose(f);
    }
    const bool named_ok = run_in(d, {"named-checkzone", "-k", "fail", "-q", name, d + "/zone"});
    const bool tinydns_ok = run_in(d, {"tinydns-data"});
    for (const char* f : {"/zone", "/data", "/data.cdb", "/data.tmp"}) unlink((d + f).c_str());
    rmdir(dir);
    fuzz::require(named_ok, "named-checkzone -k fail refuses the zone file", zonefile);
    fuzz::require(tinydns_ok, "tinydns-data refuses the data lines", tiny);
}

// A set whose data DNSrdata gives: a generic line and a zone-file line per
// record, the same record in both.
void check_data(const resourcerecord& rr, bool tiny_open, bool zone_open, const std::string& tiny,
                const std::string& zonefile) {
    const std::string type = type_name(rr), number = std::to_string(rr.data_type);
    std::vector<std::string> tiny_wire, zone_wire;
    for (std::string_view line : fuzz::split_lines(tiny, "tinydns output that does not end in a newline")) {
        const auto f = fuzz::check_tinydns_line(line, ":");
        fuzz::require(fuzz::tinydns_decode(f[0]) == rr.owner, "a generic line of another owner", line);
        fuzz::require(f[1] == number, "a generic line of another type", line);
        fuzz::require(f[3] == rr.ttl, "a generic line with another TTL", line);
        tiny_wire.push_back(fuzz::tinydns_decode(f[2]));
    }
    for (std::string_view line : fuzz::split_lines(zonefile, "zone-file output that does not end in a newline")) {
        std::string_view owner, data;
        fuzz::check_zone_line(line, type, &owner, &data, true);
        fuzz::require(fuzz::zone_name_decode(owner) == rr.owner, "a zone-file line of another owner", line);
        // An APL set of no prefix has no data, as named writes and reads it.
        if (data.empty() && type == "APL") {
            zone_wire.emplace_back();
            continue;
        }
        // The data as named would read it, with every name absolute.
        parsed_rdata again;
        const std::string problem = parse_rdata(rr.data_type, data, "", again);
        fuzz::require(problem.empty(), "zone-file data that does not read again", std::string(line) + ": " + problem);
        zone_wire.push_back(again.wire);
    }
    if (tiny_open) fuzz::require(tiny_wire.size() == rr.rdata.size(), "not one generic line per record", tiny);
    if (zone_open) fuzz::require(zone_wire.size() == rr.rdata.size(), "not one zone-file line per record", zonefile);
    if (tiny_open && zone_open) {
        fuzz::require(tiny_wire == zone_wire, "the outputs publish different data", tiny + zonefile);
        if (std::getenv("ZONARIUM_FUZZ_CONSUMERS")) check_consumers(zone.domainname.view(), tiny, zonefile);
    }
}

void check(const resourcerecord& rr, int znix, bool tiny_open, bool zone_open, const std::string& tiny,
           const std::string& zonefile) {
    // NS and MX targets with IPv6 addresses get generic AAAA lines, and a
    // pointer for an IPv6 DNScipaddr.
    static const char* const kinds[] = {"&=+:^", "@=+:^", "=+", "^", "C", "':", ":^"};
    static const char* const zone_types[] = {"NS A AAAA", "MX A AAAA", "A", "PTR", "CNAME", "TXT", "AAAA"};
    if (rr.type == rr_type::data) return check_data(rr, tiny_open, zone_open, tiny, zonefile);
    const bool server = rr.type == rr_type::ns || rr.type == rr_type::mx;
    // Whose addresses the generic AAAA lines and the IPv6 pointers give.
    const bool ipv6_holder = server || rr.type == rr_type::aaaa;
    const int t = static_cast<int>(rr.type);

    // Owners, record data (names canonical) and TTLs as each output has them.
    std::multiset<std::string> tiny_records, zone_records;
    std::set<std::string> tiny_ttls, zone_ttls;
    std::string tiny_text, zone_text;
    for (std::string_view line : fuzz::split_lines(tiny, "tinydns output that does not end in a newline")) {
        const auto f = fuzz::check_tinydns_line(line, kinds[t]);
        const std::string owner = fuzz::tinydns_decode(f[0]);
        check_name(owner, tiny);
        std::string ttl;
        switch (line[0]) {
        case '&':
        case '@': {
            const std::string target = fuzz::tinydns_decode(f[2]);
            check_name(canonical(target), tiny);
            fuzz::require(target.find('.') != std::string::npos,
                          "a server target that tinydns-data would complete", tiny);
            tiny_records.insert(canonical(owner) + (line[0] == '@' ? " MX " + std::string(f[3]) + " " : " NS ") +
                                canonical(target));
            if (!f[1].empty()) tiny_records.insert(canonical(target) + " A " + std::string(f[1]));
            ttl = std::string(f[line[0] == '@' ? 4 : 3]);
            break;
        }
        case '=':
        case '+':
            tiny_records.insert(canonical(owner) + " A " + std::string(f[1]));
            ttl = std::string(f[2]);
            break;
        case '^':
            if (ipv6_holder) {
                // The reverse pointer of an IPv6 DNScipaddr, which only
                // tinydns gets (BIND from a PTR set of its own).
                fuzz::require(fuzz::tinydns_decode(f[1]) == (server ? rr.target : rr.owner),
                              "an IPv6 pointer to another name", tiny);
                ttl = std::string(f[2]);
                break;
            }
            [[fallthrough]];
        case 'C':
            check_name(fuzz::tinydns_decode(f[1]), tiny);
            tiny_records.insert(canonical(owner) + " " + fuzz::tinydns_decode(f[1]));
            tiny_text = fuzz::tinydns_decode(f[1]);
            ttl = std::string(f[2]);
            break;
        case '\'':
            tiny_records.insert(canonical(owner) + " TXT");
            tiny_text = fuzz::tinydns_decode(f[1]);
            ttl = std::string(f[2]);
            break;
        case ':':
            if (ipv6_holder) {
                const std::string bytes = fuzz::tinydns_decode(f[2]);
                fuzz::require(f[1] == "28" && bytes.size() == 16, "a generic line other than an AAAA of 16 bytes", tiny);
                ipv6_address a;
                std::copy(bytes.begin(), bytes.end(), a.begin());
                tiny_records.insert(canonical(owner) + " AAAA " + format_ipv6(a));
            } else {
                fuzz::require(f[1] == "16" && f[2] == "\\000", "a generic line other than the empty text", tiny);
                tiny_records.insert(canonical(owner) + " TXT");
                tiny_text = "";
            }
            ttl = std::string(f[3]);
            break;
        }
        tiny_ttls.insert(ttl);
    }
    for (std::string_view line : fuzz::split_lines(zonefile, "zone-file output that does not end in a newline")) {
        std::string_view owner, data;
        const std::string type = fuzz::check_zone_line(line, zone_types[t], &owner, &data);
        const std::string name = fuzz::zone_name_decode(owner);
        check_name(name, zonefile);
        const size_t tab = line.find('\t');
        const std::string_view after = line.substr(tab + 1);
        zone_ttls.insert(after.substr(0, 3) == "IN " ? "" : std::string(after.substr(0, after.find('\t'))));
        if (type == "A" || type == "AAAA") {
            zone_records.insert(canonical(name) + " " + type + " " + std::string(data));
        } else if (type == "NS" || type == "MX") {
            std::string_view target = data, pref;
            if (type == "MX") {
                pref = data.substr(0, data.find(' '));
                target = data.substr(data.find(' ') + 1);
            }
            check_name(fuzz::zone_name_decode(target), zonefile);
            zone_records.insert(canonical(name) + (type == "MX" ? " MX " + std::string(pref) + " " : " NS ") +
                                canonical(fuzz::zone_name_decode(target)));
        } else if (type == "TXT") {
            zone_records.insert(canonical(name) + " TXT");
            zone_text = fuzz::zone_text_decode(data);
        } else {
            check_name(fuzz::zone_name_decode(data), zonefile);
            zone_records.insert(canonical(name) + " " + fuzz::zone_name_decode(data));
            zone_text = fuzz::zone_name_decode(data);
        }
    }

    // One verdict: what one output publishes, the other does too.
    if (tiny_open && zone_open) {
        fuzz::require(tiny.empty() == zonefile.empty(), "one output got lines and the other none", tiny + zonefile);
        fuzz::require(tiny_ttls == zone_ttls, "the outputs give the records different TTLs", tiny + zonefile);
        std::set<std::string> tiny_set(tiny_records.begin(), tiny_records.end()),
            zone_set(zone_records.begin(), zone_records.end());
        // Under a later zone name tinydns leaves out the addresses of an
        // absolute target, which the first zone name publishes.
        if (znix == 0 || (rr.type != rr_type::ns && rr.type != rr_type::mx) || rr.target_relative)
            fuzz::require(tiny_set == zone_set, "the outputs publish different records", tiny + zonefile);
    }
    if (rr.type == rr_type::cname || rr.type == rr_type::ptr || rr.type == rr_type::txt) {
        if (tiny_open) {
            fuzz::require(tiny_records.size() == 1, "not one tinydns line for the set", tiny);
            fuzz::require(tiny_text == rr.target, "tinydns publishes another target or text", tiny);
        }
        if (zone_open) {
            fuzz::require(zone_records.size() == 1, "not one zone-file line for the set", zonefile);
            fuzz::require(zone_text == rr.target, "the zone file publishes another target or text", zonefile);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::open_report_channel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::input in(data, size);
    const uint8_t flags = in.byte();
    const uint8_t class_selector = in.byte();
    const uint8_t type_selector = in.byte();
    const uint8_t count_selector = in.byte();
    const std::string zone_raw = in.text();
    const std::string owner_raw = in.text();
    const std::string cname_raw = in.text();
    const std::string cipaddr_raw = in.text();
    const std::string ttl_raw = in.text();
    const std::string timestamp_raw = in.text();
    const std::string preference_raw = in.text();
    const std::string location_raw = in.text();
    const std::string class_raw = in.text();
    const std::string type_raw = in.text();
    const std::string dn_raw = in.text();

    assign_word(zone.domainname, zone_raw, name_field);

    static rrset_values v;
    v = rrset_values{};
    v.dn = dn_raw;
    v.has_domainname = !owner_raw.empty();
    v.domainname = bounded_value(owner_raw, name_bound);
    v.has_cname = !cname_raw.empty();
    v.cname = bounded_value(cname_raw, cname_bound);
    v.cname_size = cname_raw.size();
    v.has_cipaddr = !cipaddr_raw.empty();
    v.cipaddr = bounded_value(cipaddr_raw, word_bound);
    v.ttl = word(ttl_raw);
    v.timestamp = std::string(first_word(timestamp_raw.data(), timestamp_raw.size(), 16));
    v.preference = word(preference_raw);
    v.location = std::string(first_word(location_raw.data(), location_raw.size(), 2));
    switch (class_selector % 5) {
    case 3: v.class_ = "CH"; break;
    case 4: v.class_ = word(class_raw); break;
    default: v.class_ = with_case("IN", class_selector); break;
    }
    switch (type_selector % 8) {
    case 6: v.type = "AAAA"; break;
    case 7: v.type = word(type_raw); break;
    default: v.type = with_case(types[type_selector % 8], type_selector); break;
    }
    const int addresses = count_selector == 0xff ? max_values : count_selector % 6;
    for (int i = 0; i < addresses; ++i) {
        std::string raw = in.text();
        if (raw.empty() && in.done()) raw = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        v.ipaddr.push_back(bounded_value(raw, word_bound));
    }

    if (flags & 0x10) {
        // The zone entry's own fields, as the zone reader takes them.
        assign_word(zone.zonemaster, in.text(), name_field);
        assign_word(zone.adminmailbox, in.text(), name_field);
        assign_word(zone.serial, in.text(), number_field);
        assign_word(zone.refresh, in.text(), number_field);
        assign_word(zone.retry, in.text(), number_field);
        assign_word(zone.expire, in.text(), number_field);
        assign_word(zone.minimum, in.text(), number_field);
        assign_word(zone.ttl, in.text(), number_field);
        assign_word(zone.timestamp, in.text(), 16);
        assign_word(zone.location, in.text(), 2);
        zone.class_.assign("IN");
        if (judge_zone(zone, dn_raw)) {
            // Only the tinydns side: the zone file header is no record line,
            // and named-checkzone judges it in the end-to-end tests.
            memory_stream header;
            header.open();
            out.tinydns = header.file;
            out.zone_file = nullptr;
            out.zone_list = nullptr;
            write_zone(zone, out);
            out.tinydns = nullptr;
            const std::string z = header.close();
            const auto lines = fuzz::split_lines(z, "a Z line that does not end in a newline");
            fuzz::require(lines.size() == 1u, "the zone header is not one tinydns line", z);
            const auto f = fuzz::check_tinydns_line(lines[0], "Z");
            for (int i = 0; i < 3; ++i) check_name(canonical(fuzz::tinydns_decode(f[static_cast<size_t>(i)])), z);
        }
    }

    if (flags & 0x20) {
        const uint8_t selector = in.byte();
        const int count = in.byte() % 4 + 1;
        if (selector < sizeof data_types / sizeof *data_types) v.type = data_types[selector];
        for (int i = 0; i < count; ++i) v.rdata.push_back(bounded_value(in.text(), cname_bound));
    }

    static resourcerecord rr;
    static warning_log log;
    log.clear();
    if (!judge_rrset(v, zone.domainname.view(), rr, log)) return 0;
    fuzz::require(rr.ipaddr.size() <= static_cast<size_t>(max_values), "more addresses than values taken", dn_raw);

    memory_stream tiny, named;
    if (flags & 1) tiny.open();
    if (flags & 2) named.open();
    out.tinydns = tiny.file;
    out.zone_file = named.file;
    const int znix = (flags >> 2) & 3;
    write_rrset(rr, znix, out);
    const std::string tiny_text = tiny.close();
    const std::string zone_text = named.close();
    check(rr, znix, (flags & 1) != 0, (flags & 2) != 0, tiny_text, zone_text);
    out.tinydns = nullptr;
    out.zone_file = nullptr;
    return 0;
}
