// The changes told to the command: how the notes of one install combine,
// and how later installs merge into the changes a failed command has not
// seen yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/zone_changes.h"

namespace {

using lines = std::vector<std::string>;

TEST(ZoneChanges, NotesOfOneInstallCombine) {
    struct row {
        std::vector<change_kind> notes;
        const char* line;
    } rows[] = {
        {{change_kind::added}, "added z"},
        {{change_kind::added, change_kind::changed}, "added z"},  // a new zone file and new data lines
        {{change_kind::changed, change_kind::added}, "added z"},
        {{change_kind::removed, change_kind::changed}, "removed z"},
        {{change_kind::added, change_kind::removed}, "changed z"},  // moved from one output to the other
        {{change_kind::changed, change_kind::changed}, "changed z"},
    };
    for (const row& r : rows) {
        zone_changes c;
        for (change_kind k : r.notes) c.note("z", k);
        EXPECT_EQ(lines{r.line}, c.lines()) << r.line;
    }
}

TEST(ZoneChanges, LaterInstallsMergeAsOne) {
    struct row {
        change_kind first, later;
        const char* line;
    } rows[] = {
        {change_kind::added, change_kind::changed, "added z"},
        {change_kind::added, change_kind::removed, "removed z"},
        {change_kind::removed, change_kind::added, "changed z"},
        {change_kind::changed, change_kind::removed, "removed z"},
        {change_kind::changed, change_kind::changed, "changed z"},
    };
    for (const row& r : rows) {
        zone_changes pending, later;
        pending.note("z", r.first);
        later.note("z", r.later);
        pending.merge(later);
        EXPECT_EQ(lines{r.line}, pending.lines()) << r.line;
    }
    zone_changes pending, later;
    pending.data_changed = true;
    later.zone_list_changed = true;
    later.note("b", change_kind::changed);
    pending.note("a", change_kind::added);
    pending.merge(later);
    EXPECT_TRUE(pending.data_changed && pending.zone_list_changed);
    EXPECT_EQ((lines{"added a", "changed b"}), pending.lines());
    pending.clear();
    EXPECT_TRUE(pending.empty());
}

TEST(ZoneChanges, SetsAndDataLinesNameWhatDiffers) {
    zone_changes c;
    c.note_sets({"a", "b", "c"}, {"b", "c", "d"});
    // The location codes before the first Z line are no zone.
    c.note_all(compare_data_zones("%lo:1.2.3\nZb:ns:hm:1\n+www.b:192.0.2.1\nZc:ns:hm:1\n+x.c:192.0.2.3\n",
                                  "%lo:1.2.4\nZb:ns:hm:1\n+www.b:192.0.2.2\nZc:ns:hm:1\n+x.c:192.0.2.3\n", false));
    EXPECT_EQ((lines{"removed a", "changed b", "added d"}), c.lines());
}

}  // namespace
