// IPv6 addresses and the record data given in presentation form.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <vector>

#include "text/ipv6.h"
#include "text/rdata.h"

namespace {

// Runs the IPv6 reader and printer, the record type lookup, the rdata parser and the tinydns
// escaper over tables of input and expected output. An accepted rdata value is checked in two
// forms, the wire bytes and the presentation text; a refused one is checked by its message, and an
// empty message means success. Wire bytes can be zero or unprintable, so they are turned into
// lower-case hex before they are compared and shown in a failure.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up positive. As a signed char 0xc4 would be -60 and
    // the shift would index before the table; here it picks digits[12] and digits[4], giving "c4".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

TEST(Ipv6, ParsesTheTextFormsAndPrintsTheCanonicalOne) {
    const struct {
        const char* in;
        const char* canonical;  // null: not an address
    } cases[] = {
        {"2001:db8::1", "2001:db8::1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
        {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},  // the longer run
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // the first of equal runs
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // one zero group stays
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"fe80::1:2", "fe80::1:2"},
        // Not addresses.
        {"", nullptr},
        {":", nullptr},
        {":::", nullptr},
        {"1:::2", nullptr},
        {"1::2::3", nullptr},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1:2:3:4:5:6:7", nullptr},
        {"12345::1", nullptr},
        {"2001:db8::g", nullptr},
        {":1:2:3:4:5:6:7", nullptr},
        {"1:2:3:4:5:6:7:", nullptr},
        {"192.0.2.1", nullptr},
        {"::192.0.2.256", nullptr},
        {"::192.0.02.1", nullptr},
        {"::1.2.3.4:5", nullptr},
        {"2001:db8::1 ", nullptr},
        {"2001:db8::1/64", nullptr},
        {"fe80::1%eth0", nullptr},
    };
    for (const auto& c : cases) {
        ipv6_address a{};
        const bool ok = parse_ipv6(c.in, a);
        // The C library's parser is the oracle for what is an address.
        unsigned char libc[16];
        // inet_pton returns 1 for a valid address and 0 for text it cannot read, so the result is
        // compared with 1. The next check asks the table the same question, so a wrong row shows
        // up as well.
        EXPECT_EQ(ok, inet_pton(AF_INET6, c.in, libc) == 1) << c.in;
        EXPECT_EQ(ok, c.canonical != nullptr) << c.in;
        // A refused row stops here: libc is filled in on success, and a null canonical has no text
        // to compare with. Testing both covers a parser that accepts what the table refuses.
        if (!ok || !c.canonical) continue;
        // The length is given because an address such as ::1 begins with zero bytes, which would
        // end a C string at once.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(libc), 16), std::string(reinterpret_cast<char*>(a.data()), 16))
            << c.in;
        EXPECT_EQ(format_ipv6(a), c.canonical) << c.in;
    }
}

TEST(Ipv6, PointerNameHas32NibblesLastFirst) {
    ipv6_address a{};
    ASSERT_TRUE(parse_ipv6("2001:db8::1", a));
    EXPECT_EQ(ip6_arpa_name(a), "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
}

// Here 0 means that the type cannot be given this way, whether the word is unknown, malformed or a
// known type kept out. Letter case does not matter, as srv and type98 show. The TYPE form takes
// decimal numbers up to 65535 without leading zeros, and it is no way around a refused name: A and
// TYPE1 both give 0.
TEST(RdataType, NamesAndNumbers) {
    const struct {
        const char* word;
        unsigned number;
    } cases[] = {
        {"SRV", 33},     {"srv", 33},        {"CAA", 257},      {"TLSA", 52},     {"SSHFP", 44},
        {"HTTPS", 65},   {"svcb", 64},       {"NAPTR", 35},     {"DNAME", 39},    {"DS", 43},
        {"LOC", 29},     {"HINFO", 13},      {"RP", 17},        {"URI", 256},     {"SPF", 99},
        {"EUI48", 108},  {"EUI64", 109},     {"OPENPGPKEY", 61}, {"SMIMEA", 53},  {"CERT", 37},
        {"TXT", 16},     {"TYPE16", 16},     {"TYPE65", 65},    {"TYPE33", 33},   {"TYPE257", 257},
        {"TYPE65280", 65280}, {"type98", 98}, {"TYPE54", 54},    {"TYPE65535", 65535}, {"TYPE262", 262},
        // Known to named, not written: own attributes, SOA, obsolete,
        // signatures, and what ldns cannot read.
        {"TYPE1", 0},    {"TYPE28", 0},      {"TYPE2", 0},      {"TYPE5", 0},     {"TYPE6", 0},
        {"TYPE12", 0},   {"TYPE15", 0},      {"TYPE3", 0},      {"MD", 0},        {"RRSIG", 0},
        {"TYPE46", 0},   {"NSEC", 0},        {"ZONEMD", 0},     {"WKS", 0},       {"TYPE32768", 0},
        {"AMTRELAY", 0}, {"TYPE260", 0},
        {"TYPE0", 0},    {"TYPE65536", 0},   {"TYPE01", 0},     {"TYPE", 0},      {"TYPEx", 0},
        {"TYPE200", 0},  {"TYPE41", 0},      {"TYPE255", 0},    {"A", 0},         {"AAAA", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rdata_type_number(c.word), c.number) << c.word;
    EXPECT_EQ(rdata_type_name(65), "HTTPS");
    // A type without a mnemonic gives an empty name although TYPE65280 is an accepted word above,
    // so an empty name does not mean that the type is refused.
    EXPECT_EQ(rdata_type_name(65280), "");
}

// What ldns makes of each value: the wire form (hex, names included) and
// the presentation form a zone file gets, in zone example.org.
TEST(Rdata, UsableValuesOfEachType) {
    // Adjacent literals in the wire column are joined by the compiler. For "10 5 5060 sip" the
    // numbers are 000a, 0005 and 13c4, then come the labels 03 sip, 07 example, 03 org and the
    // closing 00. CAA has a length byte before its tag but none before its value, so an empty
    // value ends the data right after the tag.
    const struct {
        unsigned type;
        const char* value;
        // In the LOC row the latitude 8b3cf018 is 2^31 plus 188543000 thousandths of a second,
        // from 52 * 3600 + 22 * 60 + 23 = 188543. The altitude 009895b8 is 9999800 centimetres,
        // which is -2 m counted from a base 100000 m below zero.
        const char* wire;
        // Need not repeat the input. HTTPS parameters come back in key order, so alpn (key 1)
        // precedes port (key 3) even when given after it; hex data is joined and in lower case;
        // CERT type 1 comes back as PKIX; and SRV data given as \# 7 000a0005000500 comes back as
        // fields.
        const char* text;
    } cases[] = {
        {33, "10 5 5060 sip", "000a000513c4" "03736970076578616d706c65036f726700", "10 5 5060 sip.example.org."},
        {33, "  0 0 0 .  ", "000000000000" "00", "0 0 0 ."},
        {33, "010 5 5060 SIP.Example.com.", "000a000513c4" "03534950074578616d706c6503636f6d00",
         "10 5 5060 SIP.Example.com."},
        {33, "1 1 1 @", "000100010001" "076578616d706c65036f726700", "1 1 1 example.org."},
        {257, "0 issue \"letsencrypt.org\"", "000569737375656c657473656e63727970742e6f7267",
         "0 issue \"letsencrypt.org\""},
        {257, "0 issue letsencrypt.org", "000569737375656c657473656e63727970742e6f7267",
         "0 issue \"letsencrypt.org\""},
        {257, "0 issue \";\"", "000569737375653b", "0 issue \";\""},
        {257, "0 issue \"\"", "00056973737565", "0 issue \"\""},
        {257, "0 issue \"a\\009\\010\\127\\255 b\"", "000569737375656109" "0a7fff2062",
         "0 issue \"a\\009\\010\\127\\255 b\""},
        {16, "\"a\\009b\\\\\" c", "046109625c" "0163", "\"a\\009b\\\\\" \"c\""},
        {257, "128 iodef \"mailto:a\\\"b\\059@example.org\"", "8005696f646566" "6d61696c746f3a6122623b406578616d706c652e6f7267",
         "128 iodef \"mailto:a\\\"b;@example.org\""},
        {52, "3 1 1 0123456789abcdef0123456789ABCDEF 0123456789abcdef0123456789abcdef",
         "030101" "0123456789abcdef0123456789abcdef" "0123456789abcdef0123456789abcdef",
         "3 1 1 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
        {52, "3 0 0 00 FF", "03000000ff", "3 0 0 00ff"},
        {44, "1 1 0123456789abcdef0123456789abcdef01234567", "0101" "0123456789abcdef0123456789abcdef01234567",
         "1 1 0123456789abcdef0123456789abcdef01234567"},
        {44, "4 0 ABCD", "0400abcd", "4 0 abcd"},
        {65280, "\\# 4 0A000001", "0a000001", "\\# 4 0a000001"},
        {65280, "\\# 4 0a 00 00 01", "0a000001", "\\# 4 0a000001"},
        {65280, "\\# 0", "", "\\# 0"},
        // Known types by number: read by the type's rules, written by name.
        {33, "\\# 7 000a0005000500", "000a0005000500", "10 5 5 ."},
        {16, "\\# 4 03616263", "03616263", "\"abc\""},
        {65, "1 . alpn=h2,h3 ipv4hint=192.0.2.1", "0001" "00" "000100060268320268330004" "0004c0000201",
         "1 . alpn=h2,h3 ipv4hint=192.0.2.1"},
        {65, "1 . port=8443 alpn=\"h2\"", "0001" "00" "0001000302683200030002" "20fb", "1 . alpn=h2 port=8443"},
        {64, "0 svc", "0000" "03737663076578616d706c65036f726700", "0 svc.example.org."},
        {35, "100 10 \"u\" \"E2U+sip\" \"!^.*$!sip:info@example.com!\" .",
         "0064000a0175074532552b736970" "1b215e2e2a24217369703a696e666f406578616d706c652e636f6d21" "00",
         "100 10 \"u\" \"E2U+sip\" \"!^.*$!sip:info@example.com!\" ."},
        {39, "other.example.", "056f74686572076578616d706c6500", "other.example."},
        {43, "12345 8 2 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         "30390802" "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         "12345 8 2 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
        {29, "52 22 23.000 N 4 53 32.000 E -2.00m 0.00m 10000m 10m", "000016138b3cf018810cbce0009895b8",
         "52 22 23.000 N 04 53 32.000 E -2m 0.00m 10000m 10m"},
        {13, "\"PC\" Linux", "025043054c696e7578", "\"PC\" \"Linux\""},
        {17, "hostmaster info", "0a686f73746d6173746572076578616d706c65036f726700" "04696e666f076578616d706c65036f726700",
         "hostmaster.example.org. info.example.org."},
        // A quote in a name is escaped: named would read a quoted string.
        {17, "x. t\\\"q.example.", "017800" "037422710765" "78616d706c6500", "x. t\\034q.example."},
        {39, "a\\034b.example.", "03612262076578616d706c6500", "a\\034b.example."},
        {256, "10 1 \"https://example.com/\"", "000a0001" "68747470733a2f2f6578616d706c652e636f6d2f",
         "10 1 \"https://example.com/\""},
        {99, "\"v=spf1 -all\"", "0b763d73706631202d616c6c", "\"v=spf1 -all\""},
        {16, "\"v=DKIM1; k=rsa\" \"p=AB\"", "0e763d444b494d313b206b3d727361" "04703d4142", "\"v=DKIM1; k=rsa\" \"p=AB\""},
        {108, "00-00-5e-00-53-2a", "00005e00532a", "00-00-5e-00-53-2a"},
        {109, "00-00-5e-ef-10-00-00-2a", "00005eef1000002a", "00-00-5e-ef-10-00-00-2a"},
        {61, "AQID", "010203", "AQID"},
        {37, "1 0 0 AQID", "0001000000010203", "PKIX 0 0 AQID"},
    };
    for (const auto& c : cases) {
        parsed_rdata r;
        // The returned string is the problem found, empty for a usable value. A refusal ends the
        // test, because the checks below need a parsed result.
        ASSERT_EQ(parse_rdata(static_cast<uint16_t>(c.type), c.value, "example.org", r), "") << c.value;
        EXPECT_EQ(r.type, c.type) << c.value;
        EXPECT_EQ(hex(r.wire), c.wire) << c.value;
        EXPECT_EQ(r.text, c.text) << c.value;
    }
}

// The names a value hands on for checking are completed with the zone and listed without a closing
// dot. Escapes stay as they are, so a\032b keeps its decimal escape instead of turning into a
// space.
TEST(Rdata, NamesForCheckNames) {
    // One result serves the calls in turn, so parse_rdata has to clear what an earlier call left;
    // the check for empty host_names after the RP value relies on this.
    parsed_rdata r;
    ASSERT_EQ(parse_rdata(33, "1 1 1 sip", "example.org", r), "");
    EXPECT_EQ(r.host_names, std::vector<std::string>{"sip.example.org"});
    ASSERT_EQ(parse_rdata(33, "1 1 1 .", "example.org", r), "");
    // The root is listed as one empty name, which differs from an empty list: the value does have
    // a target.
    EXPECT_EQ(r.host_names, std::vector<std::string>{""});
    ASSERT_EQ(parse_rdata(65, "1 a\\032b", "example.org", r), "");
    EXPECT_EQ(r.host_names, std::vector<std::string>{"a\\032b.example.org"});
    ASSERT_EQ(parse_rdata(17, "a.b c", "example.org", r), "");
    // RP holds two names, and just the first, the mailbox, is listed; the text name c appears in
    // neither list.
    EXPECT_EQ(r.mailbox_names, std::vector<std::string>{"a.b.example.org"});
    EXPECT_TRUE(r.host_names.empty());
    // Without a zone name a relative name has nothing to complete it.
    EXPECT_EQ(parse_rdata(39, "target", "", r), "relative name without a zone name");
    EXPECT_EQ(parse_rdata(39, "target.", "", r), "");
}

// A value with more than one problem also fixes which one is reported: the DS data 012 has an odd
// digit and is too short for its digest type, and the message is about the odd digit.
TEST(Rdata, UnusableValuesSayWhy) {
    const struct {
        unsigned type;
        const char* value;
        // Texts that begin with "Syntax error" are ldns's own wording, so those rows depend on the
        // library too. The digest rows follow the type number: abcd is 2 bytes, while TLSA
        // matching type 1 needs 32 and type 2 needs 64. Type 0 has no fixed length and is accepted
        // with 2 bytes in the table of usable values.
        const char* problem;
    } cases[] = {
        {33, "65536 5 5060 sip", "priority not a number from 0 to 65535"},
        {33, "10 5 port sip", "port not a number from 0 to 65535"},
        {33, "10 -5 5060 sip", "weight not a number from 0 to 65535"},
        {33, "10 5 5060", "not priority, weight, port and target"},
        {33, "10 5 5060 sip extra", "not priority, weight, port and target"},
        {33, "10 5 5060 sip ; comment", "';' outside a quoted string"},
        {33, "10 5 5060 (sip)", "'(' outside a quoted string"},
        {33, "10 5 5060 a\nb", "not priority, weight, port and target"},
        {257, "256 issue \"x\"", "flags not a number from 0 to 255"},
        {257, "0 is-sue \"x\"", "tag not letters and digits"},
        {257, "0 abcdefghijklmnop \"x\"", "tag longer than 15 characters"},
        {257, "0 issue \"x", "value without its closing quote"},
        {257, "0 issue \"x\" y", "not flags, tag and value"},
        {257, "0 issue", "not flags, tag and value"},
        {257, "0 issue \"a\001\"", "a control character in the value"},
        {52, "3 1 1 abcd", "data of 2 bytes where the digest type has 32"},
        {52, "3 1 2 abcd", "data of 2 bytes where the digest type has 64"},
        {52, "3 1 0 abc", "odd number of hex digits"},
        {52, "3 1 0 zz", "not hex data"},
        {52, "3 1 256 ab", "matching type not a number from 0 to 255"},
        {52, "3 1 1", "not usage, selector, matching type and data"},
        {53, "3 1 1 abcd", "data of 2 bytes where the digest type has 32"},
        {44, "4 2 abcd", "data of 2 bytes where the digest type has 32"},
        {44, "4 1 abcd", "data of 2 bytes where the digest type has 20"},
        {65280, "\\# 3 0a000001", "length 3 for 4 bytes"},
        {65280, "\\# 0 00", "length 0 for 1 bytes"},
        {65280, "0a000001", "not in the form \\# <length> <hex>"},
        {65280, "\\# 70000 00", "length not a number from 0 to 65535"},
        {65280, "\\# 2 0g00", "not hex data"},
        {65280, "\\# x", "length not a number from 0 to 65535"},
        // Known types by number: bytes the type's rules refuse.
        {33, "\\# 8 000a000500050000", "bytes the type's fields do not read"},
        {33, "\\# 6 000a00050005", "data without all the type's fields"},
        {16, "\\# 0", "data without all the type's fields"},
        // The new types: field counts, ranges, hex, base64, names, and
        // named's own rules.
        {65, "65536 .", "priority not a number from 0 to 65535"},
        {65, "1 . port=70000", "port not a number from 0 to 65535"},
        {65, "1 . alpn=h2 alpn=h3", "key1 given twice"},
        {65, "1 . mandatory=alpn", "mandatory lists key1, which is not given"},
        {65, "1 . no-default-alpn", "no-default-alpn without alpn"},
        {65, "1 . port", "port without a port number"},
        {65, "1 . dohpath=x", "dohpath not a path with {?dns}"},
        {65, "1 . ipv4hint=1.2.3", "Syntax error, could not parse the RR's rdata"},
        {64, "1", "Syntax error, value expected"},
        {35, "100 10 \"S\" \"SIP+D2U\" \"bad[regex\" .", "regular expression without its three delimiters"},
        {35, "100 10 \"S\" \"SIP+D2U\" \"!a[!b!\" .", "regular expression that does not compile"},
        {35, "100 10 \"S\" \"SIP+D2U\" \"!(a)!\\\\2!\" .", "replacement with a group the expression does not have"},
        {35, "100 10 \"S\" \"SIP+D2U\" \"!a!b!x\" .", "regular expression flag other than i"},
        {35, "65536 10 \"S\" \"SIP+D2U\" \"\" .", "order not a number from 0 to 65535"},
        {35, "100 10 \"S\" \"SIP+D2U\" \"\"", "not order, preference, flags, services, regular expression and replacement"},
        {39, "a b", "Syntax error, superfluous text present"},
        {39, "", "no data"},
        {43, "12345 8 2 0123", "data of 2 bytes where the digest type has 32"},
        {43, "12345 8 2 012", "odd number of hex digits"},
        {43, "12345 256 2 00", "algorithm not a number from 0 to 255"},
        {43, "65536 8 3 00", "key tag not a number from 0 to 65535"},
        {59, "12345 8 1 0123", "data of 2 bytes where the digest type has 20"},
        {29, "91 0 0 N 0 0 0 E 0m", "latitude degrees not a number from 0 to 90"},
        {29, "52 61 0 N 4 E 0m", "latitude minutes not a number from 0 to 59"},
        {29, "90 1 N 4 E 0m", "latitude over 90 degrees"},
        {29, "52 N 181 E 0m", "longitude degrees not a number from 0 to 180"},
        {29, "52 N 4 X 0m", "longitude without E or W"},
        {29, "52 N 4 E 0m 100000000m", "size not a number of metres from 0 to 90000000"},
        {29, "52 N 4 E", "altitude not a number of metres from -100000 to 42849672.95"},
        {13, "\"PC\"", "not cpu and os"},
        {17, "a", "not mailbox and text name"},
        {256, "10 1", "not priority, weight and target"},
        {256, "10 1 noquote", "Syntax error, could not parse the RR's rdata"},
        {108, "00-00-5e-00-53", "Syntax error, could not parse the RR's rdata"},
        {61, "!!", "Syntax error, could not parse the RR's rdata"},
        {37, "65536 0 0 AQID", "type not a number from 0 to 65535"},
        {19, "\"31a\"", "address not digits"},
        {42, "1:192.168.32.0/33", "prefix 33 or address too long for family 1"},
        {62, "66 3 A FOO", "a type name not known"},
        {22, "0x470", "odd number of hex digits"},
        {45, "256 1 2 192.0.2.38 AQID", "not precedence, gateway type, algorithm, gateway and key"},
    };
    for (const auto& c : cases) {
        parsed_rdata r;
        // The type is shown beside the value because one text can stand under several types, as "3
        // 1 1 abcd" does under 52 and 53.
        EXPECT_EQ(parse_rdata(static_cast<uint16_t>(c.type), c.value, "example.org", r), c.problem)
            << c.type << " " << c.value;
    }
}

TEST(Rdata, BytesForTinydns) {
    // The length 7 keeps the NUL in the middle. A colon separates fields in tinydns-data lines and
    // a backslash starts an escape, so both are written as three octal digits: 58 is 072 and 92 is
    // 134. Zone file text escapes in decimal instead, so byte 127 is \177 here and \127 there.
    EXPECT_EQ(tinydns_bytes(std::string("a:\\\0\x7f\xff~", 7)), "a\\072\\134\\000\\177\\377~");
}

}  // namespace
