// IPv6 addresses and the record data given in presentation form.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>

#include <string>

#include "text/ipv6.h"
#include "text/rdata.h"

namespace {

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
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
        EXPECT_EQ(ok, inet_pton(AF_INET6, c.in, libc) == 1) << c.in;
        EXPECT_EQ(ok, c.canonical != nullptr) << c.in;
        if (!ok || !c.canonical) continue;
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

TEST(RdataType, NamesAndNumbers) {
    const struct {
        const char* word;
        unsigned number;
    } cases[] = {
        {"SRV", 33},     {"srv", 33},        {"CAA", 257},      {"TLSA", 52},     {"SSHFP", 44},
        {"TYPE65280", 65280}, {"type98", 98}, {"TYPE54", 54},     {"TYPE65535", 65535},
        {"TYPE1", 0},    {"TYPE99", 0},      {"TYPE28", 0},     {"TYPE33", 0},    {"TYPE257", 0},
        {"TYPE32768", 0}, {"TYPE262", 262},
        {"TYPE0", 0},    {"TYPE65536", 0},   {"TYPE01", 0},     {"TYPE", 0},      {"TYPEx", 0},
        {"TYPE2", 0},    {"TYPE5", 0},       {"TYPE6", 0},      {"TYPE12", 0},    {"TYPE15", 0},    {"TYPE200", 0},
        {"TYPE41", 0},   {"TYPE255", 0},     {"A", 0},          {"AAAA", 0},      {"NAPTR", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rdata_type_number(c.word), c.number) << c.word;
}

TEST(Rdata, UsableValuesOfEachType) {
    const struct {
        unsigned type;
        const char* value;
        const char* wire;  // hex, without the target
        const char* text;
        const char* target;  // SRV only
    } cases[] = {
        {33, "10 5 5060 sip", "000a000513c4", "10 5 5060", "sip"},
        {33, "  0 0 0 .  ", "000000000000", "0 0 0", "."},
        {33, "010 5 5060 sip.example.org.", "000a000513c4", "10 5 5060", "sip.example.org."},
        {257, "0 issue \"letsencrypt.org\"", "000569737375656c657473656e63727970742e6f7267",
         "0 issue \"letsencrypt.org\"", ""},
        {257, "0 issue ;", "000569737375653b", "0 issue \";\"", ""},
        {257, "0 issue \"\"", "00056973737565", "0 issue \"\"", ""},
        {257, "128 iodef \"mailto:a\\\"b\\059@example.org\"", "8005696f646566" "6d61696c746f3a6122623b406578616d706c652e6f7267",
         "128 iodef \"mailto:a\\\"b;@example.org\"", ""},
        {52, "3 1 1 0123456789abcdef0123456789ABCDEF 0123456789abcdef0123456789abcdef",
         "030101" "0123456789abcdef0123456789abcdef" "0123456789abcdef0123456789abcdef",
         "3 1 1 0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", ""},
        {52, "3 0 0 00 ff", "03000000ff", "3 0 0 00FF", ""},
        {44, "1 1 0123456789abcdef0123456789abcdef01234567", "0101" "0123456789abcdef0123456789abcdef01234567",
         "1 1 0123456789ABCDEF0123456789ABCDEF01234567", ""},
        {44, "4 0 abcd", "0400abcd", "4 0 ABCD", ""},
        {65280, "\\# 4 0a000001", "0a000001", "\\# 4 0A000001", ""},
        {65280, "\\# 4 0a 00 00 01", "0a000001", "\\# 4 0A000001", ""},
        {65280, "\\# 0", "", "\\# 0", ""},
    };
    for (const auto& c : cases) {
        parsed_rdata r;
        ASSERT_EQ(parse_rdata(static_cast<uint16_t>(c.type), c.value, r), "") << c.value;
        EXPECT_EQ(r.type, c.type) << c.value;
        EXPECT_EQ(hex(r.wire), c.wire) << c.value;
        EXPECT_EQ(r.text, c.text) << c.value;
        EXPECT_EQ(r.has_target, c.type == 33) << c.value;
        EXPECT_EQ(r.target, c.target) << c.value;
    }
}

TEST(Rdata, UnusableValuesSayWhy) {
    const struct {
        unsigned type;
        const char* value;
        const char* problem;
    } cases[] = {
        {33, "65536 5 5060 sip", "priority not a number from 0 to 65535"},
        {33, "10 5 port sip", "port not a number from 0 to 65535"},
        {33, "10 -5 5060 sip", "weight not a number from 0 to 65535"},
        {33, "10 5 5060", "not priority, weight, port and target"},
        {33, "10 5 5060 sip extra", "not priority, weight, port and target"},
        {257, "256 issue \"x\"", "flags not a number from 0 to 255"},
        {257, "0 is-sue \"x\"", "tag not letters and digits"},
        {257, "0 abcdefghijklmnop \"x\"", "tag longer than 15 characters"},
        {257, "0 issue \"x", "value without its closing quote"},
        {257, "0 issue \"x\" y", "text after the quoted value"},
        {257, "0 issue a b", "value with blanks or quotes outside a quoted string"},
        {257, "0 issue", "not flags, tag and value"},
        {52, "3 1 1 abcd", "data of 2 bytes where the digest type has 32"},
        {52, "3 1 2 abcd", "data of 2 bytes where the digest type has 64"},
        {52, "3 1 0 abc", "odd number of hex digits"},
        {52, "3 1 0 zz", "not hex data"},
        {52, "3 1 256 ab", "matching type not a number from 0 to 255"},
        {52, "3 1 1", "not usage, selector, matching type and data"},
        {44, "4 2 abcd", "data of 2 bytes where the digest type has 32"},
        {44, "4 1 abcd", "data of 2 bytes where the digest type has 20"},
        {44, "4", "not algorithm, fingerprint type and fingerprint"},
        {65280, "\\# 3 0a000001", "length 3 for 4 bytes"},
        {65280, "\\# 0 00", "length 0 for 1 bytes"},
        {65280, "0a000001", "not in the form \\# <length> <hex>"},
        {65280, "\\# 70000 00", "length not a number from 0 to 65535"},
        {65280, "\\# 2 0g00", "not hex data"},
    };
    for (const auto& c : cases) {
        parsed_rdata r;
        EXPECT_EQ(parse_rdata(static_cast<uint16_t>(c.type), c.value, r), c.problem) << c.type << " " << c.value;
    }
}

TEST(Rdata, NamesAndBytesForTinydns) {
    EXPECT_EQ(name_to_wire("sip.example.org"), std::string("\3sip\7example\3org\0", 17));
    EXPECT_EQ(name_to_wire(""), std::string("\0", 1));
    EXPECT_EQ(tinydns_bytes(std::string("a:\\\0\x7f\xff~", 7)), "a\\072\\134\\000\\177\\377~");
}

}  // namespace
