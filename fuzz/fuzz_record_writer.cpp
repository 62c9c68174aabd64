// Fuzz target: the record writer (write_rr) fed arbitrary record sets.
//
// Input: a flags byte (bit 0: tinydns data file open, bit 1: zone file open,
// bits 2-3: the zone name index, bit 4: write the zone's Z line first), a
// class selector, a type selector, an address count selector, then
// length-prefixed raw values: the zone name, DNSdomainname, DNScname,
// DNScipaddr, DNSttl, DNStimestamp, DNSpreference, DNSlocation, DNSclass,
// DNStype, the entry's DN, one per address, and (with bit 4) the zone
// entry's DNSzonemaster, DNSadminmailbox, DNSserial, DNSrefresh, DNSretry,
// DNSexpire, DNSminimum, DNSttl, DNStimestamp and DNSlocation.
//
// The raw values become record fields the way the record set reader makes
// them (first words at the reader's widths, names through
// complete_name, addresses through read_address), so every record set
// that the directory can produce is reachable, and the writer is called
// once per address from the last down to the first, or once with -1, as the
// reader calls it. Both outputs go to memory streams and are then checked:
// - the Z line (when written) is one line of its kind with ten separators,
//   and is left out exactly when one of its names has a label over 63 bytes;
// - every tinydns line is of a kind this type writes, with exactly that
//   kind's number of ':' separators, no raw control byte in a name or text
//   field, no name label over 63 bytes (tinydns-data refuses the whole file
//   for one), and an address field that is empty or an address;
// - every zone-file line is one record: owner, tab, "IN TYPE", tab, data,
//   each name one token (see line_check.h);
// - no line is empty and each output ends in a newline, so no newline that
//   the format did not ask for slipped in;
// - for CNAME, PTR and TXT, both outputs publish exactly the record's names
//   and text once their escapes are decoded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "export/records.h"
#include "export/streams.h"
#include "export/writers.h"
#include "text/names.h"
#include "text/scan.h"
#include "fuzz_support.h"
#include "line_check.h"

namespace {

// The zone being written and the streams written to.
zone_record zone;
export_streams out;

const char* const types[] = {"NS", "MX", "A", "PTR", "CNAME", "TXT"};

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

/// A name field as the reader fills it: empty when the value is missing,
/// else through complete_name (emptied when that fails).
bool assign_name(text<64>& field, const std::string& raw) {
    field.clear();
    if (raw.empty()) return false;
    if (!complete_name(field, raw.data(), raw.size(), zone.domainname.view())) {
        field.clear();
        return false;
    }
    return true;
}

std::string with_case(const char* name, uint8_t selector) {
    std::string s(name);
    for (size_t i = 0; i < s.size(); ++i) {
        const bool lower = (selector & 0x10) ? (i % 2 == 0) : (selector & 0x08) != 0;
        if (lower && s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
    }
    return s;
}

/// The type index the writer selects (case ignored), or -1.
int type_index(const resourcerecord& rr) {
    for (int i = 0; i < 6; ++i)
        if (rr.type.size() == std::char_traits<char>::length(types[i]) &&
            strncasecmp(rr.type.c_str(), types[i], rr.type.size()) == 0)
            return i;
    return -1;
}

void check(const resourcerecord& rr, int addresses, bool tiny_open, const std::string& tiny,
           const std::string& zonefile) {
    const bool in_class = rr.class_.size() == 2 && strncasecmp(rr.class_.c_str(), "IN", 2) == 0;
    const int t = type_index(rr);
    if (!in_class || t < 0) {
        fuzz::require(tiny.empty() && zonefile.empty(),
                      "lines written for a class other than IN or an unknown type",
                      tiny + zonefile);
        return;
    }
    static const char* const kinds[] = {"&=+", "@=+", "=+", "^", "C", "'"};
    static const char* const zone_types[] = {"NS A", "MX A", "A", "PTR", "CNAME", "TXT"};

    std::vector<std::vector<std::string_view>> tiny_fields;
    for (std::string_view line : fuzz::split_lines(tiny, "tinydns output that does not end in a newline"))
        tiny_fields.push_back(fuzz::check_tinydns_line(line, kinds[t]));

    std::vector<std::pair<std::string_view, std::string_view>> zone_records;
    for (std::string_view line :
         fuzz::split_lines(zonefile, "zone-file output that does not end in a newline")) {
        std::string_view owner, data;
        fuzz::check_zone_line(line, zone_types[t], &owner, &data);
        zone_records.emplace_back(owner, data);
    }

    // CNAME, PTR and TXT write one line per call to each file (PTR only at
    // its first address); the names and the text must come out unchanged.
    const std::string_view name = types[t];
    if (name != "CNAME" && name != "PTR" && name != "TXT") return;
    const int calls = addresses == 0 ? 1 : addresses;  // as the reader calls the writer
    const size_t expected = name == "PTR" ? 1 : static_cast<size_t>(calls);
    // A tinydns line whose names hold a label over 63 bytes is left out on
    // purpose (tinydns-data would refuse the whole file). A PTR line's owner
    // is the reverse name of a readable first address, else the record's.
    int quad[4];
    const bool ptr_owner_reverse =
        name == "PTR" && addresses > 0 && parse_address(rr.ipaddr[0].c_str(), rr.ipaddr[0].size(), quad);
    const bool tiny_usable = (name == "TXT" || tinydns_name_usable(rr.cname.view())) &&
                             (ptr_owner_reverse || tinydns_name_usable(rr.dnsdomainname.view()));
    if (tiny_open)
        fuzz::require(tiny_fields.size() == (tiny_usable ? expected : 0u),
                      tiny_usable ? "a record line missing or doubled in tinydns"
                                  : "a tinydns line written with a label that tinydns-data refuses",
                      tiny);
    fuzz::require(zone_records.size() <= expected, "a record line doubled in the zone file", zonefile);
    for (const auto& fields : tiny_fields) {
        if (name != "PTR")
            fuzz::require(fuzz::tinydns_decode(fields[0]) == rr.dnsdomainname.view(),
                          "the tinydns owner is not the record's owner", tiny);
        fuzz::require(fuzz::tinydns_decode(fields[1]) == rr.cname.view(),
                      name == "TXT" ? "the tinydns text is not the record's text"
                                    : "the tinydns target is not the record's target",
                      tiny);
    }
    for (const auto& record : zone_records) {
        if (name != "PTR")
            fuzz::require(fuzz::zone_name_decode(record.first) == rr.dnsdomainname.view(),
                          "the zone-file owner is not the record's owner", zonefile);
        const std::string data = name == "TXT" ? fuzz::zone_text_decode(record.second)
                                               : fuzz::zone_name_decode(record.second);
        fuzz::require(data == rr.cname.view(),
                      name == "TXT" ? "the zone-file text is not the record's text"
                                    : "the zone-file target is not the record's target",
                      zonefile);
    }
    if (!tiny_fields.empty() && !zone_records.empty())
        fuzz::require(fuzz::tinydns_decode(tiny_fields[0][0]) ==
                          fuzz::zone_name_decode(zone_records[0].first),
                      "tinydns and the zone file publish different owners", tiny + zonefile);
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

    zone.domainname.assign(first_word(zone_raw.data(), zone_raw.size(), 64));

    static resourcerecord rr;  // large: 256 addresses
    rr.cn.clear();
    if (owner_raw.empty()) rr.dnsdomainname = zone.domainname;
    else assign_name(rr.dnsdomainname, owner_raw);
    rr.cname_relative = assign_name(rr.cname, cname_raw) && cname_raw.back() != '.';
    rr.cipaddr.clear();
    if (!cipaddr_raw.empty()) read_address(rr.cipaddr, cipaddr_raw.data(), cipaddr_raw.size());
    assign_word(rr.ttl, ttl_raw, 12);
    assign_word(rr.timestamp, timestamp_raw, 16);
    assign_word(rr.preference, preference_raw, 12);
    assign_word(rr.location, location_raw, 2);
    switch (class_selector % 5) {
    case 3: rr.class_.assign("CH"); break;
    case 4: assign_word(rr.class_, class_raw, 16); break;
    default: rr.class_.assign(with_case("IN", class_selector)); break;
    }
    switch (type_selector % 8) {
    case 6: rr.type.assign("AAAA"); break;
    case 7: assign_word(rr.type, type_raw, 16); break;
    default: rr.type.assign(with_case(types[type_selector % 8], type_selector)); break;
    }
    rr.dn = dn_raw;

    const int addresses = count_selector == 0xff ? max_values : count_selector % 6;
    for (int i = 0; i < addresses; ++i) {
        std::string raw = in.text();
        if (raw.empty() && in.done()) raw = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        read_address(rr.ipaddr[i], raw.data(), raw.size());
    }

    if (flags & 0x10) {
        // The zone entry's own fields, as the zone reader takes them.
        assign_word(zone.zonemaster, in.text(), 64);
        assign_word(zone.adminmailbox, in.text(), 64);
        assign_word(zone.serial, in.text(), 12);
        assign_word(zone.refresh, in.text(), 12);
        assign_word(zone.retry, in.text(), 12);
        assign_word(zone.expire, in.text(), 12);
        assign_word(zone.minimum, in.text(), 12);
        assign_word(zone.ttl, in.text(), 12);
        assign_word(zone.timestamp, in.text(), 16);
        assign_word(zone.location, in.text(), 2);
        zone.class_.assign("IN");
        // Only the tinydns side: the zone file header is no record line, and
        // named-checkzone judges it in the end-to-end tests.
        memory_stream header;
        header.open();
        out.tinydns = header.file;
        out.zone_file = nullptr;
        out.zone_list = nullptr;
        write_zone(zone, out);
        out.tinydns = nullptr;
        const std::string z = header.close();
        const auto lines = fuzz::split_lines(z, "a Z line that does not end in a newline");
        // The Z line is left out only when tinydns-data would refuse it.
        const bool usable = tinydns_name_usable(zone.domainname.view()) &&
                            tinydns_name_usable(zone.zonemaster.view()) &&
                            tinydns_name_usable(zone.adminmailbox.view());
        fuzz::require(lines.size() == (usable ? 1u : 0u),
                      usable ? "the zone header is not one tinydns line"
                             : "a Z line written with a label that tinydns-data refuses",
                      z);
        if (usable) fuzz::check_tinydns_line(lines[0], "Z");
    }

    memory_stream tiny, named;
    if (flags & 1) tiny.open();
    if (flags & 2) named.open();
    out.tinydns = tiny.file;
    out.zone_file = named.file;
    const int znix = (flags >> 2) & 3;
    if (addresses == 0) {
        write_rr(rr, -1, znix, out);
    } else {
        for (int ipdx = addresses - 1; ipdx >= 0; --ipdx) write_rr(rr, ipdx, znix, out);
    }
    const std::string tiny_text = tiny.close();
    const std::string zone_text = named.close();
    check(rr, addresses, (flags & 1) != 0, tiny_text, zone_text);
    out.tinydns = nullptr;
    out.zone_file = nullptr;
    return 0;
}
