#include "io/zone_changes.h"

namespace {

uint8_t bit(change_kind k) { return static_cast<uint8_t>(1u << static_cast<unsigned>(k)); }

}  // namespace

void zone_changes::note(std::string_view zone, change_kind change) {
    auto it = zones_.find(zone);
    if (it == zones_.end()) it = zones_.emplace(std::string(zone), 0).first;
    it->second |= bit(change);
}

void zone_changes::note_all(const std::vector<zone_change>& changes, bool as_changed) {
    for (const zone_change& c : changes)
        if (!c.zone.empty()) note(c.zone, as_changed ? change_kind::changed : c.kind);
}

void zone_changes::note_sets(const std::set<std::string>& before, const std::set<std::string>& now) {
    for (const std::string& z : now)
        if (!before.count(z)) note(z, change_kind::added);
    for (const std::string& z : before)
        if (!now.count(z)) note(z, change_kind::removed);
}

void zone_changes::note_sets(const name_list& before, const name_list& now) {
    for (size_t i = 0; i < now.size(); i++)
        if (!before.contains(now[i])) note(now[i], change_kind::added);
    for (size_t i = 0; i < before.size(); i++)
        if (!now.contains(before[i])) note(before[i], change_kind::removed);
}

change_kind zone_changes::settled(uint8_t bits) {
    const bool added = bits & bit(change_kind::added);
    const bool removed = bits & bit(change_kind::removed);
    if (added && !removed) return change_kind::added;
    if (removed && !added) return change_kind::removed;
    return change_kind::changed;
}

void zone_changes::merge(const zone_changes& later) {
    data_changed = data_changed || later.data_changed;
    zone_list_changed = zone_list_changed || later.zone_list_changed;
    for (const auto& [zone, bits] : later.zones_) {
        const change_kind next = settled(bits);
        auto it = zones_.find(zone);
        if (it == zones_.end()) {
            zones_.emplace(zone, bit(next));
            continue;
        }
        const change_kind first = settled(it->second);
        change_kind both = next;
        if (first == change_kind::added && next == change_kind::changed) both = change_kind::added;
        else if (first == change_kind::removed && next == change_kind::added) both = change_kind::changed;
        it->second = bit(both);
    }
}

std::vector<std::string> zone_changes::lines() const {
    std::vector<std::string> out;
    out.reserve(zones_.size());
    for (const auto& [zone, bits] : zones_) {
        const change_kind k = settled(bits);
        const char* word = k == change_kind::added ? "added " : k == change_kind::removed ? "removed " : "changed ";
        out.push_back(word + zone);
    }
    return out;
}
