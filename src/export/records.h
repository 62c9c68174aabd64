// The records that carry DNS data from the directory readers to the writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/ipv6.h"
#include "text/names.h"
#include "text/rdata.h"
#include "text/text_field.h"

/// Room for a name read as a word: one byte more than a usable name, so that
/// a longer value is seen to be over the limit rather than cut to fit.
constexpr size_t name_field = max_name_length + 1;

/// Room for a number read as a word, likewise: a word of this length or
/// more is no usable number.
constexpr size_t number_field = 40;

/// A zone: SOA data and the zone name being exported, as its entry gives
/// them (first words). judge_zone decides whether both outputs get it.
struct zone_record {
    text<name_field> domainname;
    text<name_field> zonemaster;
    text<16> class_;  // always "IN"
    text<name_field> adminmailbox;
    text<number_field> serial;
    text<number_field> refresh;
    text<number_field> retry;
    text<number_field> expire;
    text<number_field> minimum;
    text<number_field> ttl;  // seconds once judged (a unit form converted)
    text<number_field> timestamp;  // at most 16 hex digits once judged
    text<number_field> location;   // at most 2 characters once judged
    // The signing policy that the zone's named.zones stanza names (set by
    // judge_dnssec_policy); empty: no signing lines.
    text<max_policy_name_length> dnssec_policy;

    /// Calls `f` with every field above, in order (a field added is added
    /// here too: a zone entry read ahead is kept as these fields).
    template <typename F>
    void for_each_field(F&& f) {
        f(domainname), f(zonemaster), f(class_), f(adminmailbox), f(serial), f(refresh), f(retry), f(expire);
        f(minimum), f(ttl), f(timestamp), f(location), f(dnssec_policy);
    }
};

constexpr int max_values = 256;  // values taken of a multi-valued attribute

/// The longest TXT text taken: well inside the 65535 bytes of a record's
/// data with its length bytes, and of a TCP answer that holds it. A longer
/// value is refused before it is copied.
constexpr size_t max_text_length = 16384;

/// One record set entry's values as the directory gives them. Words are
/// first words. Each value is held up to a bound (see bounded_value) that
/// no usable value reaches, so a value of megabytes is not copied.
struct rrset_values {
    std::string dn;
    bool has_domainname = false;
    std::string domainname;
    std::string class_ = "IN";
    std::string type;
    bool has_cname = false;
    std::string cname;
    size_t cname_size = 0;  // the whole value's size
    std::vector<std::string> ipaddr;  // at most max_values
    bool has_cipaddr = false;
    std::string cipaddr;
    std::string ttl;
    std::string timestamp;
    std::string preference;
    std::string location;
    std::vector<std::string> rdata;  // DNSrdata, at most max_values
};

/// The bounds of rrset_values: a word or an address, a name, a DNScname.
constexpr size_t word_bound = 64;
constexpr size_t name_bound = max_name_length + 2;
constexpr size_t cname_bound = max_text_length + 2;

/// `value` when it is at most `bound` bytes long, else its first `bound`
/// bytes and "...", which no reader of a value accepts.
inline std::string bounded_value(std::string_view value, size_t bound) {
    if (value.size() <= bound) return std::string(value);
    return std::string(value.substr(0, bound)) + "...";
}

/// The record types both outputs write: `data` is any type whose records
/// DNSrdata gives (SRV, CAA, HTTPS, DS, TXT given so, TYPE<n>, ...; see
/// rdata_type_number).
enum class rr_type { ns, mx, a, ptr, cname, txt, aaaa, data };

/// One record set as both outputs publish it: every value read once, by
/// judge_rrset, and only values both servers read alike.
struct resourcerecord {
    rr_type type = rr_type::a;
    std::string owner;   // absolute, without its final dot; empty: the root
    std::string target;  // NS, MX, CNAME, PTR: absolute name as owner; TXT: the text
    bool target_relative = false;     // the target was completed with the zone name
    std::vector<std::string> ipaddr;  // dotted quads ("%d.%d.%d.%d"), at most max_values
    std::string cipaddr;              // a dotted quad, or empty
    std::vector<ipv6_address> ip6addr;  // AAAA: the owner's; NS, MX: the target's
    bool has_cip6addr = false;          // DNScipaddr was an IPv6 address:
    ipv6_address cip6addr{};            // one more, with its reverse pointer
    uint16_t data_type = 0;             // data: the type number
    std::vector<parsed_rdata> rdata;    // data: one per record, its names completed
    std::string ttl;                  // decimal seconds, or empty: each server's default
    bool ttl_from_zone = false;       // ttl is the zone's DNSttl, which the zone file's $TTL gives
    std::string preference;           // MX: digits, 0 to 65535
    std::string timestamp;            // tinydns only: at most 16 hex digits, lower case
    std::string location;             // tinydns only: at most 2 characters
    std::string dn;                   // the entry's DN, for warnings only
};

/// The name of the set's type as a zone file writes it: NS, MX, A, PTR,
/// CNAME, TXT, AAAA, the name of a type DNSrdata gives (SRV, HTTPS, ...,
/// also when the entry gives it by number) or TYPE<n>.
inline std::string type_name(const resourcerecord& rr) {
    static const char* const names[] = {"NS", "MX", "A", "PTR", "CNAME", "TXT", "AAAA"};
    if (rr.type != rr_type::data) return names[static_cast<int>(rr.type)];
    const std::string_view name = rdata_type_name(rr.data_type);
    return name.empty() ? "TYPE" + std::to_string(rr.data_type) : std::string(name);
}

/// The longest client prefix of a location code: a whole IPv4 address.
constexpr size_t max_prefix = 15;

/// One location code entry.
struct loc_rec {
    text<2> locname;
    text<max_prefix> member[max_values];
};
