// The record model's helpers: name completion, words, addresses, numbers.
#include <gtest/gtest.h>

#include <string>

#include "text/names.h"
#include "text/scan.h"

namespace {

struct expand_case {
    const char* origin;
    std::string source;
    int result;
    std::string name;  // compared only when result is 1
};

TEST(ExpandDomainname, CompletesRelativeNamesAndKeepsAbsoluteOnes) {
    const std::string fifty(50, 'a');
    const std::string dotted64 = std::string(63, 'b') + ".";
    const expand_case cases[] = {
        {"example.org", "mail", 1, "mail.example.org"},
        {"example.org", "mail.example.org.", 1, "mail.example.org"},
        {"example.org", "mail.example.net.", 1, "mail.example.net"},
        {".example.org", "mail", 1, "mail.example.org"},
        {"example.org", ".", 1, ""},
        {"example.org", "a b", 1, "a b.example.org"},
        {"example.org", "MiXeD", 1, "MiXeD.example.org"},
        // 64 characters ending in '.' fit; 65 never do, dot or not.
        {"example.org", dotted64, 1, std::string(63, 'b')},
        {"example.org", std::string(64, 'c') + ".", 0, ""},
        {"example.org", std::string(65, 'c'), 0, ""},
        // 50 + '.' + 13 = 64 fits; one more character in the zone name does not.
        {"exampleab.org", fifty, 1, fifty + ".exampleab.org"},
        {"exampleabc.org", fifty, 0, ""},
        {"", "mail", 0, ""},
        {"", "mail.example.org.", 1, "mail.example.org"},
    };
    for (const auto& c : cases) {
        text<64> target;
        target.assign("untouched");
        int r = complete_name(target, c.source.data(), c.source.size(), c.origin) ? 1 : 0;
        EXPECT_EQ(r, c.result) << "source '" << c.source << "' in zone '" << c.origin << "'";
        if (r == 1) {
            EXPECT_EQ(std::string(target.view()), c.name) << c.source;
        }
    }
}

TEST(ExpandDomainname, KeepsNulBytesAndReadsOnlySlen) {
    const char source[] = {'a', '\0', 'b', 'X'};
    text<64> target;
    ASSERT_TRUE(complete_name(target, source, 3, "example.org"));
    EXPECT_EQ(target.view(), std::string_view("a\0b.example.org", 15));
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
    for (const auto& c : cases)
        EXPECT_EQ(std::string(first_word(c.value.data(), c.value.size(), c.width)), c.word)
            << "value '" << c.value << "' width " << c.width;
}

TEST(ReadAddress, ReadsLikeScanfAndRefusesOutOfRangeNumbers) {
    struct {
        std::string value;
        const char* stored;  // nullptr: unreadable
    } cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"192.000.002.001", "192.0.2.1"},
        {"+1.2.3.4", "1.2.3.4"},
        {"192.0.2.1/24", "192.0.2.1"},
        {" 192. 0.\t2. 1", "192.0.2.1"},
        {"-0.0.0.0", "0.0.0.0"},
        {"0.0.0.255", "0.0.0.255"},
        {"00000000000000000192.0.2.1", "192.0.2.1"},
        {"300.1.2.3", nullptr},
        {"1.2.3.256", nullptr},
        {"-1.2.3.4", nullptr},
        {"99999999999999999999.1.2.3", nullptr},
        {"192.0.2", nullptr},
        {"192.0.2.", nullptr},
        {"192 .0.2.1", nullptr},  // the dot must follow the number directly
        {"a.b.c.d", nullptr},
        {"", nullptr},
        {std::string("192.0\0.2.1", 10), nullptr},
    };
    for (const auto& c : cases) {
        text<32> out;
        out.assign("stale");
        bool ok = read_address(out, c.value.data(), c.value.size());
        EXPECT_EQ(ok, c.stored != nullptr) << "value '" << c.value << "'";
        EXPECT_EQ(std::string(out.view()), c.stored ? c.stored : "") << "value '" << c.value << "'";
    }
}

TEST(ScanUnsigned, ReadsALeadingDecimalNumber) {
    struct {
        std::string value;
        bool ok;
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
        unsigned long n = 12345;
        EXPECT_EQ(scan_unsigned(c.value.data(), c.value.size(), n), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(n, c.number) << c.value;
        }
    }
}

}  // namespace
