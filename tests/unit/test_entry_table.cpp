// The zone model's flat tables against a node-based map: random inserts,
// erases and finds, many of them in runs of records that share a home
// slot, where a wrong shift on erase loses a record or finds a ghost.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "cycle/entry_table.h"

namespace {

std::string uuid_of(uint32_t n) {
    std::string u(16, '\0');
    // Like time-based UUIDs: most bytes shared, a few moving.
    for (int i = 0; i < 4; i++) u[i] = static_cast<char>(n >> (8 * i));
    u[8] = '\x80';
    return u;
}

TEST(EntryTable, AgreesWithAMapThroughInsertsAndErases) {
    entry_table t;
    std::map<std::string, uint32_t> want;
    std::mt19937 rng(21);
    // Few distinct UUIDs against many operations: erases hit full runs.
    for (int op = 0; op < 200000; op++) {
        const std::string u = uuid_of(rng() % 3000);
        switch (rng() % 3) {
        case 0: {
            entry_record& r = t.insert(u, 2);
            r.set_zone(static_cast<uint32_t>(op) & max_zone_id);
            r.set_state(0x123456789abcdefULL * static_cast<uint64_t>(op));
            want[u] = static_cast<uint32_t>(op) & max_zone_id;
            break;
        }
        case 1:
            EXPECT_EQ(want.erase(u) == 1, t.erase(u));
            break;
        default: {
            entry_record* r = t.find(u);
            auto it = want.find(u);
            ASSERT_EQ(it != want.end(), r != nullptr);
            if (r) {
                EXPECT_EQ(it->second, r->zone());
            }
        }
        }
        ASSERT_EQ(want.size(), t.size());
    }
    size_t seen = 0;
    t.for_each([&](entry_record& r) {
        seen++;
        auto it = want.find(std::string(entry_table::uuid_of(r)));
        ASSERT_NE(it, want.end());
        EXPECT_EQ(it->second, r.zone());
        EXPECT_EQ(2, r.kind());
    });
    EXPECT_EQ(want.size(), seen);
}

TEST(EntryTable, RecordFieldsStayApart) {
    entry_table t;
    entry_record& r = t.insert(uuid_of(1), 3);
    r.set_zone(max_zone_id);
    r.set_seen(true);
    r.set_state(~0ULL);
    EXPECT_EQ(3, r.kind());
    EXPECT_TRUE(r.seen());
    EXPECT_EQ(max_zone_id, r.zone());
    r.set_zone(0);
    r.set_seen(false);
    EXPECT_EQ(3, r.kind());
    EXPECT_FALSE(r.seen());
    EXPECT_EQ(~0ULL, r.state());
    // A UUID shorter than 16 bytes is padded with zeros, as the table keeps it.
    EXPECT_EQ(t.find(uuid_of(1)), t.find(std::string("\x01\0\0\0\0\0\0\0\x80", 9)));
}

TEST(DnTable, FindsIgnoringCaseThroughRenamesAndErases) {
    std::vector<std::string> dns{""};
    dn_table t([&](uint32_t id) { return std::string_view(dns[id]); });
    std::mt19937 rng(7);
    std::map<uint32_t, bool> filed;
    for (uint32_t i = 1; i <= 5000; i++) {
        dns.push_back("DNSzonename=Z" + std::to_string(i) + ",ou=DNS,dc=example");
        t.insert(i);
        filed[i] = true;
    }
    for (int op = 0; op < 20000; op++) {
        const uint32_t id = 1 + rng() % 5000;
        if (rng() % 2) {
            if (filed[id]) t.erase(dns[id], id);
            // Renamed, or filed again under the same DN in another case.
            dns[id] = (rng() % 2 ? "dnszonename=z" : "DNSZONENAME=R") + std::to_string(id) + ",OU=dns,DC=EXAMPLE";
            t.insert(id);
            filed[id] = true;
        } else if (filed[id]) {
            t.erase(dns[id], id);
            filed[id] = false;
        }
    }
    for (uint32_t id = 1; id <= 5000; id++) {
        std::string other = dns[id];
        for (char& c : other) c = static_cast<char>(isupper(static_cast<unsigned char>(c)) ? tolower(c) : toupper(c));
        EXPECT_EQ(filed[id] ? id : 0, t.find(other)) << dns[id];
    }
    EXPECT_EQ(0u, t.find("DNSzonename=Z1,ou=DNS,dc=example,dc=more"));
}

}  // namespace
