#include "cycle/zone_model.h"

#include <algorithm>
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "text/fatal_error.h"
#include "text/scan.h"

namespace {

uint64_t hash64(std::string_view s, uint64_t h = 0xcbf29ce484222325ULL) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The DN below which `dn` lies: what follows its first comma that is not
// escaped. False for a DN of one RDN.
bool parent_of(std::string_view dn, std::string_view& parent) {
    for (size_t i = 0; i < dn.size(); i++) {
        if (dn[i] == '\\') {
            i++;
        } else if (dn[i] == ',') {
            parent = dn.substr(i + 1);
            while (!parent.empty() && parent.front() == ' ') parent.remove_prefix(1);
            return true;
        }
    }
    return false;
}

}  // namespace

void zone_model::begin_session(LDAP* ld) {
    drop_early_export();
    ld_ = ld;
    refreshing_ = true;
    refresh_order_.clear();
    entries_.for_each([](entry_record& r) { r.set_seen(false); });
}

void zone_model::entry_changed(const std::string& uuid, LDAPMessage* msg, change how) {
    note_change();
    entry_record* found = entries_.find(uuid);
    if (!msg) {
        // Reported as present by UUID alone: unchanged.
        if (found) {
            found->set_seen(true);
            if (refreshing_ && found->kind() == zone_entry) refresh_order_.push_back(slot(found->zone()));
        }
        return;
    }
    entry_reader r(ld_, msg);
    const std::string& dn = r.dn();
    uint8_t what = 0;
    bool has_serial = false;
    unsigned long serial = 0;
    uint64_t csn = 0;
    while (r.next()) {
        const char* name = r.name();
        if (!strcasecmp(name, "objectClass")) {
            for (const berval* v = r.values(); v->bv_val; v++) {
                std::string_view c(v->bv_val, v->bv_len);
                if (c.size() == 7 && !strncasecmp(c.data(), "DNSzone", 7))
                    what = zone_entry;
                else if (c.size() == 8 && !strncasecmp(c.data(), "DNSrrset", 8) && what != zone_entry)
                    what = rrset_entry;
                else if (c.size() == 11 && !strncasecmp(c.data(), "DNSloccodes", 11) && !what)
                    what = loccode_entry;
            }
        } else if (!strcasecmp(name, "DNSserial")) {
            // As the fingerprint search reads it: the first value, whole.
            has_serial = scan_unsigned(r.first().bv_val, r.first().bv_len, serial);
        } else if (!strcasecmp(name, "entryCSN")) {
            csn = hash64({r.first().bv_val, r.first().bv_len});
            if (!csn) csn = 1;
        }
    }
    if (found && found->kind() != what) {
        remove(uuid, *found);
        found = nullptr;
    }
    if (!what) return;
    // The entryCSN and the DN in one hash: a rename changes it.
    uint64_t state = 0;
    if (csn) {
        state = hash64(dn, csn);
        if (!state) state = 1;
    }
    const bool known = found != nullptr;
    // Unchanged only when both reports carry the same entryCSN (an OpenLDAP
    // refresh after a reconnection sends every entry as an add). A server
    // without entryCSN (389-ds) cannot tell, and a modify state says the
    // entry changed whatever it carries.
    const bool same = known && how != change::modified && state && found->state() == state;
    const uint32_t was_in = known ? found->zone() : 0;
    uint32_t zone = was_in;
    if (what == loccode_entry) {
        if (!same) loccodes_dirty = true;
    } else if (what == zone_entry) {
        zone_slot* z = slot(was_in);
        if (known) count_serial(*z, false);
        if (!known) {
            z = add_zone(dn);
            zone_set_changed = true;
        } else if (z->dn != dn) {
            by_dn_.erase(z->dn, z->id);
            z->dn = dn;
            by_dn_.insert(z->id);
            zone_set_changed = true;
        }
        if (!same) z->dirty = true;
        z->has_serial = has_serial;
        z->serial = static_cast<uint32_t>(serial);
        count_serial(*z, true);
        if (refreshing_) refresh_order_.push_back(z);
        zone = z->id;
    } else {
        zone_slot* owner = nearest_zone(dn, false);
        zone = owner ? owner->id : 0;
        if (!same || zone != was_in) {
            dirty_from(slot(was_in));
            dirty_from(owner);
        }
    }
    // Looked up again: adding a zone slot does not move the records, but
    // the insert may.
    entry_record& rec = entries_.insert(uuid, what);
    rec.set_state(state);
    rec.set_seen(true);
    rec.set_zone(zone);
}

void zone_model::entry_deleted(const std::string& uuid) {
    note_change();
    if (entry_record* found = entries_.find(uuid)) remove(uuid, *found);
}

void zone_model::refresh_done(bool everything) {
    refreshing_ = false;
    if (!everything) {
        // Resumed: only what changed was reported, in the persist phase's
        // way. The zones keep their order, new ones at the end, as the
        // server gives them.
        refresh_order_.clear();
        refresh_order_.shrink_to_fit();
        return;
    }
    // What this session's refresh did not report is gone.
    std::vector<entry_record> gone;
    entries_.for_each([&](entry_record& r) {
        if (!r.seen()) gone.push_back(r);
    });
    for (const entry_record& r : gone) remove(entry_table::uuid_of(r), r);
    // The zones in the order the server gives them now, as a one-shot
    // export reads them: those the refresh reported first, in its order,
    // then the others in the order they had.
    constexpr uint32_t unplaced = UINT32_MAX;
    std::vector<uint32_t> rank(by_id_.size(), unplaced);
    uint32_t next = 0;
    for (zone_slot* z : refresh_order_)
        if (z->alive && rank[z->id] == unplaced) rank[z->id] = next++;
    bool first = true;
    uint32_t last = 0;
    for (auto& z : order) {
        if (!z->alive) continue;
        if (rank[z->id] == unplaced) rank[z->id] = next++;
        if (!first && rank[z->id] < last) order_changed = true;
        last = rank[z->id];
        first = false;
    }
    compact();
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::unique_ptr<zone_slot>& a, const std::unique_ptr<zone_slot>& b) {
                         return rank[a->id] < rank[b->id];
                     });
    refresh_order_.clear();
    refresh_order_.shrink_to_fit();
}

bool zone_model::has_changes() const {
    if (zone_set_changed || loccodes_dirty || order_changed) return true;
    for (const auto& z : order)
        if (z->alive && z->dirty) return true;
    return false;
}

zone_slot* zone_model::find(const std::string& dn) const { return slot(by_dn_.find(dn)); }

void zone_model::mark_all_dirty() {
    for (auto& z : order) z->dirty = true;
    loccodes_dirty = true;
}

void zone_model::keep_early_export(std::vector<early_zone>&& zones, std::string&& warnings) {
    early_ = std::move(zones);
    early_warnings_ = std::move(warnings);
}

void zone_model::drop_early_export() {
    if (!early_.empty()) std::vector<early_zone>().swap(early_);
    std::string().swap(early_warnings_);
}

namespace {

// A copy of `parts` that takes its data lines and LDIF echo over instead of
// copying them: they stay where they were allocated.
zone_parts copy_taking_text(zone_parts& parts) {
    zone_parts copy;
    copy.ldif.swap(parts.ldif);
    copy.tally = parts.tally;
    copy.names.reserve(parts.names.size());
    for (zone_name_part& b : parts.names) {
        std::string lines;
        lines.swap(b.tinydns);
        copy.names.push_back(b);
        copy.names.back().tinydns.swap(lines);
    }
    return copy;
}

}  // namespace

void zone_model::render_all(const ldap_connection& con, const settings& options, const part_sink& sink,
                            const view_plan* views) {
    std::vector<early_zone> zones;
    if (early_.empty() || views) {
        drop_early_export();
        // Read on a thread of its own, as the early export is: what it
        // allocates lies in that thread's heap, apart from what is kept.
        std::exception_ptr failed;
        std::thread reader([&] {
            try {
                render_all_zones(
                    con, options,
                    [&](const std::string& dn, zone_parts&& p, std::vector<rendered_file>&& f) {
                        zones.push_back(early_zone{dn, std::move(p), std::move(f)});
                    },
                    views);
            } catch (...) {
                failed = std::current_exception();
            }
        });
        reader.join();
        if (failed) std::rethrow_exception(failed);
    } else {
        zones.swap(early_);
        fputs(early_warnings_.c_str(), stderr);
        std::string().swap(early_warnings_);
    }
    // What is kept of the parts is copied on this thread, all of it before
    // the export's own parts are freed: the kept parts then lie together,
    // apart from the export's memory, which goes back to the system whole
    // instead of staying in holes between them. (Freed one by one between
    // the copies, each copy would take its original's place from this
    // thread's cache.) The data lines and LDIF echo are not copied: they are
    // dropped once installed, and stay in the export's memory until then.
    std::vector<zone_parts> kept;
    kept.reserve(zones.size());
    for (early_zone& z : zones) kept.push_back(copy_taking_text(z.parts));
    for (early_zone& z : zones) z.parts = zone_parts{};
    for (size_t i = 0; i < zones.size(); i++) sink(zones[i].dn, std::move(kept[i]), std::move(zones[i].files));
}

void zone_model::compact_if_worth() {
    if (dead_ > order.size() / 4 + 64) compact();
}

void zone_model::count_serial(const zone_slot& z, bool in) {
    if (!z.has_serial) return;
    serial_checksum one;
    checksum_add(one, z.dn.data(), z.dn.size(), z.serial);
    if (in) {
        checksum_.num += one.num;
        checksum_.sum += one.sum;
    } else {
        checksum_.num -= one.num;
        checksum_.sum -= one.sum;
    }
}

void zone_model::note_change() {
    // The export read beside the refresh no longer shows the directory.
    drop_early_export();
    last_change = steady::now();
    if (!pending) first_change = last_change;
    pending = true;
}

zone_slot* zone_model::add_zone(const std::string& dn) {
    uint32_t id;
    if (!free_ids_.empty()) {
        id = free_ids_.back();
        free_ids_.pop_back();
    } else {
        if (by_id_.size() > max_zone_id) throw fatal_error::out_of_memory();
        id = static_cast<uint32_t>(by_id_.size());
        by_id_.push_back(nullptr);
    }
    order.push_back(std::make_unique<zone_slot>());
    zone_slot* z = order.back().get();
    z->dn = dn;
    z->id = id;
    by_id_[id] = z;
    by_dn_.insert(id);
    return z;
}

zone_slot* zone_model::nearest_zone(std::string_view dn, bool self) const {
    if (self)
        if (zone_slot* z = slot(by_dn_.find(dn))) return z;
    std::string_view up;
    while (parent_of(dn, up)) {
        if (zone_slot* z = slot(by_dn_.find(up))) return z;
        dn = up;
    }
    return nullptr;
}

void zone_model::dirty_from(zone_slot* z) {
    while (z && z->alive) {
        z->dirty = true;
        std::string_view up;
        if (!parent_of(z->dn, up)) break;
        z = nearest_zone(up, true);
    }
}

void zone_model::remove(std::string_view uuid, entry_record r) {
    entries_.erase(uuid);
    if (r.kind() == loccode_entry) {
        loccodes_dirty = true;
    } else if (r.kind() == zone_entry) {
        zone_slot* z = slot(r.zone());
        if (z && z->alive) {
            count_serial(*z, false);
            z->alive = false;
            z->parts = zone_parts{};
            by_dn_.erase(z->dn, z->id);
            dead_++;
            zone_set_changed = true;
        }
    } else {
        dirty_from(slot(r.zone()));
    }
}

void zone_model::compact() {
    if (!dead_) return;
    entries_.for_each([&](entry_record& r) {
        if (r.zone() && !by_id_[r.zone()]->alive) r.set_zone(0);
    });
    for (auto& z : order)
        if (!z->alive) {
            by_id_[z->id] = nullptr;
            free_ids_.push_back(z->id);
        }
    order.erase(std::remove_if(order.begin(), order.end(),
                               [](const std::unique_ptr<zone_slot>& z) { return !z->alive; }),
                order.end());
    dead_ = 0;
}
