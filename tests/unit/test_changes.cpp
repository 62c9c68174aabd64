// The comparison of a cycle's outputs with the installed files: line
// diffs judged by GNU diff and patch, the data file zone by zone, and the
// plan.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "io/changes.h"
#include "memory_stream.h"

namespace {

class Changes : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zonarium-changes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Lines added and removed as `diff --minimal` counts them.
    std::pair<size_t, size_t> gnu_counts(const std::string& before, const std::string& after) const {
        write("a", before);
        write("b", after);
        std::string cmd = "cd '" + dir_ + "' && diff --minimal -U0 a b | grep -v '^+++ \\|^--- ' > counted; true";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        size_t added = 0, removed = 0;
        const std::string counted = read("counted");
        for (std::string_view line : split_lines(counted)) {
            if (!line.empty() && line[0] == '+') added++;
            if (!line.empty() && line[0] == '-') removed++;
        }
        return {added, removed};
    }
    // `before` with `hunks` applied by patch.
    std::string patched(const std::string& before, const std::string& hunks) const {
        write("old", before);
        write("fix.diff", "--- old\n+++ old\n" + hunks);
        std::string cmd = "cd '" + dir_ + "' && patch -s -o new old fix.diff";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << hunks;
        return read("new");
    }

    std::string dir_;
};

std::string lines_of(const std::vector<int>& numbers) {
    std::string s;
    for (int n : numbers) s += "line " + std::to_string(n) + "\n";
    return s;
}

// Random edits of a random text: every script is as short as GNU diff's
// minimal one, and its hunks turn the old text into the new one.
TEST_F(Changes, DiffsAreMinimalAndPatchTheOldTextIntoTheNew) {
    std::mt19937 random(23);
    for (int round = 0; round < 60; round++) {
        // Few distinct lines, so that repeated lines make the script choose.
        std::vector<int> before(random() % 40);
        for (int& n : before) n = static_cast<int>(random() % 8);
        std::vector<int> after = before;
        for (int edits = static_cast<int>(random() % 6); edits > 0; edits--) {
            size_t at = after.empty() ? 0 : random() % (after.size() + 1);
            switch (random() % 3) {
            case 0: after.insert(after.begin() + static_cast<long>(at), static_cast<int>(random() % 8)); break;
            case 1: if (at < after.size()) after.erase(after.begin() + static_cast<long>(at)); break;
            default: if (at < after.size()) after[at] = static_cast<int>(random() % 8 + 8); break;
            }
        }
        const std::string a = lines_of(before), b = lines_of(after);
        line_diff d = diff_lines(split_lines(a), split_lines(b), true);
        auto gnu = gnu_counts(a, b);
        EXPECT_EQ(d.added, gnu.first) << a << "=>\n" << b;
        EXPECT_EQ(d.removed, gnu.second) << a << "=>\n" << b;
        if (a != b) {
            EXPECT_EQ(patched(a, d.hunks), b) << d.hunks;
        } else {
            EXPECT_TRUE(d.hunks.empty());
        }
    }
}

// The form of diff -u: three lines of context, hunks that share context
// merged, a count of 1 left out, an empty side numbered by the line before.
TEST_F(Changes, HunksHaveTheFormOfDiffU) {
    std::vector<int> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct {
        std::vector<int> after;
    } cases[] = {
        {{1, 2, 3, 4, 50, 6, 7, 8, 9, 10}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {{2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {{10, 2, 3, 4, 5, 6, 7, 8, 9, 1}},
        {{1, 20, 3, 4, 5, 6, 7, 8, 90, 10}},
        {{}},
    };
    const std::string a = lines_of(ten);
    for (const auto& c : cases) {
        const std::string b = lines_of(c.after);
        write("a", a);
        write("b", b);
        std::string cmd = "cd '" + dir_ + "' && diff --minimal -U3 a b | tail -n +3 > expected; true";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(diff_lines(split_lines(a), split_lines(b), true).hunks, read("expected"));
    }
}

// Texts that share nothing need more edits than a shortest script may
// take: the middle is replaced whole, and the hunk still applies.
TEST_F(Changes, LongScriptsReplaceTheMiddleWhole) {
    std::string a = "same head\n", b = "same head\n";
    for (int i = 0; i < 3000; i++) {
        a += "old " + std::to_string(i) + "\n";
        b += "new " + std::to_string(i) + "\n";
    }
    a += "same tail\n";
    b += "same tail\n";
    line_diff d = diff_lines(split_lines(a), split_lines(b), true);
    EXPECT_EQ(d.added, 3000u);
    EXPECT_EQ(d.removed, 3000u);
    EXPECT_EQ(patched(a, d.hunks), b);
}

TEST(ChangesData, ZoneByZone) {
    const std::string loc = "%in:192.0.2\n# Automatically generated by zonarium - DO NOT EDIT!\n";
    const std::string org = "Zexample.org:ns1.example.org:h.example.org.:1::::::\n+www.example.org:192.0.2.1:::\n";
    const std::string org2 = "Zexample.org:ns1.example.org:h.example.org.:2::::::\n+www.example.org:192.0.2.1:::\n";
    const std::string net = "Zexample.net:ns1.example.org:h.example.org.:1::::::\n+a.example.net:192.0.2.9:::\n";
    const std::string net_more = "Zexample.net:ns1.example.org:h.example.org.:1::::::\n+b.example.net:192.0.2.8:::\n";
    struct {
        const char* what;
        std::string installed, fresh;
        std::vector<std::string> plan;
    } cases[] = {
        {"nothing changed", loc + org + net, loc + org + net, {}},
        {"zones in another order", loc + org + net, loc + net + org, {}},
        {"serial changed", loc + org + net, loc + org2 + net, {"~ example.org +1 -1"}},
        {"zone added", loc + org, loc + org + net, {"+ example.net +2"}},
        {"zone removed", loc + org + net, loc + net, {"- example.org -2"}},
        {"location code", loc + org, "%ex:198.51.100\n" + loc + org, {"~ (location codes) +1 -0"}},
        {"zone name given twice", loc + net + org + net_more, loc + net + org, {"~ example.net +0 -2"}},
        {"into an empty file", "", loc + org, {"~ (location codes) +2 -0", "+ example.org +2"}},
    };
    for (const auto& c : cases) {
        output_changes changes;
        changes.data_zones = compare_data_zones(c.installed, c.fresh, false);
        memory_stream plan;
        write_plan(plan.get(), changes, false, true, false, false);
        std::string expected = c.plan.empty() ? "data: no change\n" : "data:\n";
        for (const std::string& line : c.plan) expected += line + "\n";
        EXPECT_EQ(plan.text(), expected) << c.what;
    }
}

// A zone's hunks carry the line numbers of the data files, wherever its
// lines are.
TEST(ChangesData, HunksNumberTheLinesOfTheFiles) {
    const std::string installed = "# head\nZa:x::1::::::\n+w.a:192.0.2.1:::\nZb:x::1::::::\n+w.b:192.0.2.2:::\n";
    const std::string fresh = "# head\nZb:x::1::::::\n+w.b:192.0.2.2:::\nZa:x::1::::::\n+w.a:192.0.2.3:::\n";
    std::vector<zone_change> changes = compare_data_zones(installed, fresh, true);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].zone, "a");
    EXPECT_EQ(changes[0].lines.hunks, "@@ -2,2 +4,2 @@\n Za:x::1::::::\n-+w.a:192.0.2.1:::\n++w.a:192.0.2.3:::\n");
}

TEST_F(Changes, ZoneFilesAddedChangedRemovedAndThePlan) {
    write("gone.example.db", "; gone\n$TTL 3600\ngone.example. IN SOA a. b. ( 1 2 3 4 5 )\n");
    output_changes changes;
    zone_change c;
    EXPECT_FALSE(compare_zone_file("same.example", true, "x\ny\n", "x\ny\n", true, c));
    ASSERT_TRUE(compare_zone_file("changed.example", true, "x\ny\n", "x\nz\n", true, c));
    changes.zone_files.push_back(c);
    ASSERT_TRUE(compare_zone_file("added.example", false, "", "x\n", true, c));
    changes.zone_files.push_back(c);
    // The zone files lie in the working directory, or in a view's.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("any", 0755), 0);
    write("any/old.example.db", "; old\n");
    changes.add_removed_zone_files({"gone.example.db"}, true);
    output_changes in_view;
    in_view.add_removed_zone_files({"any/old.example.db"}, false);
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(in_view.zone_files.size(), 1u);
    EXPECT_EQ(in_view.zone_files[0].zone, "any/old.example");
    EXPECT_EQ(in_view.zone_files[0].lines.removed, 1u);
    changes.zone_list_changed = true;
    changes.zone_list_hunks = "@@ -1 +1 @@\n-a\n+b\n";
    memory_stream plan;
    write_plan(plan.get(), changes, true, true, true, true);
    EXPECT_EQ(plan.text(),
              "zone files:\n+ added.example +1\n~ changed.example +1 -1\n- gone.example -3\n"
              "data: no change\nnamed.zones: would change\nLDIF file: no change\n");
    memory_stream diffs;
    write_plan_diffs(diffs.get(), changes);
    EXPECT_EQ(diffs.text(),
              "--- /dev/null\n+++ added.example.db\n@@ -0,0 +1 @@\n+x\n"
              "--- changed.example.db\n+++ changed.example.db\n@@ -1,2 +1,2 @@\n x\n-y\n+z\n"
              "--- gone.example.db\n+++ /dev/null\n@@ -1,3 +0,0 @@\n-; gone\n-$TTL 3600\n"
              "-gone.example. IN SOA a. b. ( 1 2 3 4 5 )\n"
              "--- named.zones\n+++ named.zones\n@@ -1 +1 @@\n-a\n+b\n");
}

}  // namespace
