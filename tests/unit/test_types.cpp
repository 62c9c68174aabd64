// IPv6 and the record types given by DNSrdata, judged and written: the
// lines of both outputs, the values left out, and what the real consumers
// make of the lines.
#include <gtest/gtest.h>

#include "memory_stream.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/records.h"
#include "export/streams.h"
#include "export/verdict.h"
#include "export/writers.h"

namespace {

// Carries sets of record values through judging and writing and compares the tinydns lines, the
// zone file lines and the warnings as whole texts. A row is a short description of a set;
// values_of turns it into the exporter's input, and write() judges it, writes it to two memory
// streams and collects what went to stderr. One table holds sets that are written, another holds
// values that have to be left out of both outputs. The last test gives the same lines to
// tinydns-data, tinydns-get and named-checkzone, which have to be installed at the paths it uses.
struct set_values {
    const char* type;
    // Null means that the attribute is absent, which is not the same as an empty string; the has_
    // flags in values_of carry the difference.
    const char* domainname = nullptr;
    std::vector<std::string> ipaddr = {};
    // An address that also gets a pointer line in the tinydns output, unlike those in ipaddr.
    const char* cipaddr = nullptr;
    std::vector<std::string> rdata = {};
    const char* cname = nullptr;
    // When empty, the tinydns field stays empty and the zone line has no TTL column.
    const char* ttl = "";
    const char* preference = "";
};

rrset_values values_of(const set_values& s) {
    rrset_values v;
    // Has to agree with the text in dn below, since the expected warnings are built from that.
    v.dn = "cn=set,dc=example,dc=org";
    v.type = s.type;
    v.has_domainname = s.domainname != nullptr;
    if (s.domainname) v.domainname = s.domainname;
    v.ipaddr = s.ipaddr;
    v.has_cipaddr = s.cipaddr != nullptr;
    if (s.cipaddr) v.cipaddr = s.cipaddr;
    v.rdata = s.rdata;
    v.has_cname = s.cname != nullptr;
    if (s.cname) {
        v.cname = s.cname;
        // The size is a field of its own and has to be set together with the string.
        v.cname_size = v.cname.size();
    }
    v.ttl = s.ttl;
    v.preference = s.preference;
    return v;
}

struct written {
    std::string tiny, zone, warnings;
};

// Judges and writes one set for zone name index `znix` of example.org.
written write(const set_values& s, int znix = 0) {
    memory_stream t, z;
    export_streams out;
    out.tinydns = t.get();
    out.zone_file = z.get();
    warning_log log;
    resourcerecord rr;
    // Warnings go to stderr, so capturing starts before the set is judged. googletest allows one
    // capture at a time, and the matching GetCapturedStderr below ends it before the next call of
    // write().
    testing::internal::CaptureStderr();
    // A set that is refused as a whole is not written, which leaves both texts empty.
    if (judge_rrset(values_of(s), "example.org", rr, log)) write_rrset(rr, znix, out);
    written w;
    w.warnings = testing::internal::GetCapturedStderr();
    w.tiny = t.text();
    w.zone = z.text();
    return w;
}

const char* const dn = " in cn=set,dc=example,dc=org, ";

// 2001:db8::1 and 2001:db8::2 in the escapes of a generic tinydns line.
const std::string db8_1 = " \\001\\015\\270\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\001";
// The address begins with the bytes 20 01 0d b8. Byte 0x20 is a space and is written as it is,
// which explains the blank in front; the others are octal, so 01, 0d and b8 become \001, \015 and
// \270.
const std::string db8_2 = " \\001\\015\\270\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\002";
const std::string nibbles_1 = "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa";

TEST(Types, LinesOfEachKind) {
    const struct {
        const char* what;
        set_values set;
        // The pointer line is written for index 0 alone. The two rows with the same cipaddr differ
        // just in this number, and the one with 1 lacks the line that starts with ^.
        int znix;
        // Types without a tinydns line of their own use the generic form, a colon, the name, the
        // type number and the escaped data. SRV port 5060 is 0x13c4, hence \023\304. In the SSHFP
        // row the bytes 3a and 5c are a colon and a backslash and have to be escaped as \072 and
        // \134, or they would be read as syntax.
        std::string tiny, zone;
    } cases[] = {
        {"AAAA, two forms",
         {"AAAA", "www", {"2001:0db8::1", " 2001:db8:0:0:0:0:0:2 "}, nullptr, {}, nullptr, "300"},
         0,
         ":www.example.org:28:" + db8_1 + ":300::\n:www.example.org:28:" + db8_2 + ":300::\n",
         "www.example.org.\t300\tIN AAAA\t2001:db8::1\nwww.example.org.\t300\tIN AAAA\t2001:db8::2\n"},
        {"AAAA with its pointer",
         {"AAAA", "www", {}, "2001:db8::1"},
         0,
         ":www.example.org:28:" + db8_1 + ":::\n^" + nibbles_1 + ":www.example.org:::\n",
         "www.example.org.\tIN AAAA\t2001:db8::1\n"},
        {"AAAA with its pointer, later zone name",
         {"AAAA", "www", {}, "2001:db8::1"},
         1,
         ":www.example.org:28:" + db8_1 + ":::\n",
         "www.example.org.\tIN AAAA\t2001:db8::1\n"},
        {"IPv4-mapped",
         {"AAAA", "m", {"::ffff:192.0.2.1"}},
         0,
         ":m.example.org:28:\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\377\\377\\300\\000\\002\\001:::\n",
         "m.example.org.\tIN AAAA\t::ffff:192.0.2.1\n"},
        {"MX with IPv4 and IPv6 glue",
         {"MX", nullptr, {"192.0.2.25", "2001:db8::1"}, nullptr, {}, "mail", "", "10"},
         0,
         "@example.org:192.0.2.25:mail.example.org:10:::\n:mail.example.org:28:" + db8_1 + ":::\n",
         "example.org.\tIN MX\t10 mail.example.org.\nmail.example.org.\tIN A\t192.0.2.25\n"
         "mail.example.org.\tIN AAAA\t2001:db8::1\n"},
        {"NS with IPv6 glue only",
         {"NS", nullptr, {"2001:db8::1"}, nullptr, {}, "ns1"},
         0,
         "&example.org::ns1.example.org:::\n:ns1.example.org:28:" + db8_1 + ":::\n",
         "example.org.\tIN NS\tns1.example.org.\nns1.example.org.\tIN AAAA\t2001:db8::1\n"},
        {"PTR named by an IPv6 address",
         {"PTR", nullptr, {"2001:db8::1"}, nullptr, {}, "www.example.org."},
         0,
         "^" + nibbles_1 + ":www.example.org:::\n",
         nibbles_1 + ".\tIN PTR\twww.example.org.\n"},
        {"SRV, relative and absolute targets and the root",
         {"SRV", "_sip._udp", {}, nullptr, {"10 5 5060 sip", "20 0 5060 sip.example.net.", "0 0 0 ."}},
         0,
         ":_sip._udp.example.org:33:\\000\\012\\000\\005\\023\\304\\003sip\\007example\\003org\\000:::\n"
         ":_sip._udp.example.org:33:\\000\\024\\000\\000\\023\\304\\003sip\\007example\\003net\\000:::\n"
         ":_sip._udp.example.org:33:\\000\\000\\000\\000\\000\\000\\000:::\n",
         "_sip._udp.example.org.\tIN SRV\t10 5 5060 sip.example.org.\n"
         "_sip._udp.example.org.\tIN SRV\t20 0 5060 sip.example.net.\n"
         "_sip._udp.example.org.\tIN SRV\t0 0 0 .\n"},
        {"CAA",
         {"CAA", nullptr, {}, nullptr, {"0 issue \"letsencrypt.org\""}},
         0,
         ":example.org:257:\\000\\005issueletsencrypt.org:::\n",
         "example.org.\tIN CAA\t0 issue \"letsencrypt.org\"\n"},
        {"TLSA",
         {"TLSA", "_443._tcp.www", {}, nullptr, {"3 0 0 0aff"}},
         0,
         ":_443._tcp.www.example.org:52:\\003\\000\\000\\012\\377:::\n",
         "_443._tcp.www.example.org.\tIN TLSA\t3 0 0 0aff\n"},
        {"SSHFP",
         {"SSHFP", "www", {}, nullptr, {"4 0 3a5c"}, nullptr, "60"},
         0,
         ":www.example.org:44:\\004\\000\\072\\134:60::\n",
         "www.example.org.\t60\tIN SSHFP\t4 0 3a5c\n"},
        {"a type by number",
         {"TYPE65280", "x", {}, nullptr, {"\\# 4 0a000001"}},
         0,
         ":x.example.org:65280:\\012\\000\\000\\001:::\n",
         "x.example.org.\tIN TYPE65280\t\\# 4 0a000001\n"},
    };
    for (const auto& c : cases) {
        written w = write(c.set, c.znix);
        EXPECT_EQ(w.tiny, c.tiny) << c.what;
        EXPECT_EQ(w.zone, c.zone) << c.what;
        EXPECT_EQ(w.warnings, "") << c.what;
    }
}

// A value that neither output can take leaves its record (or its set) out
// of both, with one warning naming the DN and the value.
TEST(Types, UnusableValuesLeftOutOfBoth) {
    const struct {
        set_values set;
        std::string warning;  // before " in DN, "
        // One bad value costs its own record, while a bad name, a refused type or a missing value
        // costs the whole record set.
        const char* left;
        // Empty by default, because the sets in this table have no usable value beside the bad
        // one.
        std::string tiny = "", zone = "";
    } cases[] = {
        {{"AAAA", "www", {"2001:db8::1::2"}}, "address 2001:db8::1::2 not usable", "record"},
        {{"AAAA", "www", {"192.0.2.1"}}, "address 192.0.2.1 not usable (an IPv4 address in an AAAA set)", "record"},
        {{"A", "www", {"2001:db8::1"}}, "address 2001:db8::1 not usable (an IPv6 address in an A set)", "record"},
        {{"AAAA", "www", {"::192.0.2.256"}}, "address ::192.0.2.256 not usable", "record"},
        {{"AAAA", "www"}, "no DNSipaddr", "record set"},
        {{"AAAA", "-x-", {"2001:db8::1"}}, "name -x-.example.org not a host name", "record set"},
        {{"SRV", "_sip._udp", {}, nullptr, {"10 5 70000 sip"}}, "DNSrdata 10 5 70000 sip: port not a number from 0 to 65535",
         "record"},
        {{"SRV", "_sip._udp", {}, nullptr, {"10 5 5060 _sip"}}, "DNSrdata 10 5 5060 _sip: name _sip.example.org not a host name",
         "record"},
        {{"SRV", "_sip._udp"}, "no DNSrdata", "record set"},
        {{"CAA", nullptr, {}, nullptr, {"256 issue \"x\""}}, "DNSrdata 256 issue \"x\": flags not a number from 0 to 255",
         "record"},
        {{"TLSA", "_443._tcp", {}, nullptr, {"3 1 1 abc"}}, "DNSrdata 3 1 1 abc: odd number of hex digits", "record"},
        {{"TYPE65280", "x", {}, nullptr, {"\\# 2 0a000001"}}, "DNSrdata \\# 2 0a000001: length 2 for 4 bytes", "record"},
        {{"TYPE1", "x", {}, nullptr, {"\\# 3 c00002"}},
         "type TYPE1 not written by number (give it by name, with its own attributes)", "record set"},
        {{"TYPE200", "x", {}, nullptr, {"\\# 0"}},
         "type TYPE200 not written (NS, MX, A, AAAA, PTR, CNAME, TXT, the types of DNSrdata and TYPE<n> are)", "record set"},
    };
    for (const auto& c : cases) {
        written w = write(c.set);
        EXPECT_EQ(w.tiny, c.tiny) << c.warning;
        EXPECT_EQ(w.zone, c.zone) << c.warning;
        // Comparing the whole text also proves that there is one warning and no second.
        EXPECT_EQ(w.warnings, "Warning - " + c.warning + dn + c.left + " left out\n") << c.warning;
    }
    // The usable values of a set stay; DNSrdata on a type of its own is
    // ignored, with a warning.
    written w = write({"SRV", "_s._tcp", {}, nullptr, {"1 2 3 a", "bad"}});
    // The good value is written although the one after it is refused.
    EXPECT_EQ(w.zone, "_s._tcp.example.org.\tIN SRV\t1 2 3 a.example.org.\n");
    EXPECT_EQ(w.warnings, std::string("Warning - DNSrdata bad: priority not a number from 0 to 65535") + dn +
                              "record left out\n");
    w = write({"A", "www", {"192.0.2.1"}, nullptr, {"10 5 5060 sip"}});
    EXPECT_EQ(w.zone, "www.example.org.\tIN A\t192.0.2.1\n");
    // The address record is written as usual; what the warning calls left out is the DNSrdata
    // alone.
    EXPECT_EQ(w.warnings, std::string("Warning - DNSrdata on a set of type A") + dn + "DNSrdata left out\n");
}

// Returns what the command prints on its standard output. Error output is included when the
// command redirects it, and the exit status is not returned, so a caller that needs it has the
// shell print it. If the command cannot be started the text is empty, which the callers' checks do
// not accept.
std::string run(const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text;
}

// tinydns-data compiles the generic lines, tinydns-get answers them as the
// zone file says, and named-checkzone loads the zone file.
TEST(Types, ConsumersReadTheLinesAlike) {
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string, and
    // afterwards it holds the directory's name.
    std::string pattern = (std::filesystem::temp_directory_path() / "zonarium-types-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    // tinydns answers only for a zone with a name server.
    std::string tiny = "Zexample.org:ns1.example.org:hostmaster.example.org:1:3600:900:604800:3600:::\n"
                       "&example.org::ns1.example.org.:::\n+ns1.example.org:192.0.2.1:::\n";
    std::string zone =
        "$TTL 3600\nexample.org. IN SOA ns1.example.org. hostmaster.example.org. ( 1 3600 900 604800 3600 )\n"
        "example.org.\tIN NS\tns1.example.org.\nns1.example.org.\tIN A\t192.0.2.1\n";
    for (const set_values& s : std::vector<set_values>{
             {"AAAA", "www", {"2001:db8::1"}, nullptr, {}, nullptr, "300"},
             {"SRV", "_sip._udp", {}, nullptr, {"10 5 5060 www"}},
             {"CAA", nullptr, {}, nullptr, {"0 issue \"letsencrypt.org\""}},
             {"SSHFP", "www", {}, nullptr, {"4 2 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}},
         }) {
        written w = write(s);
        // A warning would mean that a record is absent from both texts, and the comparison below
        // would then say nothing about it.
        ASSERT_EQ(w.warnings, "");
        tiny += w.tiny;
        zone += w.zone;
    }
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the programs read it.
    std::ofstream(dir / "data") << tiny;
    std::ofstream(dir / "example.org.db") << zone;
    // tinydns-data and tinydns-get find their files by fixed names in the current directory.
    const std::string cd = "cd '" + dir.string() + "' && ";
    // The expected text is the status alone, so a message from the compiler fails the check too.
    EXPECT_EQ(run(cd + "/usr/sbin/tinydns-data 2>&1; echo $?"), "0\n");
    // With -k fail a name that breaks the host name rules is an error instead of a warning.
    std::string checked = run("/usr/bin/named-checkzone -k fail example.org '" + (dir / "example.org.db").string() + "' 2>&1");
    EXPECT_NE(checked.find("OK"), std::string::npos) << checked;
    const struct {
        const char* type;
        const char* name;
        // The leading space of the AAAA data comes back as \040, so the blank in the data line did
        // reach the database as byte 0x20. The 86400 is the default tinydns-data uses for an empty
        // TTL field; the $TTL of 3600 belongs to the zone file. The AAAA set gives its own TTL,
        // 300.
        const char* answer;
    } asks[] = {
        // tinydns-get shows the data of these types as escaped bytes.
        {"28", "www.example.org",
         "answer: www.example.org 300 28 \\040\\001\\015\\270\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\001\n"},
        {"33", "_sip._udp.example.org",
         "answer: _sip._udp.example.org 86400 33 \\000\\012\\000\\005\\023\\304\\003www\\007example\\003org\\000\n"},
        {"257", "example.org", "answer: example.org 86400 257 \\000\\005issueletsencrypt.org\n"},
    };
    for (const auto& a : asks) {
        std::string got = run(cd + "/usr/bin/tinydns-get " + a.type + " " + a.name + " 2>&1");
        // The answer is searched for, since tinydns-get prints other lines around it.
        EXPECT_NE(got.find(a.answer), std::string::npos) << got;
    }
    // With an error code, a failed removal does not throw and so does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
