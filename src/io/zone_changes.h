// What the installs since the command last succeeded changed in the
// published zones, told to the command: the zones added, changed and
// removed, and whether data and named.zones changed.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "io/changes.h"
#include "io/published.h"

/// The changes of one or more installs, zone name by zone name. A zone is
/// added when no installed output published it and a new one does,
/// removed in the reverse case, and changed when it is published before
/// and after and its zone file or its data lines differ (or it moved from
/// one output to the other).
class zone_changes {
public:
    /// Notes one change of `zone` in this install. Within one install the
    /// notes of a zone combine: added (and not removed) stays added,
    /// removed (and not added) stays removed, anything else is changed.
    void note(std::string_view zone, change_kind change);

    /// Notes each of `changes` (the zone "", the location codes, is no
    /// zone); as changed only, with `as_changed`.
    void note_all(const std::vector<zone_change>& changes, bool as_changed = false);

    /// Notes the zones of `now` missing from `before` as added and the
    /// reverse as removed (the zones that one output publishes).
    void note_sets(const std::set<std::string>& before, const std::set<std::string>& now);
    void note_sets(const name_list& before, const name_list& now);

    /// Takes the changes of a later install into these, as if one install
    /// had made both: added then removed is removed, removed then added is
    /// changed, added then changed stays added. The flags add up.
    void merge(const zone_changes& later);

    /// Whether the data file, or named.zones, changed.
    bool data_changed = false;
    bool zone_list_changed = false;

    /// The lines of the changed-zone file, "added NAME", "changed NAME" or
    /// "removed NAME", sorted by name.
    std::vector<std::string> lines() const;

    /// No zone changed and neither flag is set.
    bool empty() const { return zones_.empty() && !data_changed && !zone_list_changed; }

    void clear() { *this = zone_changes(); }

private:
    static change_kind settled(uint8_t bits);
    std::map<std::string, uint8_t, std::less<>> zones_;
};
