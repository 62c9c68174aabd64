// What a cycle's new outputs change in the installed files: zone file by
// zone file, zone by zone in the tinydns data file, and the zone list. One
// comparison, for the plan of a dry run and for whatever else must know
// what a cycle changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// The lines one text gains and loses against another and, when asked for,
/// the unified diff hunks that say so.
struct line_diff {
    size_t added = 0;
    size_t removed = 0;
    /// "@@ -a,b +c,d @@" hunks, each changed run with up to three lines of
    /// context, as diff -u writes them; empty when not asked for.
    std::string hunks;
};

/// The lines of `text`, each without its newline; a last line without a
/// newline is a line too.
std::vector<std::string_view> split_lines(std::string_view text);

/// Compares `before` with `after` line by line: a shortest edit script (as
/// diff --minimal finds one) while it takes at most a few thousand edits,
/// else one that replaces the differing middle whole; either turns `before`
/// into `after`. With `hunks`, the hunks are written too; `before_numbers`
/// and `after_numbers`, when not empty, give each line's number in its file
/// (for lines taken from a file here and there), else line i is number i+1.
line_diff diff_lines(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                     bool hunks, const std::vector<size_t>& before_numbers = {},
                     const std::vector<size_t>& after_numbers = {});

enum class change_kind : uint8_t { added, changed, removed };

/// One zone that the new outputs publish differently from the installed
/// ones.
struct zone_change {
    /// As the output names it: the zone file's name without ".db", the name
    /// of the data file's Z line (its escapes kept). In the data file, the
    /// zone "" stands for the lines before the first Z line (the location
    /// codes).
    std::string zone;
    change_kind kind = change_kind::changed;
    line_diff lines;
};

/// Compares the zone file of `zone` as installed (`installed`; absent when
/// `installed_exists` is false) with its new content `fresh`. True, and
/// `change` filled (an added zone when none was installed), when they differ.
bool compare_zone_file(std::string_view zone, bool installed_exists, std::string_view installed,
                       std::string_view fresh, bool hunks, zone_change& change);

/// Compares the data file as installed with its new content, zone by zone:
/// the lines from a Z line up to the next Z line are its zone's (a zone
/// given twice gathers both runs), the lines before the first Z line are
/// the zone "". The zones that differ, sorted by name; hunk line numbers
/// are those of the two files.
std::vector<zone_change> compare_data_zones(std::string_view installed, std::string_view fresh, bool hunks);

/// Reads the whole file `path` into `content`. False, `content` emptied,
/// when it does not exist; throws fatal_error when it exists but cannot be
/// read.
bool read_whole_file(const std::string& path, std::string& content);

/// Everything a cycle's outputs change in the installed files.
struct output_changes {
    std::vector<zone_change> zone_files;  // sorted by zone name
    std::vector<zone_change> data_zones;  // sorted by zone name
    bool zone_list_changed = false;
    bool data_changed = false;
    bool ldif_changed = false;
    std::string zone_list_hunks;  // with hunks asked for and the zone list changed

    bool any() const { return zone_list_changed || data_changed || ldif_changed || !zone_files.empty(); }

    /// Adds a removed zone file for each of `files` (zone file paths, each
    /// "<name>.db", as stale_zone_files gives them), with the lines of the
    /// installed file, and sorts zone_files by name. The zone is named as
    /// its file without ".db": "ZONE", or "VIEW/ZONE" in a view's directory.
    void add_removed_zone_files(const std::vector<std::string>& files, bool hunks);
};

/// Writes the plan of `changes` to `out`: a section per output the run
/// writes, "zone files:" and "data:", each followed by one line per zone,
/// "+ NAME +N", "~ NAME +N -M" or "- NAME -M" (N and M the lines added and
/// removed; the data file's zone "" is shown as "(location codes)"), or
/// given as "zone files: no change"; then "named.zones: would change" or
/// "named.zones: no change", and the same for the LDIF file.
void write_plan(FILE* out, const output_changes& changes, bool zone_files, bool data, bool zone_list, bool ldif);

/// Writes every change of `changes` that has hunks as a unified diff, in the
/// plan's order: each zone file ("--- NAME.db" and "+++ NAME.db", /dev/null
/// for the side that has none), each zone of the data file ("--- data NAME",
/// "+++ data NAME"), then the zone list.
void write_plan_diffs(FILE* out, const output_changes& changes);
