// The records that carry DNS data from the directory readers to the writers.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

/// A text of at most N bytes; longer assignments are cut. Bytes are kept
/// with their length, so a NUL read from the directory is held, not lost.
template <size_t N>
struct text {
    char buf[N + 1] = {};
    size_t len = 0;

    void assign(const char* s, size_t n) {
        len = n < N ? n : N;
        if (len) std::memcpy(buf, s, len);
        buf[len] = '\0';
    }
    void assign(std::string_view s) { assign(s.data(), s.size()); }
    void clear() { len = 0; buf[0] = '\0'; }
    bool empty() const { return len == 0; }
    size_t size() const { return len; }
    std::string_view view() const { return {buf, len}; }
    const char* c_str() const { return buf; }
    static constexpr size_t width = N;
};

/// The current zone: SOA data and the zone name being exported.
struct zone_record {
    text<64> domainname;
    text<64> zonemaster;
    text<16> class_;  // always "IN"
    text<64> adminmailbox;
    text<12> serial;
    text<12> refresh;
    text<12> retry;
    text<12> expire;
    text<12> minimum;
    text<12> ttl;
    text<20> timestamp;  // at most 16 are ever stored
    text<2> location;
};

extern zone_record zone;

constexpr int max_values = 256;  // values taken of a multi-valued attribute

/// One record set entry, filled by the record set reader.
struct resourcerecord {
    text<64> cn;
    text<64> dnsdomainname;
    text<16> class_;
    text<16> type;
    text<32> ipaddr[max_values];
    text<32> cipaddr;
    text<64> cname;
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

extern loc_rec locrec;
extern int locmembers;

/// Completes a name read from a record set entry: a name ending in '.' is
/// absolute (the dot is dropped), any other is relative and gets '.' and the
/// current zone's domainname appended (no dot when domainname starts with
/// one). Returns 1 and stores the name in `target`, or 0 when the source has
/// 65 characters or more, the zone name is empty for a relative name, or the
/// result would exceed 64 characters.
int expand_domainname(text<64>& target, const char* source, size_t slen);

/// The first word of a value: leading white space skipped, then the run of
/// non-white-space bytes, cut at `width`. Empty when there is none. A NUL
/// byte ends the value, as it ends the text that scanf reads.
std::string_view first_word(const char* value, size_t len, size_t width);

/// Reads the four numbers of "%d.%d.%d.%d" from a value as scanf would
/// (white space before each number skipped, a sign accepted, trailing text
/// ignored, a NUL ends the value). False when they do not read or one of
/// them lies outside 0..255.
bool parse_address(const char* value, size_t len, int (&quad)[4]);

/// Reads "%d.%d.%d.%d" from a value as scanf would (white space before each
/// number skipped, a sign accepted, trailing text ignored) and stores the
/// re-printed address in `out`. Numbers outside 0..255 make the address
/// unreadable. Returns false (and empties `out`) when it does not read.
bool read_address(text<32>& out, const char* value, size_t len);

/// Prints an address of four numbers from 0 to 255 as "%d.%d.%d.%d" into
/// `buf` and returns its length.
size_t format_address(const int (&quad)[4], char (&buf)[16]);

/// Parses a decimal "%u" from the start of a value (leading white space and
/// a sign allowed, as scanf does: a minus sign negates modulo 2^N, overflow
/// gives ULONG_MAX). Returns false when no number is read.
bool scan_unsigned(const char* value, size_t len, unsigned long& out);
