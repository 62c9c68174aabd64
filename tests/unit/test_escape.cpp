// Escaping of directory values for tinydns, zone files, named.conf and LDIF.
#include <gtest/gtest.h>

#include <string>

#include "text/escape.h"
#include "text/names.h"

namespace {

// Strings rather than char pointers, so that a row can hold a NUL: std::string("n\0l", 3) keeps
// all three bytes, where the bare literal would end after "n".
struct conversion {
    std::string in;
    std::string out;
};

// Each escape is a backslash and three octal digits: ':' is 0x3a, so \072. A raw colon would end
// the field, and a raw newline the line.
TEST(TinydnsEscape, OctalForFieldSeparatorsBackslashAndControlBytes) {
    const conversion cases[] = {
        {"web.example.org", "web.example.org"},
        {"a:b", "a\\072b"},
        {"a\\b", "a\\134b"},
        {"line\nnext", "line\\012next"},
        {std::string("n\0l", 3), "n\\000l"},
        {"\x1f\x7f", "\\037\\177"},
        {" ;\"$()'", " ;\"$()'"},        // nothing tinydns-data reads specially
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes above 0x7f pass as they are
        {"", ""},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(tinydns_escape(c.in), c.out) << c.in;
}

// The three digits are decimal here: a newline is \010, but \012 in tinydns_escape, so neither
// function can stand in for the other. Dots pass unescaped and go on separating labels.
TEST(ZonefileName, DecimalForWhatWouldBreakAZoneFileToken) {
    const conversion cases[] = {
        {"web.example.org", "web.example.org"}, {"a b", "a\\032b"},
        {"a\tb\nc", "a\\009b\\010c"},           {"x;y(z)\"q\\", "x\\059y\\040z\\041\\034q\\092"},
        {"$INCLUDE", "\\036INCLUDE"},           {"a$b", "a$b"},  // only a leading '$' starts a directive
        {"caf\xc3\xa9", "caf\\195\\169"},       {std::string("\0\x7f", 2), "\\000\\127"},
        {"*.example.org", "*.example.org"},     {"a:b@c", "a:b@c"},
    };
    for (const auto& c : cases) EXPECT_EQ(zonefile_name(c.in), c.out) << c.in;
}

// The quotes already protect spaces, semicolons, parentheses and '$'. Only a quote or backslash
// takes a plain backslash; control bytes and those above 0x7f become \DDD in decimal. An empty
// value still gives a token, the bare pair of quotes.
TEST(ZonefileText, QuotedStringOfTheSameBytes) {
    const conversion cases[] = {
        {"hello.example.org", "\"hello.example.org\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"semi; (paren) $x", "\"semi; (paren) $x\""},
        {"nl\nend", "\"nl\\010end\""},
        {std::string("\0\xff", 2), "\"\\000\\255\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(zonefile_text(c.in), c.out) << c.in;
}

// The name has to serve both as a quoted string and as part of a file name, so a slash is refused
// while a space or semicolon passes. Unlike zonefile_name_usable, this refuses the empty name.
TEST(BindZoneNameUsable, RefusesWhatBreaksNamedConfOrAPath) {
    const struct {
        std::string name;
        bool usable;
    } cases[] = {
        {"example.org", true},
        {"2.0.192.in-addr.arpa", true},
        {"a b;{c}.example", true},  // fine inside named.conf's quotes
        {std::string(63, 'a') + ".org", true},
        {std::string(64, 'a') + ".org", false},
        {"", false},
        {"@", false},
        {".", false},
        {".example.org", false},
        {"example.org.", false},
        {"a..b", false},
        {"a/b.example", false},
        {"..", false},
        {"a\"b", false},
        {"a\\b", false},
        {"a\nb", false},
        {"a\x7f", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bind_zone_name_usable(c.name), c.usable) << c.name;
}

// One to 64 bytes, with both sides of the upper limit tested. The row with a NUL needs the check
// to cover the string's whole length, not stop at "a".
TEST(DnssecPolicyNameUsable, WordsOfLettersDigitsHyphensUnderscores) {
    const struct {
        std::string name;
        bool usable;
    } cases[] = {
        {"default", true},
        {"a-b_C9", true},
        {"-", true},
        {std::string(64, 'p'), true},
        {std::string(65, 'p'), false},
        {"", false},
        {"a b", false},
        {"a\"b", false},
        {"a\\b", false},
        {"a;b", false},
        {"a.b", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(dnssec_policy_name_usable(c.name), c.usable) << c.name;
}

// Only the division into labels counts, since zonefile_name escapes awkward bytes. The root is the
// empty string; "." is refused, as is any name with a dot at its end.
TEST(ZonefileNameUsable, LabelsOfOneTo63Bytes) {
    const struct {
        std::string name;
        bool usable;
    } cases[] = {
        {"", true},  // the root
        {"web.example.org", true},
        {"we b;x.example.org", true},  // escaped when written
        {std::string(63, 'a') + ".org", true},
        {std::string(64, 'a'), false},
        {"a..b", false},
        {".a", false},
        {"a.", false},
        {".", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zonefile_name_usable(c.name), c.usable) << c.name;
}

TEST(ZonefileHostnameUsable, NamedCheckNamesRules) {
    const struct {
        std::string name;
        // True lets '*' stand as the whole first label; in a later label it is refused even then.
        bool owner;
        bool usable;
    } cases[] = {
        {"web.example.org", false, true},
        {"1a.example.org", false, true},
        {"a-b.example.org", false, true},
        {"", false, true},
        {"-a.example.org", false, false},
        {"a-.example.org", false, false},
        {"x_y.example.org", false, false},
        {"w b.example.org", false, false},
        {"caf\xc3\xa9.example.org", false, false},
        {"*.example.org", true, true},
        {"*", true, true},
        {"*.example.org", false, false},
        {"a.*.example.org", true, false},
        {"a..b", false, false},
    };
    // The message includes the owner flag because "*.example.org" occurs with both values.
    for (const auto& c : cases)
        EXPECT_EQ(zonefile_hostname_usable(c.name, c.owner), c.usable) << c.name << " owner " << c.owner;
}

// Escapes are decoded before the first label is judged: \126 is '~' and passes, \032 is a space
// and fails. An escaped dot does not end that label. An underscore is accepted there but not in
// the labels after it.
TEST(ZonefileMailboxUsable, PrintableFirstLabelThenHostName) {
    const struct {
        std::string name;
        bool usable;
    } cases[] = {
        {"hostmaster.example.org", true},
        {"first_last+dns.example.org", true},
        {"a\\.b.example.org", true},
        {"a\\126.example.org", true},
        {"a b.example.org", false},
        {"a\\032b.example.org", false},
        {"a\\187\\187_b.x", false},
        {"caf\xc3\xa9.example.org", false},
        {"hostmaster.x_y.example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zonefile_mailbox_usable(c.name), c.usable) << c.name;
}

// A space, colon or '<' is refused at the start, though "a:b<c" passes; NUL, CR and LF are refused
// anywhere.
TEST(LdifSafe, Rfc2849SafeStringWithoutTrailingSpace) {
    const struct {
        std::string value;
        bool safe;
    } cases[] = {
        {"cn=web,dc=example,dc=org", true},
        {"", true},
        {"a b", true},
        {"a:b<c", true},
        {" lead", false},
        {":lead", false},
        {"<lead", false},
        {"trail ", false},
        {"a\nb", false},
        {"a\rb", false},
        {std::string("a\0b", 3), false},
        {"caf\xc3\xa9", false},
        {"tab\tinside", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ldif_safe(c.value.data(), c.value.size()), c.safe) << "'" << c.value << "'";
}

// The rows cover each remainder modulo three: one byte left over gives "==", two give "=", none no
// padding. In the last row 00 ff 0a splits into the six-bit values 0, 15, 60 and 10, hence "AP8K".
TEST(Base64, Rfc4648Vectors) {
    const conversion cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\n", 3), "AP8K"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out) << c.in;
}

}  // namespace
