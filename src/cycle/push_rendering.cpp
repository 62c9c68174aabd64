#include "cycle/push_rendering.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "io/published.h"
#include "text/escape.h"
#include "text/scan.h"

namespace {

// Whether two zone name parts give the same pointers (given, and held
// back for the end of the data file).
bool same_pointers(const zone_name_part& a, const zone_name_part& b) {
    return a.pointers.given == b.pointers.given && a.pointers.held_keys == b.pointers.held_keys &&
           a.pointers.held_lines == b.pointers.held_lines;
}

// Whether two zone name parts give the same data lines.
bool same_data(const zone_name_part& a, const zone_name_part& b) {
    return a.data_hash == b.data_hash && same_pointers(a, b);
}

// Notes as changed every zone name of one zone entry whose data lines
// differ between `before` and `now`, or that is in one only: another entry
// may still publish it, and the zone sets of the whole outputs say whether
// it was added or removed.
void note_data_changes(const zone_parts& before, const zone_parts& now, zone_changes& changes) {
    for (const zone_name_part& b : now.names) {
        auto it = std::find_if(before.names.begin(), before.names.end(),
                               [&](const zone_name_part& a) { return a.name == b.name; });
        if (it == before.names.end() || !same_data(*it, b)) changes.note(b.name, change_kind::changed);
    }
    for (const zone_name_part& a : before.names)
        if (std::none_of(now.names.begin(), now.names.end(), [&](const zone_name_part& b) { return a.name == b.name; }))
            changes.note(a.name, change_kind::changed);
}

// Notes in `b` what is kept of its data lines once they are dropped (their
// hash only when `hashed`: it tells the command what changed).
void note_kept_data(zone_name_part& b, bool hashed) {
    if (hashed) b.data_hash = std::hash<std::string_view>()(b.tinydns);
    name_list zones;
    add_zones_in_data_text(b.tinydns, zones);
    b.own_data_zone = zones.size() == 1 && zones[0] == tinydns_escape(b.name);
}

}  // namespace

size_t zone_key_hash::operator()(std::string_view name) const {
    return static_cast<size_t>(hash_ignoring_ascii_case(name));
}

bool zone_key_equal::operator()(std::string_view a, std::string_view b) const {
    return same_ignoring_ascii_case(a, b);
}

void rendering::keep(zone_slot* z, zone_parts&& parts, std::vector<rendered_file>&& rendered) {
    for (zone_name_part& b : parts.names) note_kept_data(b, changes != nullptr);
    // Each zone name part has its name's Z line: the same names publish
    // the same zones.
    bool same_names = z->parts.names.size() == parts.names.size();
    for (size_t i = 0; same_names && i < parts.names.size(); i++)
        same_names = parts.names[i].name == z->parts.names[i].name;
    if (same_names) {
        // Published as before, unless the owners are found anew.
        for (size_t i = 0; i < parts.names.size(); i++) {
            zone_name_part& b = parts.names[i];
            const zone_name_part& a = z->parts.names[i];
            b.published = a.published;
            if (!b.published) continue;
            if (b.stanza != a.stanza || b.view_stanzas != a.view_stanzas) stanzas_changed = true;
            if (!same_pointers(a, b)) pointers_changed = true;
        }
    } else {
        owners_changed = names_changed = true;
    }
    if (changes) note_data_changes(z->parts, parts, *changes);
    record_sets_added += static_cast<int64_t>(parts.tally.record_sets) - static_cast<int64_t>(z->parts.tally.record_sets);
    z->parts = std::move(parts);
    z->dirty = false;
    files[z] = std::move(rendered);
    rendered_now.push_back(z);
}

void drop_rendered_text(rendering& r, bool ldif) {
    for (zone_slot* z : r.rendered_now) {
        for (zone_name_part& b : z->parts.names)
            if (b.own_data_zone) std::string().swap(b.tinydns);
        if (ldif) std::string().swap(z->parts.ldif);
    }
}

void render_dirty(const ldap_connection& con, const settings& options, zone_model& m, rendering& r) {
    auto render_one = [&](zone_slot* z) {
        bool found = false;
        render_zone(
            con, options, z->dn,
            [&](const std::string&, zone_parts&& p, std::vector<rendered_file>&& f) {
                found = true;
                r.keep(z, std::move(p), std::move(f));
            },
            r.views);
        // Gone from the server: its deletion is on its way.
        if (!found) r.keep(z, zone_parts{}, {});
    };
    std::vector<zone_slot*> dirty;
    for (auto& z : m.order)
        if (z->alive && z->dirty) dirty.push_back(z.get());
    // Many dirty zones (the first regeneration, a bulk load) are read in
    // one export with its searches running ahead; a few, one by one.
    if (dirty.size() > std::max<size_t>(64, m.alive() / 8)) {
        m.render_all(
            con, options,
            [&](const std::string& dn, zone_parts&& p, std::vector<rendered_file>&& f) {
                zone_slot* z = m.find(dn);
                if (z && z->alive) r.keep(z, std::move(p), std::move(f));
            },
            r.views);
        for (zone_slot* z : dirty)
            if (z->dirty) r.keep(z, zone_parts{}, {});
    } else {
        for (zone_slot* z : dirty) render_one(z);
    }
    if (m.loccodes_dirty) {
        m.loccodes = render_loccodes(con, options);
        m.loccodes_dirty = false;
    }

    // The first zone entry of a zone name, in the directory's order, has its
    // data lines, zone file and stanza published. A zone that gains a name,
    // or loses it to an earlier entry, without being rendered now, is
    // rendered for its zone file.
    while (r.owners_changed) {
        std::vector<zone_slot*> more;
        zone_key_set taken;
        for (auto& z : m.order) {
            if (!z->alive) continue;
            bool moved = false;
            for (zone_name_part& b : z->parts.names) {
                bool first = taken.insert(b.name).second;
                if (first != b.published && !r.files.count(z.get())) moved = true;
            }
            if (moved) more.push_back(z.get());
        }
        if (more.empty()) break;
        for (zone_slot* z : more) render_one(z);
    }
}
