// Client placement for BIND views: tinydns's reading of location prefixes,
// and match-clients lists that send every client, by named's first match,
// to the location tinydns gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "export/views.h"

namespace {

TEST(TinydnsPrefix, ReadAsTinydnsDataReadsLocationLines) {
    const struct {
        const char* member;
        bool ok;
        const char* text;
    } cases[] = {
        {"10.1", true, "10.1.0.0/16"},
        {"10", true, "10.0.0.0/8"},
        {"", true, "0.0.0.0/0"},
        {"192.168.7.1", true, "192.168.7.1/32"},
        {"10..1", true, "10.1.0.0/16"},       // empty pieces are skipped
        {".10.1.", true, "10.1.0.0/16"},
        {"300", true, "44.0.0.0/8"},           // each number modulo 256
        {"10.1/16", true, "10.1.0.0/16"},     // the first other character ends it
        {"2001:db8::", true, "209.0.0.0/8"},  // no IPv6: 2001 modulo 256
        {"::1", true, "0.0.0.0/0"},           // and this matches every client
        {"x10", true, "0.0.0.0/0"},
        {"1.2.3.4.5", false, ""},             // never matched by tinydns
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        ipv4_prefix p;
        ASSERT_EQ(read_tinydns_prefix(c.member, p), c.ok);
        if (c.ok) {
            EXPECT_EQ(prefix_text(p), c.text);
        }
    }
}

TEST(ViewName, OnlyCodesThatNameADirectoryAndAView) {
    for (const char* code : {"a", "ab", "A1", "-_", "9"}) EXPECT_TRUE(view_name_usable(code)) << code;
    for (const char* code : {"", "abc", ".", "..", "a/", "a\"", " a", "\xc3\xa9"})
        EXPECT_FALSE(view_name_usable(code)) << code;
}

// The location tinydns gives `client`: its longest prefix, the first
// member of a prefix given twice; "" for none.
std::string tinydns_location(const std::vector<location_member>& members, const uint8_t client[4]) {
    int best = -1;
    std::string code;
    for (const location_member& m : members) {
        ipv4_prefix p;
        if (!read_tinydns_prefix(m.prefix, p)) continue;
        bool holds = true;
        for (int k = 0; k < p.octets; k++) holds = holds && p.address[k] == client[k];
        if (holds && p.octets > best) {
            best = p.octets;
            code = m.code;
        }
    }
    return code;
}

// Parses "a.b.c.d/len" or "!a.b.c.d/len"; "any" matches everything.
bool element_holds(const std::string& element, const uint8_t client[4], bool& negated) {
    negated = !element.empty() && element[0] == '!';
    std::string text = negated ? element.substr(1) : element;
    if (text == "any") return true;
    unsigned a[4], length;
    EXPECT_EQ(sscanf(text.c_str(), "%u.%u.%u.%u/%u", &a[0], &a[1], &a[2], &a[3], &length), 5) << element;
    for (unsigned k = 0; k < length / 8; k++)
        if (a[k] != client[k]) return false;
    return true;
}

// The view named puts `client` in: the first view whose list's first
// matching element is not a negation.
std::string named_view(const std::vector<bind_view>& views, const uint8_t client[4]) {
    for (const bind_view& v : views)
        for (const std::string& e : v.match_clients) {
            bool negated;
            if (!element_holds(e, client, negated)) continue;
            if (!negated) return v.name;
            break;
        }
    return "(none)";
}

TEST(PlanViews, NamedsFirstMatchGivesTinydnsLongestPrefix) {
    const std::vector<location_member> members = {
        {"a", "10"},       {"b", "10.1"},    {"a", "10.1.2"}, {"c", "10.1.2.3"},
        {"u", "10.2"},     // used by no record: its clients get "any"
        {"b", "10.1"},     // given twice: no change
        {"c", "10.3"},     {"a", "10.3"},    // the first member of a prefix wins
        {"d", "192.168"},  {"..", "172.16"},  // a code that cannot name a view
        {"e", "1.2.3.4.5"},                   // never matched
    };
    const std::set<std::string> used = {"a", "b", "c", "d", "..", "e", "z"};
    const std::vector<bind_view> views = plan_views(members, used);

    std::vector<std::string> names;
    for (const bind_view& v : views) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b", "d", "any"}));
    EXPECT_EQ(views[1].match_clients,
              (std::vector<std::string>{"!10.1.2.3/32", "10.1.2.0/24", "!10.1.0.0/16", "!10.2.0.0/16",
                                        "!10.3.0.0/16", "10.0.0.0/8"}));
    EXPECT_EQ(views.back().match_clients, (std::vector<std::string>{"any"}));

    const uint8_t clients[][4] = {
        {10, 0, 0, 1}, {10, 1, 0, 1}, {10, 1, 2, 1}, {10, 1, 2, 3}, {10, 1, 3, 3}, {10, 2, 0, 1},
        {10, 3, 0, 1}, {11, 0, 0, 1}, {192, 168, 1, 1}, {192, 169, 1, 1}, {172, 16, 0, 1}, {1, 2, 3, 4},
    };
    for (const auto& client : clients) {
        SCOPED_TRACE(std::to_string(client[0]) + "." + std::to_string(client[1]) + "." + std::to_string(client[2]) +
                     "." + std::to_string(client[3]));
        std::string location = tinydns_location(members, client);
        bool has_view = false;
        for (const bind_view& v : views) has_view = has_view || v.name == location;
        EXPECT_EQ(named_view(views, client), has_view ? location : std::string(any_view));
        // Views are disjoint: their order does not matter.
        std::vector<bind_view> reversed(views.rbegin() + 1, views.rend());
        reversed.push_back(views.back());
        EXPECT_EQ(named_view(reversed, client), named_view(views, client));
    }
}

TEST(PlanViews, EveryClientsPrefixAndNoLocations) {
    // A prefix of every client takes the whole address space but for the
    // longer prefixes of others.
    auto views = plan_views({{"w", ""}, {"x", "127.10"}}, {"w", "x"});
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].name, "x");
    EXPECT_EQ(views[1].match_clients, (std::vector<std::string>{"!127.10.0.0/16", "0.0.0.0/0"}));
    // No location used: the one view for everyone.
    views = plan_views({{"x", "127.10"}}, {});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].name, any_view);
}

}  // namespace
