// The output set's install: its order, its failures and what a failure
// leaves behind; the command a cycle runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/options.h"
#include "cycle/cycle.h"
#include "export/ldif.h"
#include "io/name_index.h"
#include "io/output_file.h"
#include "io/output_paths.h"
#include "io/output_set.h"
#include "io/published.h"
#include "text/fatal_error.h"

namespace fs = std::filesystem;

namespace {

// The names of a name list, in its order.
std::vector<std::string> names_of(const name_list& list) {
    std::vector<std::string> names;
    for (size_t i = 0; i < list.size(); i++) names.emplace_back(list[i]);
    return names;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Every test runs in a directory of its own, as the outputs are named
// relative to the working directory.
class Outputs : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zonarium-outputs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        saved_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(saved_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Settings that select both outputs, in the test's directory.
    settings both_outputs() {
        settings s = default_settings();
        s.output = output_tinydns | output_bind;
        return s;
    }

    // The names in the test's directory, sorted.
    std::vector<std::string> listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_, saved_;
};

TEST_F(Outputs, InstallsEveryOutput) {
    settings s = both_outputs();
    std::strcpy(s.ldifname, "out.ldif");
    {
        output_set files(s);
        files.open();
        std::fputs("Zexample.org\n", files.tinydns());
        std::fputs("zone list\n", files.zone_list());
        std::fputs("dn: x\n", files.ldif());
        std::fputs("zone a\n", files.open_zone_file("a.example"));
        files.finish_zone_file();
        std::fputs("zone b\n", files.open_zone_file("b.example"));
        files.install();
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.example.db", "b.example.db", "data", "named.zones", "out.ldif"}));
    EXPECT_EQ(read_file("data"), "Zexample.org\n");
    EXPECT_EQ(read_file("b.example.db"), "zone b\n");
    EXPECT_EQ(read_file("out.ldif"), "dn: x\n");
}

// A zone list must never name a zone whose file is not in place: when a
// zone file cannot be installed, the zone list and data keep their old
// content, and no temporary file stays but data.temp.
TEST_F(Outputs, ZoneFilesGoInBeforeTheZoneListThatNamesThem) {
    write_file("named.zones", "old list\n");
    write_file("data", "old data\n");
    // A directory in the zone file's place makes its rename fail.
    fs::create_directory("b.example.db");
    write_file("b.example.db/keep", "");
    settings s = both_outputs();
    try {
        output_set files(s);
        files.open();
        std::fputs("new data\n", files.tinydns());
        std::fputs("new list\n", files.zone_list());
        std::fputs("zone a\n", files.open_zone_file("a.example"));
        files.finish_zone_file();
        std::fputs("zone b\n", files.open_zone_file("b.example"));
        files.install();
        ADD_FAILURE() << "install went through";
    } catch (const fatal_error& e) {
        EXPECT_STREQ(e.what(), "Unable to move 'b.example.db.temp' to 'b.example.db'");
    }
    EXPECT_EQ(read_file("named.zones"), "old list\n");
    EXPECT_EQ(read_file("data"), "old data\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.example.db", "b.example.db", "data", "data.temp", "named.zones"}));
}

// With views every zone has a file per view, below the view's directory;
// a view's zone file that cannot go in keeps the zone list and data as
// they were, and unchanged files stay untouched.
TEST_F(Outputs, ViewZoneFilesGoInBeforeTheZoneList) {
    write_file("named.zones", "old list\n");
    write_file("data", "old data\n");
    fs::create_directory("any");
    write_file("any/a.example.db", "zone a any\n");
    const auto unchanged_time = fs::last_write_time("any/a.example.db");
    // A directory in the place of one view's zone file makes its rename fail.
    fs::create_directories("in/b.example.db/keep");
    write_file("in/b.example.db.old", "");
    settings s = both_outputs();
    auto export_views = [&](bool fail) {
        output_set files(s);
        files.open();
        files.use_views({"in", "any"});
        std::fputs("new data\n", files.tinydns());
        std::fputs("new list\n", files.zone_list());
        EXPECT_TRUE(files.start_view_zone("a.example"));
        std::fputs("zone a in\n", files.open_view_file(0));
        files.finish_zone_file();
        std::fputs("zone a any\n", files.open_view_file(1));
        files.finish_zone_file();
        EXPECT_FALSE(files.start_view_zone("A.example"));
        EXPECT_TRUE(files.start_view_zone("b.example"));
        std::fputs("zone b in\n", files.open_view_file(0));
        files.finish_zone_file();
        std::fputs("zone b any\n", files.open_view_file(1));
        files.finish_zone_file();
        ASSERT_EQ(files.view_file_count(), 4u);
        EXPECT_EQ(files.view_file(2).zone_name, "b.example");
        EXPECT_EQ(files.view_file(2).view, 0u);
        if (!fail) fs::remove_all("in/b.example.db");
        files.finish();
        // The command hears of each zone whose file changed in some view:
        // both files of a.example hold their bytes already (in/a.example.db
        // from the failed install, created in place).
        if (!fail) {
            EXPECT_EQ(files.written_zone_files(), (std::vector<std::string>{"b.example", "b.example"}));
        }
        files.install();
    };
    try {
        export_views(true);
        ADD_FAILURE() << "install went through";
    } catch (const fatal_error& e) {
        EXPECT_STREQ(e.what(), "Unable to move 'in/b.example.db.temp' to 'in/b.example.db'");
    }
    EXPECT_EQ(read_file("named.zones"), "old list\n");
    EXPECT_EQ(read_file("data"), "old data\n");
    // The files after the one that failed are not in place.
    EXPECT_FALSE(fs::exists("any/b.example.db"));
    EXPECT_FALSE(fs::exists("in/b.example.db.temp"));

    export_views(false);
    EXPECT_EQ(read_file("named.zones"), "new list\n");
    EXPECT_EQ(read_file("in/a.example.db"), "zone a in\n");
    EXPECT_EQ(read_file("in/b.example.db"), "zone b in\n");
    EXPECT_EQ(read_file("any/b.example.db"), "zone b any\n");
    EXPECT_EQ(fs::last_write_time("any/a.example.db"), unchanged_time);
}

// A zone list as zonarium writes it, flat or (with `views`) with each zone
// in every view.
std::string zone_list_text(const std::vector<std::string>& zones, const std::vector<std::string>& views = {}) {
    std::string text = "// Automatically generated by zonarium - DO NOT EDIT!\n";
    if (views.empty())
        for (const std::string& z : zones) text += "zone \"" + z + "\" IN {\n\ttype master;\n\tfile \"" + z + ".db\";\n};\n";
    for (const std::string& v : views) {
        text += "view \"" + v + "\" {\n\tmatch-clients { any; };\n";
        for (const std::string& z : zones)
            text += "\tzone \"" + z + "\" IN {\n\t\ttype master;\n\t\tfile \"" + v + "/" + z + ".db\";\n\t};\n";
        text += "};\n";
    }
    return text;
}

// The zone files a zone list names are read only in the form zonarium
// writes them, so none leads out of the working directory.
TEST_F(Outputs, ZoneFilesOfAZoneListAreOnlyThoseOfItsOwnForm) {
    const std::string text = zone_list_text({"a.example"}) +
                             "zone \"b.example\" IN {\n\ttype master;\n\tfile \"../b.example.db\";\n};\n"
                             "zone \"../up\" IN {\n\ttype master;\n\tfile \"../up.db\";\n};\n"
                             "zone \"c.example\" IN {\n\ttype master;\n\tfile \"/etc/c.example.db\";\n};\n" +
                             zone_list_text({"d.example"}, {"in", "..", "a/b", "any"}) +
                             "view \"ex\" {\n\tzone \"e.example\" IN {\n\t\ttype master;\n\t\tfile \"e.example.db\";\n\t};\n};\n";
    EXPECT_EQ(zone_files_in_zone_list_text(text),
              (std::vector<std::string_view>{"a.example.db", "any/d.example.db", "in/d.example.db"}));
}

// After a switch of the form, and for zones and views that left, the files
// the installed zone list named and the new one does not go, once the new
// one is in place; nothing else in the directory does.
TEST_F(Outputs, StaleZoneFilesGoAfterTheNewZoneList) {
    settings s = both_outputs();
    const std::string header = zone_file_header_line;
    auto install = [&](const std::vector<std::string>& zones, const std::vector<std::string>& views,
                       bool fail = false) {
        // Made before the set opens: the file writer's thread may create
        // the zone file under its final name at once.
        if (fail) fs::create_directories("any/a.example.db/keep");
        output_set files(s);
        files.open();
        std::fputs(zone_list_text(zones, views).c_str(), files.zone_list());
        if (views.empty()) {
            for (const std::string& z : zones) {
                std::fputs((header + z + "\n").c_str(), files.open_zone_file(z));
                files.finish_zone_file();
            }
        } else {
            files.use_views(views);
            for (const std::string& z : zones) {
                files.start_view_zone(z);
                for (size_t v = 0; v < views.size(); v++) {
                    std::fputs((header + z + "\n").c_str(), files.open_view_file(v));
                    files.finish_zone_file();
                }
            }
        }
        files.install();
    };
    install({"a.example", "gone.example", "other.example"}, {});
    // Not zonarium's file any more, and a file no zone list named.
    write_file("other.example.db", "; an admin's\n");
    write_file("keep.db", header);
    // A zone file that cannot go in: the zone list stays, and so does what
    // it names.
    EXPECT_THROW(install({"a.example"}, {"in", "any"}, true), fatal_error);
    fs::remove_all("any/a.example.db");
    std::vector<std::string> names = listing();
    names.erase(std::remove(names.begin(), names.end(), "data.temp"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.example.db", "any", "data", "gone.example.db", "in", "keep.db",
                                                "named.zones", "other.example.db"}));

    install({"a.example"}, {"in", "any"});
    EXPECT_EQ(listing(), (std::vector<std::string>{"any", "data", "in", "keep.db", "named.zones", "other.example.db"}));
    EXPECT_EQ(read_file("in/a.example.db"), header + "a.example\n");
    // A view that left takes its directory along.
    install({"a.example"}, {"ex", "any"});
    EXPECT_EQ(listing(), (std::vector<std::string>{"any", "data", "ex", "keep.db", "named.zones", "other.example.db"}));

    // Back to the flat form: the views' directories go with their files,
    // but one that holds something else stays.
    write_file("any/notes", "");
    install({"a.example"}, {});
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.example.db", "any", "data", "keep.db", "named.zones",
                                                    "other.example.db"}));
    EXPECT_EQ(fs::exists("any/a.example.db"), false);
    EXPECT_EQ(read_file("a.example.db"), header + "a.example\n");
}

// A view's directory that is a file ends the cycle before anything goes in.
TEST_F(Outputs, ViewDirectoryThatIsAFile) {
    write_file("in", "");
    settings s = both_outputs();
    output_set files(s);
    files.open();
    try {
        files.use_views({"in", "any"});
        ADD_FAILURE() << "a file passed for the view's directory";
    } catch (const fatal_error& e) {
        EXPECT_STREQ(e.what(), "Unable to make directory 'in' for the zone files of view in");
    }
}

// An output set given up before install (a fatal error mid-export) leaves
// only data.temp behind.
TEST_F(Outputs, AbandonedSetRemovesItsTemporaryFilesButDataTemp) {
    write_file("named.zones", "old list\n");
    settings s = both_outputs();
    std::strcpy(s.ldifname, "out.ldif");
    {
        output_set files(s);
        files.open();
        std::fputs("zone a\n", files.open_zone_file("a.example"));
        files.finish_zone_file();
        std::fputs("zone b\n", files.open_zone_file("b.example"));
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"data.temp", "named.zones"}));
    EXPECT_EQ(read_file("named.zones"), "old list\n");
}

// A zone file that had no predecessor is created under its final name; when
// a later zone file fails, the cycle takes it away again, and an installed
// zone file is never touched.
TEST_F(Outputs, ZoneFileCreatedInPlaceGoesWhenTheCycleFails) {
    write_file("b.example.db", "old b\n");
    // A directory in the temporary name makes b's file fail to open.
    fs::create_directory("b.example.db.temp");
    settings s = both_outputs();
    try {
        output_set files(s);
        files.open();
        std::fputs("zone a\n", files.open_zone_file("a.example"));
        files.finish_zone_file();
        std::fputs("zone b\n", files.open_zone_file("b.example"));
        files.install();
        ADD_FAILURE() << "install went through";
    } catch (const fatal_error& e) {
        EXPECT_STREQ(e.what(), "Unable to open db-file for writing");
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"b.example.db", "b.example.db.temp", "data.temp"}));
    EXPECT_EQ(read_file("b.example.db"), "old b\n");
}

// named refuses a zone list naming one zone twice in any case: the second
// zone file of a name is not started, and the first one is what goes in.
TEST_F(Outputs, ZoneFileOfANameGivenTwiceIsStartedOnce) {
    settings s = both_outputs();
    {
        output_set files(s);
        files.open();
        FILE* first = files.open_zone_file("Example.ORG");
        ASSERT_NE(first, nullptr);
        std::fputs("first\n", first);
        files.finish_zone_file();
        EXPECT_EQ(files.open_zone_file("example.org"), nullptr);
        EXPECT_EQ(files.open_zone_file("EXAMPLE.ORG"), nullptr);
        // Not the same name: one byte longer.
        ASSERT_NE(files.open_zone_file("example.org2"), nullptr);
        files.finish_zone_file();
        files.install();
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"Example.ORG.db", "data", "example.org2.db", "named.zones"}));
    EXPECT_EQ(read_file("Example.ORG.db"), "first\n");
}

// The index keeps each name's spelling, finds every name again in any case
// across many growths of its table, and tells apart names that differ in one
// byte, their length, or a byte outside ASCII letters.
TEST(NameIndex, FindsEveryNameInAnyCaseAndKeepsItsSpelling) {
    name_index index;
    std::vector<std::pair<std::string, uint32_t>> added;
    for (int i = 0; i < 20000; i++) {
        std::string name = "Zone-" + std::to_string(i) + ".Example";
        uint32_t id = 0;
        ASSERT_TRUE(index.insert(name, id)) << name;
        added.emplace_back(name, id);
    }
    for (const auto& [name, id] : added) {
        EXPECT_EQ(index.at(id), name);
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        uint32_t unused = 0;
        EXPECT_FALSE(index.insert(lower, unused)) << lower;
    }
    struct {
        const char* name;
        bool is_new;
    } cases[] = {
        {"zone-1.example.", true},   // one byte longer
        {"zone-1.exampl", true},     // one byte shorter
        {"zone-1.examplf", false},   // added just before, as a new name
        {"ZONE-1.EXAMPLF", false},
        {"zone-1.ex\xc4mple", true}, // bytes above 0x7f are not folded
        {"zone-1.ex\xe4mple", true},
        {"", true},
        {"", false},
    };
    uint32_t unused = 0;
    ASSERT_TRUE(index.insert("zone-1.examplf", unused));
    for (const auto& c : cases) {
        EXPECT_EQ(index.contains(c.name), !c.is_new) << c.name;
        EXPECT_EQ(index.insert(c.name, unused), c.is_new) << c.name;
        EXPECT_TRUE(index.contains(c.name)) << c.name;
    }
    EXPECT_FALSE(name_index().contains("anything"));
    // A name longer than a block of the arena, and the names after it.
    const std::string long_name(300000, 'x');
    uint32_t long_id = 0, after_id = 0;
    ASSERT_TRUE(index.insert(long_name, long_id));
    ASSERT_TRUE(index.insert("after.long", after_id));
    EXPECT_EQ(index.at(long_id), long_name);
    EXPECT_EQ(index.at(after_id), "after.long");
    EXPECT_TRUE(index.contains(std::string(300000, 'X')));
    for (const auto& [name, id] : added) ASSERT_EQ(index.at(id), name);
}

// A cycle that installs nothing (a guard refused it, or a stop) leaves no
// temporary file at all, data.temp included, and the installed files alone.
TEST_F(Outputs, DiscardedSetLeavesNothingBehind) {
    write_file("named.zones", "old list\n");
    write_file("data", "old data\n");
    settings s = both_outputs();
    std::strcpy(s.ldifname, "out.ldif");
    {
        output_set files(s);
        files.open();
        std::fputs("new data\n", files.tinydns());
        std::fputs("zone a\n", files.open_zone_file("a.example"));
        files.finish_zone_file();
        std::fputs("zone b\n", files.open_zone_file("b.example"));
        files.finish();
        files.discard_all();
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"data", "named.zones"}));
    EXPECT_EQ(read_file("data"), "old data\n");
    EXPECT_EQ(read_file("named.zones"), "old list\n");
}

TEST_F(Outputs, FailedSyncNamesItsDirectory) {
    fs::create_directory("one");
    fs::create_directory("two");
    write_file("one/a.temp", "a");
    write_file("two/b.temp", "b");
    std::vector<file_names> files = {names_for("one/a"), names_for("two/b")};
    std::vector<std::string> synced;
    auto sync = [&](const std::string& d) {
        synced.push_back(d);
        return d != "two";
    };
    try {
        install_files(files, sync);
        ADD_FAILURE() << "install went through";
    } catch (const fatal_error& e) {
        EXPECT_STREQ(e.what(), "Unable to sync directory 'two'");
    }
    EXPECT_EQ(synced, (std::vector<std::string>{"one", "two"}));
    // Nothing is renamed before every directory is synced.
    EXPECT_FALSE(fs::exists("one/a"));
    EXPECT_TRUE(fs::exists("one/a.temp"));
}

TEST(RunCommand, CommandThatCannotStartIsNamedWithTheReason) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_command("tinydns-data", "/nonexistent/sh"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning - unable to run command 'tinydns-data': No such file or directory\n");
}

// Every way a command can end, and what it says.
TEST(RunCommand, OutcomeCounts) {
    struct {
        const char* command;
        bool ok;
        const char* warning;
    } cases[] = {
        {"true", true, ""},
        {"exit 3", false, "Warning - command 'exit 3' exited with status 3\n"},
        {"kill -KILL $$", false, "Warning - command 'kill -KILL $$' was killed by signal 9 (Killed)\n"},
        {"kill -TERM $$", false, "Warning - command 'kill -TERM $$' was killed by signal 15 (Terminated)\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_command(c.command), c.ok) << c.command;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.command;
    }
}

// The shrink guard's limits at their edges.
TEST(ShrinkGuard, Thresholds) {
    struct {
        size_t installed, lost, published;
        int32_t limit;
        bool refused;
    } cases[] = {
        {10, 5, 5, -1, false},   // half of 10 is not more than half
        {10, 6, 4, -1, true},    // more than half of at least 10
        {9, 8, 1, -1, false},    // fewer than 10 installed
        {9, 9, 0, -1, true},     // no zone left
        {1, 1, 0, -1, true},
        {0, 0, 0, -1, false},    // nothing installed: nothing to lose
        {20, 6, 30, -1, false},  // zones lost and more gained: the loss counts
        {20, 11, 30, -1, true},
        {3, 1, 2, 0, true},      // 0 refuses any loss
        {3, 0, 4, 0, false},
        {100, 25, 75, 25, false},
        {100, 26, 74, 25, true},
        {5, 5, 0, 100, false},   // 100 never refuses
    };
    for (const auto& c : cases)
        EXPECT_EQ(shrinks_too_much(c.installed, c.lost, c.published, c.limit), c.refused)
            << c.installed << " installed, " << c.lost << " lost, limit " << c.limit;
}

// The zones each output publishes, as the guard reads them back.
TEST_F(Outputs, PublishedZonesAreReadBack) {
    write_file("named.zones",
               "// Automatically generated by zonarium - DO NOT EDIT!\nzone \"a.example\" IN {\n\ttype master;\n"
               "\tfile \"a.example.db\";\n};\nzone \"c:olon.example\" IN {\n};\n");
    write_file("data", "# comment\nZa.example:ns:hm:1:::::::\n&a.example::ns:::\nZc\\072olon.example:ns\nZ:ns\n");
    EXPECT_EQ(zones_in_zone_list("named.zones"), (std::set<std::string>{"a.example", "c:olon.example"}));
    EXPECT_EQ(zones_in_data("data"), (std::set<std::string>{"a.example", "c\\072olon.example", ""}));
    EXPECT_TRUE(zones_in_data("missing").empty());
    // The views form: the zones of the view "any", which the clients of no
    // location get, whatever other views hold.
    write_file("named.zones",
               "// Automatically generated by zonarium - DO NOT EDIT!\nview \"an\" {\n\tmatch-clients { 10.0.0.0/8; };\n"
               "\tzone \"a.example\" IN {\n\t\ttype master;\n\t\tfile \"an/a.example.db\";\n\t};\n"
               "\tzone \"only-an.example\" IN {\n\t};\n};\nview \"any\" {\n\tmatch-clients { any; };\n"
               "\tzone \"a.example\" IN {\n\t};\n\tzone \"b.example\" IN {\n\t};\n};\n");
    EXPECT_EQ(zones_in_zone_list("named.zones"), (std::set<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(names_of(zone_list_names("named.zones")), (std::vector<std::string>{"a.example", "b.example"}));
}

// The guard's compact lists give the findings that sets of strings give:
// names told apart by case and by bytes above 0x7f, in the sets' order,
// each once however often it is given.
TEST_F(Outputs, ShrinkGuardListsAgreeWithSets) {
    struct {
        std::vector<std::string> installed, fresh;
        int32_t limit;
    } cases[] = {
        {{"b.example", "a.example", "c.example", "a.example"}, {"a.example"}, 0},
        {{"z.example", "\303\251.example", "\xc3.example", "A.example", "a.example"}, {"A.example"}, -1},
        {{"x", "y", "x", "z"}, {"z", "z", "y"}, 50},
        {{}, {"new.example"}, -1},
        {{"gone.example"}, {}, -1},
    };
    for (const auto& c : cases) {
        std::string installed, fresh;
        for (const std::string& z : c.installed) installed += "Z" + z + ":ns:hm:1:::::::\n";
        for (const std::string& z : c.fresh) fresh += "Z" + z + ":ns\n";
        write_file("data", installed);
        write_file("data.new", fresh);
        shrink_finding from_sets, from_lists;
        const bool by_sets = compare_published("data", zones_in_data("data"), zones_in_data("data.new"), c.limit,
                                               from_sets);
        const name_list before = data_file_names("data"), after = data_file_names("data.new");
        const std::set<std::string> installed_set = zones_in_data("data");
        EXPECT_EQ(names_of(before), std::vector<std::string>(installed_set.begin(), installed_set.end()));
        EXPECT_EQ(compare_published("data", before, after, c.limit, from_lists), by_sets) << installed;
        EXPECT_EQ(from_lists.lost, from_sets.lost) << installed;
        EXPECT_EQ(from_lists.installed, from_sets.installed) << installed;
        EXPECT_EQ(from_lists.published, from_sets.published) << installed;
    }
}

// The installed files are read in blocks: a line across two blocks, one
// longer than a block, and a last line without its newline are each read
// as the text reader reads them.
TEST_F(Outputs, FileLinesReadAsTheTextIs) {
    std::string across;
    for (int i = 0; across.size() < 200 * 1024; i++) across += "Zzone" + std::to_string(i) + ".example:ns:hm:1\n+a:1.2.3.4\n";
    const std::string texts[] = {
        across,
        "+x:" + std::string(150 * 1024, 'a') + "\nZlong.example:ns\nZ" + std::string(70 * 1024, 'b') + ":ns\n",
        "Zfirst.example:ns\n\nZlast.example:ns",
        std::string("Znul\0byte.example:ns\nZ:empty\n", 30),
        "",
    };
    for (const std::string& text : texts) {
        write_file("data", text);
        const std::set<std::string> expected = zones_in_data_text(text);
        EXPECT_EQ(names_of(data_file_names("data")), std::vector<std::string>(expected.begin(), expected.end()));
        EXPECT_EQ(zones_in_data("data"), expected);
    }
}

// The installed zone files are stat'ed on several threads once there are
// thousands: a link to the data file among them is still found, and of two
// the first in the directory's order is named.
TEST_F(Outputs, ZoneFileLinkedToAnOutputFoundAmongThousands) {
    write_file("data", "old data\n");
    for (int i = 0; i < 6000; i++) write_file("z" + std::to_string(i) + ".example.db", "zone\n");
    const settings options = both_outputs();
    EXPECT_NO_THROW(check_output_paths(options));
    fs::remove("z5000.example.db");
    fs::remove("z17.example.db");
    fs::create_hard_link("data", "z5000.example.db");
    fs::create_hard_link("data", "z17.example.db");
    std::string first;
    DIR* dir = opendir(".");
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (first.empty() && (name == "z5000.example.db" || name == "z17.example.db")) first = name;
    }
    closedir(dir);
    try {
        check_output_paths(options);
        ADD_FAILURE() << "no clash found";
    } catch (const fatal_error& e) {
        EXPECT_EQ(std::string(e.what()), "output files clash: the tinydns data file 'data' is the zone file '" + first + "'");
    }
}

TEST(LdifEcho, MutedScopesNestAndRestore) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    ASSERT_NE(out, nullptr);
    ldif_echo echo(out);
    echo.attr("a", "1");
    {
        ldif_echo::muted outer(echo);
        echo.attr("b", "2");
        {
            ldif_echo::muted inner(echo, false);
            echo.attr("c", "3");
        }
        echo.attr("d", "4");
    }
    echo.attr("e", "5");
    std::fclose(out);
    EXPECT_EQ(std::string(buf, size), "a: 1\ne: 5\n");
    std::free(buf);
}

}  // namespace
