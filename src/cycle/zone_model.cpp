#include "cycle/zone_model.h"

#include <algorithm>
#include <strings.h>
#include <unordered_set>

#include "text/scan.h"

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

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

size_t zone_model::uuid_hash::operator()(const uuid_key& k) const {
    uint64_t a, b;
    memcpy(&a, k.bytes.data(), 8);
    memcpy(&b, k.bytes.data() + 8, 8);
    return static_cast<size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
}

void zone_model::begin_session(LDAP* ld) {
    ld_ = ld;
    session_++;
    refreshing_ = true;
    refresh_order_.clear();
}

void zone_model::entry_changed(const std::string& uuid, LDAPMessage* msg, change how) {
    note_change();
    uuid_key id(uuid);
    auto it = entries_.find(id);
    if (!msg) {
        // Reported as present by UUID alone: unchanged.
        if (it != entries_.end()) {
            it->second.seen = session_;
            if (refreshing_ && it->second.what == zone_entry) refresh_order_.push_back(it->second.zone);
        }
        return;
    }
    entry_reader r(ld_, msg);
    std::string dn = r.dn();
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
    if (it != entries_.end() && it->second.what != what) {
        remove(it);
        it = entries_.end();
    }
    if (!what) return;
    const uint64_t dn_hash = hash64(dn);
    const bool known = it != entries_.end();
    // Unchanged only when both reports carry the same entryCSN (an OpenLDAP
    // refresh after a reconnection sends every entry as an add). A server
    // without entryCSN (389-ds) cannot tell, and a modify state says the
    // entry changed whatever it carries.
    const bool same = known && how != change::modified && csn && it->second.csn == csn &&
                      it->second.dn_hash == dn_hash;
    entry_info info = known ? it->second : entry_info{};
    info.csn = csn;
    info.dn_hash = dn_hash;
    info.seen = session_;
    info.what = what;
    if (what == loccode_entry) {
        if (!same) loccodes_dirty = true;
    } else if (what == zone_entry) {
        zone_slot* z = info.zone;
        if (known) count_serial(*z, false);
        if (!known) {
            order.push_back(std::make_unique<zone_slot>());
            z = order.back().get();
            z->dn = dn;
            z->key = lower(dn);
            by_key_[z->key] = z;
            info.zone = z;
            zone_set_changed = true;
        } else if (z->dn != dn) {
            by_key_.erase(z->key);
            z->dn = dn;
            z->key = lower(dn);
            by_key_[z->key] = z;
            zone_set_changed = true;
        }
        if (!same) z->dirty = true;
        z->has_serial = has_serial;
        z->serial = static_cast<uint32_t>(serial);
        count_serial(*z, true);
        if (refreshing_) refresh_order_.push_back(z);
    } else {
        zone_slot* owner = nearest_zone(lower(dn), false);
        if (!same || owner != info.zone) {
            dirty_from(info.zone);
            dirty_from(owner);
        }
        info.zone = owner;
    }
    entries_[id] = info;
}

void zone_model::entry_deleted(const std::string& uuid) {
    note_change();
    auto it = entries_.find(uuid_key(uuid));
    if (it != entries_.end()) remove(it);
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
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->second.seen != session_) remove(it);
        it = next;
    }
    // The zones in the order the server gives them now, as a one-shot
    // export reads them.
    std::vector<zone_slot*> now;
    std::unordered_set<zone_slot*> placed;
    for (zone_slot* z : refresh_order_)
        if (z->alive && placed.insert(z).second) now.push_back(z);
    std::vector<zone_slot*> before;
    for (auto& z : order)
        if (z->alive) before.push_back(z.get());
    for (zone_slot* z : before)
        if (!placed.count(z)) now.push_back(z);
    if (now != before) order_changed = true;
    std::unordered_map<zone_slot*, size_t> rank;
    for (size_t i = 0; i < now.size(); i++) rank[now[i]] = i;
    compact();
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::unique_ptr<zone_slot>& a, const std::unique_ptr<zone_slot>& b) {
                         return rank[a.get()] < rank[b.get()];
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

zone_slot* zone_model::find(const std::string& dn) const {
    auto it = by_key_.find(lower(dn));
    return it == by_key_.end() ? nullptr : it->second;
}

void zone_model::mark_all_dirty() {
    for (auto& z : order) z->dirty = true;
    loccodes_dirty = true;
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
    last_change = steady::now();
    if (!pending) first_change = last_change;
    pending = true;
}

zone_slot* zone_model::nearest_zone(const std::string& key, bool self) const {
    std::string_view at(key);
    if (self) {
        auto it = by_key_.find(key);
        if (it != by_key_.end()) return it->second;
    }
    std::string_view up;
    while (parent_of(at, up)) {
        auto it = by_key_.find(std::string(up));
        if (it != by_key_.end()) return it->second;
        at = up;
    }
    return nullptr;
}

void zone_model::dirty_from(zone_slot* z) {
    while (z && z->alive) {
        z->dirty = true;
        std::string_view up;
        if (!parent_of(z->key, up)) break;
        z = nearest_zone(std::string(up), true);
    }
}

void zone_model::remove(entry_map::iterator it) {
    entry_info info = it->second;
    entries_.erase(it);
    if (info.what == loccode_entry) {
        loccodes_dirty = true;
    } else if (info.what == zone_entry) {
        zone_slot* z = info.zone;
        if (z && z->alive) {
            count_serial(*z, false);
            z->alive = false;
            z->parts = zone_parts{};
            by_key_.erase(z->key);
            dead_++;
            zone_set_changed = true;
        }
    } else {
        dirty_from(info.zone);
    }
}

void zone_model::compact() {
    if (!dead_) return;
    for (auto& e : entries_)
        if (e.second.zone && !e.second.zone->alive) e.second.zone = nullptr;
    order.erase(std::remove_if(order.begin(), order.end(),
                               [](const std::unique_ptr<zone_slot>& z) { return !z->alive; }),
                order.end());
    dead_ = 0;
}
