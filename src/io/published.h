// What a zone list or a tinydns data file publishes, and the shrink guard
// that compares a cycle's new outputs with the installed ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// The zone names of the `zone "NAME" IN {` stanzas of a zone list
/// (named.zones); in the views form, those of the view "any". Empty when
/// the file does not exist; throws fatal_error when it exists but cannot be
/// read.
std::set<std::string> zones_in_zone_list(const std::string& path);

/// The zone names of the Z lines of a tinydns data file, as written there
/// (escapes kept). Empty when the file does not exist; throws fatal_error
/// when it exists but cannot be read.
std::set<std::string> zones_in_data(const std::string& path);

/// zones_in_zone_list and zones_in_data for a file's content `text`.
std::set<std::string> zones_in_zone_list_text(std::string_view text);
std::set<std::string> zones_in_data_text(std::string_view text);
/// Adds the zones of the Z lines of data file content `text` to `zones`.
void add_zones_in_data_text(std::string_view text, std::set<std::string>& zones);

/// One output that would lose too much.
struct shrink_finding {
    std::string output;              // the installed file as messages name it
    size_t installed = 0;            // zones the installed file publishes
    size_t published = 0;            // zones the new file publishes
    std::vector<std::string> lost;   // installed zones the new file lacks, sorted
};

/// Whether going from `installed` zones to a new file that lacks `lost` of
/// them and publishes `published` in all is too much for `limit`: with -1
/// (the default rule) when no zone is left while some are installed, or
/// when more than half go of at least 10; with 0 to 100 when more than that
/// percentage goes, whatever the count (100 never refuses).
bool shrinks_too_much(size_t installed, size_t lost, size_t published, int32_t limit);

/// Compares the new file `fresh` with the installed `installed` (the sets
/// of zones each publishes) under `limit`; true, and `finding` filled, when
/// the new file loses too much.
bool compare_published(const std::string& output, const std::set<std::string>& installed,
                       const std::set<std::string>& fresh, int32_t limit, shrink_finding& finding);

/// What `finding` loses, as the warning says it: "the new data would
/// publish N zones where the installed one publishes M, losing K: NAMES",
/// up to five lost zone names shown.
std::string shrink_finding_text(const shrink_finding& finding);

/// The warning lines for `findings` (each output with its counts and up to
/// five lost zone names, then the verdict naming the limit and --force),
/// without trailing newlines.
std::vector<std::string> shrink_messages(const std::vector<shrink_finding>& findings, int32_t limit);

/// The rule of the shrink guard under `limit`, as the messages name it,
/// e.g. "more than 20% lost".
std::string shrink_rule(int32_t limit);
