#include "cycle/push_assembly.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "io/spliced_writer.h"
#include "text/escape.h"
#include "text/fatal_error.h"

namespace {

uint64_t hash64(std::string_view s, uint64_t h = 0xcbf29ce484222325ULL) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// A hash of what the zone names of `parts` give the data file: their lines
// and the pointers they hold back or give.
uint64_t data_hash_of(const zone_parts& parts) {
    uint64_t h = hash64({});
    for (const zone_name_part& b : parts.names) {
        h = hash64(b.name, hash64(b.tinydns, h));
        for (uint64_t k : b.pointers.given) h = hash64(std::string_view(reinterpret_cast<const char*>(&k), sizeof k), h);
        for (uint64_t k : b.pointers.held_keys)
            h = hash64(std::string_view(reinterpret_cast<const char*>(&k), sizeof k), h);
        h = hash64(b.pointers.held_lines, h);
    }
    return h;
}

// Notes every zone name of `before` and `now` as changed: the data lines of
// their entry changed; another entry may still publish them, and the zone
// sets of the whole outputs say whether they were added or removed.
void note_names(const zone_parts& before, const zone_parts& now, zone_changes& changes) {
    for (const zone_parts* p : {&before, &now})
        for (const zone_name_part& b : p->names) changes.note(b.name, change_kind::changed);
}

}  // namespace

std::string data_zone_list(std::string_view tinydns) {
    std::string zones;
    size_t at = 0;
    while (at < tinydns.size()) {
        size_t end = tinydns.find('\n', at);
        if (end == std::string_view::npos) end = tinydns.size();
        if (tinydns[at] == 'Z') {
            size_t colon = tinydns.find(':', at + 1);
            if (colon == std::string_view::npos || colon > end) colon = end;
            zones.append(tinydns.substr(at + 1, colon - at - 1)).push_back('\n');
        }
        at = end + 1;
    }
    return zones;
}

uint64_t file_hash(const std::string& path) {
    uint64_t h = hash64({});
    FILE* fp = fopen(path.c_str(), "r");
    if (!fp) return h;
    std::vector<char> buf(1 << 16);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), fp)) > 0) h = hash64(std::string_view(buf.data(), n), h);
    fclose(fp);
    return h;
}

void push_assembly::keep(zone_slot* z, zone_parts&& parts, std::vector<rendered_file>&& rendered) {
    // Each zone name part has its name's Z line: the same names publish
    // the same zones.
    bool same_names = z->parts.names.size() == parts.names.size();
    for (size_t i = 0; same_names && i < parts.names.size(); i++)
        same_names = parts.names[i].name == z->parts.names[i].name;
    if (same_names) {
        // Published as before, unless the owners are found anew.
        for (size_t i = 0; i < parts.names.size(); i++) parts.names[i].published = z->parts.names[i].published;
    } else {
        owners_changed = names_changed = true;
    }
    if (data_hash_of(parts) != z->data_hash) {
        data_changed = true;
        if (changes) note_names(z->parts, parts, *changes);
    }
    z->parts = std::move(parts);
    z->dirty = false;
    files[z] = std::move(rendered);
    rendered_now.push_back(z);
}

void push_assembly::commit(zone_model& m, bool ldif_in_memory) {
    size_t i = 0;
    for (auto& slot : m.order) {
        zone_slot* z = slot.get();
        if (!z->alive) continue;
        z->data = data_at[i];
        z->ldif = ldif_at[i];
        i++;
    }
    for (zone_slot* z : rendered_now) {
        if (!z->alive) continue;
        z->data_hash = data_hash_of(z->parts);
        z->data_zones.clear();
        for (zone_name_part& b : z->parts.names) {
            if (b.published) z->data_zones += data_zone_list(b.tinydns);
            std::string().swap(b.tinydns);
        }
        if (!ldif_in_memory) std::string().swap(z->parts.ldif);
    }
}

void render_dirty(const ldap_connection& con, const settings& options, zone_model& m, push_assembly& r) {
    auto render_one = [&](zone_slot* z) {
        bool found = false;
        render_zone(con, options, z->dn, [&](const std::string&, zone_parts&& p, std::vector<rendered_file>&& f) {
            found = true;
            r.keep(z, std::move(p), std::move(f));
        });
        // Gone from the server: its deletion is on its way.
        if (!found) r.keep(z, zone_parts{}, {});
    };
    std::vector<zone_slot*> dirty;
    for (auto& z : m.order)
        if (z->alive && z->dirty) dirty.push_back(z.get());
    // Many dirty zones (the first regeneration, a bulk load) are read in
    // one export with its searches running ahead; a few, one by one.
    if (dirty.size() > std::max<size_t>(64, m.alive() / 8)) {
        render_all_zones(con, options, [&](const std::string& dn, zone_parts&& p, std::vector<rendered_file>&& f) {
            zone_slot* z = m.find(dn);
            if (z && z->alive) r.keep(z, std::move(p), std::move(f));
        });
        for (zone_slot* z : dirty)
            if (z->dirty) r.keep(z, zone_parts{}, {});
    } else {
        for (zone_slot* z : dirty) render_one(z);
    }
    if (m.loccodes_dirty) {
        loccode_parts now = render_loccodes(con, options);
        if (now.tinydns != m.loccodes.tinydns) r.data_changed = true;
        m.loccodes = std::move(now);
        m.loccodes_dirty = false;
    }

    // The first zone entry of a zone name, in the directory's order, has its
    // data lines, zone file and stanza published. A zone that gains a name,
    // or loses it to an earlier entry, without being rendered now, is
    // rendered for its zone file.
    while (r.owners_changed) {
        std::vector<zone_slot*> more;
        std::unordered_set<std::string_view> taken;
        for (auto& z : m.order) {
            if (!z->alive) continue;
            bool moved = false;
            for (zone_name_part& b : z->parts.names) {
                bool first = taken.insert(b.key).second;
                if (first != b.published && !r.files.count(z.get())) moved = true;
            }
            if (moved) more.push_back(z.get());
        }
        if (more.empty()) break;
        for (zone_slot* z : more) render_one(z);
    }
}

uint64_t write_outputs(const settings& options, zone_model& m, push_assembly& a, output_set& out) {
    // Which entry publishes each zone name, found before anything is
    // written: the data file and the zone list publish the same names.
    if (a.owners_changed) {
        std::unordered_set<std::string_view> taken;
        for (auto& z : m.order) {
            if (!z->alive) continue;
            for (zone_name_part& b : z->parts.names) {
                const bool first = taken.insert(b.key).second;
                if (first != b.published) a.names_changed = true;
                b.published = first;
            }
        }
    }
    for (auto& z : m.order)
        if (z->alive)
            for (const zone_name_part& b : z->parts.names)
                if (!b.published)
                    fprintf(stderr, "Warning - zone name %s given more than once, left out\n",
                            zonefile_name(b.name).c_str());
    const bool ldif_in_memory = options.ldifname[0] == '-';
    spliced_writer data(out.tinydns(), options.tinydns_textfile);
    spliced_writer ldif(out.ldif(), ldif_in_memory ? std::string() : std::string(options.ldifname));
    a.whole = a.rendered_now.size() >= m.alive();
    uint64_t h = hash64({});
    auto add_data = [&](std::string_view piece) {
        data.add(piece);
        if (a.whole) h = hash64(piece, h);
    };
    add_data(m.loccodes.tinydns);
    add_data(tinydns_zone_header);
    ldif.add(m.loccodes.ldif);
    a.data_at.clear();
    a.ldif_at.clear();
    std::vector<const pointer_log::taken*> pointers;
    for (auto& slot : m.order) {
        zone_slot* z = slot.get();
        if (!z->alive) continue;
        const bool fresh = a.files.count(z) != 0;
        file_range d{data.position(), 0}, l{ldif.position(), 0};
        if (fresh) {
            for (const zone_name_part& b : z->parts.names)
                if (b.published) add_data(b.tinydns);
            ldif.add(z->parts.ldif);
        } else {
            data.copy(z->data.at, z->data.length);
            if (ldif_in_memory) ldif.add(z->parts.ldif);
            else ldif.copy(z->ldif.at, z->ldif.length);
        }
        for (const zone_name_part& b : z->parts.names)
            if (b.published) pointers.push_back(&b.pointers);
        d.length = data.position() - d.at;
        l.length = ldif.position() - l.at;
        a.data_at.push_back(d);
        a.ldif_at.push_back(l);
    }
    if (out.tinydns()) {
        // After the last zone, as a one-shot export writes them.
        char* held = nullptr;
        size_t held_size = 0;
        FILE* mem = open_memstream(&held, &held_size);
        if (!mem) throw fatal_error::out_of_memory();
        pointer_log::write_held(mem, pointers);
        const bool ok = fclose(mem) == 0;
        if (ok) add_data(std::string_view(held, held_size));
        free(held);
        if (!ok) throw fatal_error::out_of_memory();
    }
    a.whole_hash = h;
    data.flush();
    ldif.flush();
    FILE* list = out.zone_list();
    uint64_t list_hash = hash64({});
    std::string chunk;
    auto add = [&](std::string_view piece) {
        list_hash = hash64(piece, list_hash);
        chunk.append(piece.data(), piece.size());
    };
    add(zone_list_header);
    for (auto& z : m.order) {
        if (!z->alive) continue;
        auto rendered = a.files.find(z.get());
        for (size_t i = 0; i < z->parts.names.size(); i++) {
            const zone_name_part& b = z->parts.names[i];
            if (!b.published) continue;
            add(b.stanza);
            if (rendered != a.files.end() && i < rendered->second.size()) {
                const rendered_file& f = rendered->second[i];
                // Published names are unique ignoring case, as the output
                // set wants them; it would give no stream for a repeated one.
                if (FILE* zf = out.open_zone_file(f.zone_name)) {
                    fwrite(f.text.data(), 1, f.text.size(), zf);
                    out.finish_zone_file();
                }
            }
        }
        // Written: the zone files go; the slot stays among the rendered.
        if (rendered != a.files.end()) std::vector<rendered_file>().swap(rendered->second);
        if (list && chunk.size() >= (1 << 20)) {
            fwrite(chunk.data(), 1, chunk.size(), list);
            chunk.clear();
        }
    }
    if (list) fwrite(chunk.data(), 1, chunk.size(), list);
    return list_hash;
}
