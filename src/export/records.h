// The records that carry DNS data from the directory readers to the writers.
#pragma once

#include <string>

#include "text/names.h"
#include "text/text_field.h"

/// A zone: SOA data and the zone name being exported.
struct zone_record {
    text<name_width> domainname;
    text<name_width> zonemaster;
    text<16> class_;  // always "IN"
    text<name_width> adminmailbox;
    text<12> serial;
    text<12> refresh;
    text<12> retry;
    text<12> expire;
    text<12> minimum;
    text<12> ttl;
    text<20> timestamp;  // at most 16 are ever stored
    text<2> location;
};

constexpr int max_values = 256;  // values taken of a multi-valued attribute

/// One record set entry, filled by the record set reader.
struct resourcerecord {
    text<64> cn;
    text<name_width> dnsdomainname;
    text<16> class_;
    text<16> type;
    text<32> ipaddr[max_values];
    text<32> cipaddr;
    text<name_width> cname;
    bool cname_relative = false;  // cname was completed with the zone name
    text<12> ttl;
    text<20> timestamp;
    text<12> preference;
    text<2> location;
    std::string dn;  // the entry's DN, for warnings only
};

/// One location code entry.
struct loc_rec {
    text<2> locname;
    text<15> member[max_values];
};
