// The record model's helpers: name completion, words, addresses, numbers.
#include <gtest/gtest.h>

#include <string>

#include "text/names.h"
#include "text/scan.h"

namespace {

// Checks the small readers that turn attribute text into names, words, addresses and numbers,
// mostly at the edges of what they accept. The tables hold the input, whether it is accepted and
// the expected result, and most results are compared just for accepted input. Values are kept as
// std::string where a NUL byte has to be part of the input. Completion and the DNS length limits
// are tested apart, since a name can be completed and still be too long to use.
struct expand_case {
    const char* origin;
    std::string source;
    int result;
    std::string name;  // compared only when result is 1
};

// A closing dot marks an absolute name and is dropped; other names get the origin appended,
// without doubling a dot the origin starts with. The lone dot is the root and becomes the empty
// name. An empty origin fails relative names but not absolute ones.
TEST(ExpandDomainname, CompletesRelativeNamesAndKeepsAbsoluteOnes) {
    const std::string label63(63, 'a');
    const expand_case cases[] = {
        {"example.org", "mail", 1, "mail.example.org"},
        {"example.org", "mail.example.org.", 1, "mail.example.org"},
        {"example.org", "mail.example.net.", 1, "mail.example.net"},
        {".example.org", "mail", 1, "mail.example.org"},
        {"example.org", ".", 1, ""},
        {"example.org", "a b", 1, "a b.example.org"},
        {"example.org", "MiXeD", 1, "MiXeD.example.org"},
        // Past the old 64-character field: completion no longer cuts.
        {"example.org", label63 + "." + label63, 1, label63 + "." + label63 + ".example.org"},
        // 254 characters with the dot are the longest source taken; the
        // result's length is dns_name_usable's to judge.
        {"example.org", std::string(253, 'c') + ".", 1, std::string(253, 'c')},
        {"example.org", std::string(254, 'c') + ".", 0, ""},
        {"example.org", std::string(255, 'c'), 0, ""},
        {"", "mail", 0, ""},
        {"", "mail.example.org.", 1, "mail.example.org"},
    };
    for (const auto& c : cases) {
        std::string target = "untouched";
        int r = complete_name(target, c.source, c.origin) ? 1 : 0;
        EXPECT_EQ(r, c.result) << "source '" << c.source << "' in zone '" << c.origin << "'";
        if (r == 1) {
            EXPECT_EQ(target, c.name) << c.source;
        }
    }
}

TEST(ExpandDomainname, KeepsNulBytes) {
    std::string target;
    // The view is given its length, 3, because a C string would end after the a. The result has 3
    // bytes plus the 12 of ".example.org", hence 15 below.
    ASSERT_TRUE(complete_name(target, std::string_view("a\0b", 3), "example.org"));
    EXPECT_EQ(target, std::string("a\0b.example.org", 15));
}

TEST(DnsName, LimitsOfTheDns) {
    const std::string label63(63, 'a'), label64(64, 'a');
    // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253
    const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // Names are judged in the form complete_name leaves them, so a closing dot makes a name
    // unusable. Adding a b to name253 makes its last label 62 long, still within 63, so that row
    // fails on the total of 254 alone.
    struct {
        std::string name;
        bool usable;
    } cases[] = {
        {"", true},  // the root
        {"example.org", true},
        {label63 + ".example.org", true},
        {label64 + ".example.org", false},
        {name253, true},
        {name253 + "b", false},
        {"a..b", false},
        {".example.org", false},
        {"example.org.", false},
        {"x_y.example.org", true},
    };
    for (const auto& c : cases) EXPECT_EQ(dns_name_usable(c.name), c.usable) << c.name.size() << " " << c.name;
}

TEST(FirstWord, SkipsCLocaleWhiteSpaceAndCutsAtWidth) {
    struct {
        std::string value;
        size_t width;
        std::string word;
    } cases[] = {
        {"3600", 12, "3600"},
        {" \t\n\v\f\r3600 seconds", 12, "3600"},
        {"10 backup", 12, "10"},
        {"abcdefghijklm", 12, "abcdefghijkl"},
        {"abc", 2, "ab"},
        {"   ", 12, ""},
        {"", 12, ""},
        {std::string("12\0ab", 5), 12, "12"},  // NUL ends the value, as for scanf
        {"a:b;c", 12, "a:b;c"},
    };
    // The size goes along with the pointer, yet the row with a NUL passes 5 bytes and still
    // expects the 2 before it.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(first_word(c.value.data(), c.value.size(), c.width)), c.word)
            << "value '" << c.value << "' width " << c.width;
}

// What both servers read as the same address, and what they would not.
TEST(ReadIpv4, FourDecimalNumbersAndNothingElse) {
    struct {
        std::string value;
        // The numbers are decimal even with leading zeros, so 002 is stored as 2, but a fourth
        // digit is refused, as in 0192. Blanks are dropped around the address, not inside it.
        const char* stored;  // nullptr: unusable
    } cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"192.000.002.001", "192.0.2.1"},
        {" 192.0.2.1 \t", "192.0.2.1"},
        {"0.0.0.255", "0.0.0.255"},
        {"198.51.100.3OO", nullptr},  // letters O
        {"192.0.2.5/24", nullptr},
        {"192.0.2.1 x", nullptr},
        {"+1.2.3.4", nullptr},
        {"-0.0.0.0", nullptr},
        {"192. 0.2.1", nullptr},
        {"0192.0.2.1", nullptr},
        {"300.1.2.3", nullptr},
        {"1.2.3.256", nullptr},
        {"192.0.2", nullptr},
        {"192.0.2.", nullptr},
        {"1.2.3.4.5", nullptr},
        {"", nullptr},
        {std::string("192.0.2.1\0", 10), nullptr},
    };
    for (const auto& c : cases) {
        // The marker has to survive a refusal: read_ipv4 writes its output on success alone.
        std::string out = "stale";
        bool ok = read_ipv4(c.value, out);
        EXPECT_EQ(ok, c.stored != nullptr) << "value '" << c.value << "'";
        EXPECT_EQ(out, c.stored ? c.stored : "stale") << "value '" << c.value << "'";
    }
}

TEST(ReadNumbers, SoaNumbersTtlsAndPreferences) {
    struct {
        std::string value;
        bool soa, ttl;
        // Units add up: 1w2d3h4m5s is 604800 + 172800 + 10800 + 240 + 5 = 788645. Once a unit is
        // used the last number needs one too, so 1h30 is refused. 3551w is 2147644800 seconds,
        // past the limit.
        uint32_t seconds;  // the TTL's, when it reads
        bool preference;
    } cases[] = {
        {"0", true, true, 0, true},
        {"300", true, true, 300, true},
        {"000001234567", true, true, 1234567, false},
        {"65535", true, true, 65535, true},
        {"65536", true, true, 65536, false},
        {"2147483647", true, true, 2147483647, false},
        {"2147483648", true, false, 0, false},
        {"4294967295", true, false, 0, false},
        {"4294967296", false, false, 0, false},
        {"2026-12-30", false, false, 0, false},
        {"1h", false, true, 3600, false},
        {"2H", false, true, 7200, false},
        {"1h30m", false, true, 5400, false},
        {"1w2d3h4m5s", false, true, 788645, false},
        {"1h30", false, false, 0, false},
        {"h", false, false, 0, false},
        {"3600s", false, true, 3600, false},
        {"3551w", false, false, 0, false},  // past 2147483647 seconds
        {"ten", false, false, 0, false},
        {"-1", false, false, 0, false},
        {"", false, false, 0, false},
    };
    for (const auto& c : cases) {
        // The same text goes through three readers with different limits: 4294967295 for SOA
        // numbers, 2147483647 for TTLs and 65535 for preferences.
        uint32_t n = 7;
        EXPECT_EQ(read_soa_number(c.value, n), c.soa) << c.value;
        uint32_t seconds = 7;
        EXPECT_EQ(read_ttl(c.value, seconds), c.ttl) << c.value;
        if (c.ttl) {
            EXPECT_EQ(seconds, c.seconds) << c.value;
        }
        EXPECT_EQ(read_preference(c.value), c.preference) << c.value;
    }
}

TEST(ScanUnsigned, ReadsALeadingDecimalNumber) {
    struct {
        std::string value;
        bool ok;
        // A minus sign wraps around, and a number too large stops at the maximum, so "-1" and the
        // row of nines both expect the highest unsigned long, whatever its width.
        unsigned long number;
    } cases[] = {
        {"2024010101", true, 2024010101UL},
        {"  42abc", true, 42},
        {"+7", true, 7},
        {"-1", true, static_cast<unsigned long>(-1)},
        {"99999999999999999999999", true, static_cast<unsigned long>(-1)},
        {"abc", false, 0},
        {"", false, 0},
        {" - 1", false, 0},
    };
    for (const auto& c : cases) {
        // The starting value differs from the expected numbers, so a result that was not stored is
        // noticed.
        unsigned long n = 12345;
        EXPECT_EQ(scan_unsigned(c.value.data(), c.value.size(), n), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(n, c.number) << c.value;
        }
    }
}

}  // namespace
