// What one regeneration of a push daemon renders: the dirty zone entries
// read again, and the zones whose published names move.
#pragma once

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/settings.h"
#include "cycle/zone_model.h"
#include "directory/connection.h"
#include "export/zone_parts.h"
#include "io/zone_changes.h"

/// Published zone names as the outputs tell them apart: ignoring ASCII
/// case (named refuses a zone list that names one zone twice in any case).
struct zone_key_hash {
    size_t operator()(std::string_view name) const;
};
struct zone_key_equal {
    bool operator()(std::string_view a, std::string_view b) const;
};
using zone_key_set = std::unordered_set<std::string_view, zone_key_hash, zone_key_equal>;

/// One regeneration's rendering: the zones rendered and their zone files,
/// and what may have moved since the last regeneration. One per
/// regeneration, owned by push_regeneration::run; the assembly writes the
/// zone files it holds.
struct rendering {
    std::unordered_map<zone_slot*, std::vector<rendered_file>> files;
    std::vector<zone_slot*> rendered_now;
    // Whether the zones the outputs publish may differ from the last
    // install's; when not, the shrink guard has nothing to compare.
    bool names_changed = false;
    // Whether which entry publishes a zone name may differ from the last
    // regeneration; when not, every kept published flag stands.
    bool owners_changed = false;
    // Whether a rendered zone's published name has another zone list
    // stanza, or other pointers (which the data file's held pointers
    // come from), than before; only kept while the owners stand.
    bool stanzas_changed = false;
    bool pointers_changed = false;
    // With BIND views: whether the plan differs from the one of the last
    // regeneration (its views' first lines are in named.zones).
    bool views_changed = false;
    // What the rendered zones' record sets added up to, less what they
    // were before.
    int64_t record_sets_added = 0;
    // The zones whose data lines changed, for the command (when there is
    // one); the zone files and the zones added and removed are found later.
    zone_changes* changes = nullptr;
    // With BIND views: the plan every zone is rendered with.
    const view_plan* views = nullptr;

    /// Takes the new parts of `z` (cleared of its dirty flag), its zone
    /// files, and notes in `changes` the zone names whose data lines differ.
    void keep(zone_slot* z, zone_parts&& parts, std::vector<rendered_file>&& rendered);
};

/// Frees the data lines of the zones rendered in `r` (but those whose Z
/// lines name other zones than their own, which the shrink guard reads),
/// and with `ldif` their LDIF echo: once installed they are copied from the
/// installed files, and a zone not installed stays dirty, to be rendered
/// again.
void drop_rendered_text(rendering& r, bool ldif);

/// Renders the dirty zones of `m` into `r` (and the location codes when
/// dirty), and every zone whose published zone names move. A failed read
/// throws fatal_error.
void render_dirty(const ldap_connection& con, const settings& options, zone_model& m, rendering& r);
