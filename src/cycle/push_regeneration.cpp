#include "cycle/push_regeneration.h"

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "export/readers.h"
#include "export/zone_parts.h"
#include "io/output_set.h"
#include "io/published.h"
#include "text/escape.h"
#include "text/fatal_error.h"
#include "text/run_stopped.h"

namespace {

uint64_t hash64(std::string_view s, uint64_t h = 0xcbf29ce484222325ULL) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Gathers small pieces into large writes: the data file of 30,000 zones is
// then a few dozen writes instead of thousands.
class chunked_writer {
public:
    explicit chunked_writer(FILE* out) : out_(out) {
        if (out_) chunk_.reserve(limit);
    }
    ~chunked_writer() { flush(); }
    chunked_writer(const chunked_writer&) = delete;
    chunked_writer& operator=(const chunked_writer&) = delete;
    void add(std::string_view piece) {
        if (!out_) return;
        hash_ = hash64(piece, hash_);
        chunk_.append(piece.data(), piece.size());
        if (chunk_.size() >= limit) flush();
    }
    // A short write shows as the stream's error, which finish() reports.
    void flush() {
        if (out_ && !chunk_.empty()) fwrite(chunk_.data(), 1, chunk_.size(), out_);
        chunk_.clear();
    }

    /// A hash of everything added.
    uint64_t hash() const { return hash_; }

private:
    static constexpr size_t limit = 1 << 20;
    FILE* out_;
    std::string chunk_;
    uint64_t hash_ = hash64({});
};

// Whether two zone name parts give the same data lines.
bool same_data(const zone_name_part& a, const zone_name_part& b) {
    return a.tinydns == b.tinydns && a.pointers.given == b.pointers.given &&
           a.pointers.held_keys == b.pointers.held_keys && a.pointers.held_lines == b.pointers.held_lines;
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

// The hash that chunked_writer gives of the file `path`'s content; that of
// no content when it does not exist or cannot be read.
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

// One regeneration's rendering: the zones rendered and their zone files,
// and what may have moved since the last regeneration.
struct rendering {
    std::unordered_map<zone_slot*, std::vector<rendered_file>> files;
    std::vector<zone_slot*> rendered_now;
    // Whether the zones the outputs publish may differ from the last
    // install's; when not, the shrink guard has nothing to compare.
    bool names_changed = false;
    // Whether which entry publishes a zone name may differ from the last
    // regeneration; when not, every kept published flag stands.
    bool owners_changed = false;
    // The zones whose data lines changed, for the command (when there is
    // one); the zone files and the zones added and removed are found later.
    zone_changes* changes = nullptr;

    // Takes the new parts of `z`.
    void keep(zone_slot* z, zone_parts&& parts, std::vector<rendered_file>&& rendered) {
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
        if (changes) note_data_changes(z->parts, parts, *changes);
        z->parts = std::move(parts);
        z->dirty = false;
        files[z] = std::move(rendered);
        rendered_now.push_back(z);
    }
};

// Renders the dirty zones of `m` into `r`, and every zone whose published
// zone names move. A failed read throws fatal_error.
void render_dirty(const ldap_connection& con, const settings& options, zone_model& m, rendering& r) {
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
        m.loccodes = render_loccodes(con, options);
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

// The hashes of the data file and named.zones as written.
struct output_hashes {
    uint64_t data = 0, zone_list = 0;
};

// Writes the outputs of `m` into `out`: the kept parts, and the zone files
// rendered now.
output_hashes write_outputs(zone_model& m, rendering& r, output_set& out) {
    output_hashes hashes;
    // Which entry publishes each zone name, found before anything is
    // written: the data file and the zone list publish the same names.
    if (r.owners_changed) {
        std::unordered_set<std::string_view> taken;
        for (auto& z : m.order) {
            if (!z->alive) continue;
            for (zone_name_part& b : z->parts.names) {
                const bool first = taken.insert(b.key).second;
                if (first != b.published) r.names_changed = true;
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
    if (FILE* t = out.tinydns()) {
        chunked_writer w(t);
        w.add(m.loccodes.tinydns);
        w.add(tinydns_zone_header);
        std::vector<const pointer_log::taken*> pointers;
        for (auto& z : m.order)
            if (z->alive)
                for (const zone_name_part& b : z->parts.names)
                    if (b.published) {
                        w.add(b.tinydns);
                        pointers.push_back(&b.pointers);
                    }
        // After the last zone, as a one-shot export writes them; gathered
        // first, so that the hash covers them.
        char* held = nullptr;
        size_t held_size = 0;
        FILE* mem = open_memstream(&held, &held_size);
        if (!mem) throw fatal_error::out_of_memory();
        pointer_log::write_held(mem, pointers);
        const bool ok = fclose(mem) == 0;
        if (ok) w.add(std::string_view(held, held_size));
        free(held);
        if (!ok) throw fatal_error::out_of_memory();
        hashes.data = w.hash();
    }
    if (FILE* l = out.ldif()) {
        chunked_writer w(l);
        w.add(m.loccodes.ldif);
        for (auto& z : m.order)
            if (z->alive) w.add(z->parts.ldif);
    }
    chunked_writer list_writer(out.zone_list());
    list_writer.add(zone_list_header);
    for (auto& z : m.order) {
        if (!z->alive) continue;
        auto rendered = r.files.find(z.get());
        for (size_t i = 0; i < z->parts.names.size(); i++) {
            const zone_name_part& b = z->parts.names[i];
            if (!b.published) continue;
            list_writer.add(b.stanza);
            if (rendered != r.files.end() && i < rendered->second.size()) {
                const rendered_file& f = rendered->second[i];
                // Published names are unique ignoring case, as the output
                // set wants them; it would give no stream for a repeated one.
                if (FILE* zf = out.open_zone_file(f.zone_name)) {
                    fwrite(f.text.data(), 1, f.text.size(), zf);
                    out.finish_zone_file();
                }
            }
        }
        if (rendered != r.files.end()) r.files.erase(rendered);
    }
    list_writer.flush();
    hashes.zone_list = list_writer.hash();
    return hashes;
}

}  // namespace

bool push_regeneration::run(const ldap_connection& con, zone_model& m, cycle_memory& memory,
                            const cycle_control& control, const std::chrono::steady_clock::time_point* changed_at) {
    run_metrics& metrics = memory.metrics;
    metrics.last_attempt = unix_now();
    const auto started = std::chrono::steady_clock::now();
    const serial_checksum current = m.fingerprint();
    memory.last_checksum = current;
    if (current.num == 0) {
        metrics.refused_no_serial++;
        // As in polling: no zone with a readable serial (an empty refresh,
        // an access rule that hides the zones) is more likely an outage of
        // the directory than an admin's wish. The dirty zones stay dirty.
        fprintf(stderr, "Warning - no zone with a readable DNSserial found %s, nothing installed\n",
                zone_search_place(options_).c_str());
        memory.install_pending = false;
        return false;
    }
    if (control.stop_requested && control.stop_requested()) throw run_stopped();
    rendering r;
    // The data lines' changes are told only when the data file changes: a
    // first regeneration over outputs that hold it already changes nothing.
    zone_changes these, data_notes;
    if (options_.exec_command[0]) r.changes = &data_notes;
    r.names_changed = m.zone_set_changed || !published_known_;
    r.owners_changed = m.zone_set_changed || m.order_changed || !installed_once_;
    // A regeneration that installs nothing leaves what it rendered to be
    // rendered (and its zone files written) by the next one.
    const bool loccodes_were_dirty = m.loccodes_dirty;
    auto undo = [&] {
        for (zone_slot* z : r.rendered_now) z->dirty = true;
        if (loccodes_were_dirty) m.loccodes_dirty = true;
        m.zone_set_changed = true;
    };
    std::vector<zone_slot*> dirty;
    for (auto& z : m.order)
        if (z->alive && z->dirty) dirty.push_back(z.get());
    try {
        render_dirty(con, options_, m, r);
    } catch (const fatal_error& e) {
        // A zone renamed or deleted while it was read, or the connection
        // gone: the change on its way, or the reconnection, brings the next
        // regeneration.
        if (e.is_memory()) throw;
        for (zone_slot* z : dirty) z->dirty = true;
        undo();
        fprintf(stderr, "Warning - reading the changed zones failed (%s), nothing installed\n", e.what());
        return false;
    }
    for (zone_slot* z : r.rendered_now) {
        metrics.left_out_records += z->parts.tally.left_out_records;
        metrics.left_out_sets += z->parts.tally.left_out_sets;
        metrics.left_out_zones += z->parts.tally.left_out_zones;
    }

    output_set out(options_, control.stop_requested);
    out.open();
    const bool list = out.zone_list() != nullptr, data = out.tinydns() != nullptr;
    const output_hashes hashes = write_outputs(m, r, out);
    const uint64_t list_hash = hashes.zone_list;
    // The first regeneration of a session compares with the installed
    // files, which anything may have written.
    if (list && !zone_list_known_) {
        zone_list_hash_ = file_hash("named.zones");
        zone_list_known_ = true;
    }
    if (r.changes) {
        if (data && !data_known_) data_hash_ = file_hash(options_.tinydns_textfile);
        these.zone_list_changed = list && list_hash != zone_list_hash_;
        these.data_changed = data && hashes.data != data_hash_;
        if (these.data_changed) these.merge(data_notes);
    }
    // named.zones is replaced only when its content changes: named reads
    // the zone list again on a reconfiguration, not on every zone change.
    if (list && list_hash == zone_list_hash_) out.keep_installed_zone_list();
    m.zone_set_changed = false;
    m.order_changed = false;
    out.finish();
    // The last safe point before the renames.
    out.checkpoint();
    const bool guarded = !(options_.force && !memory.force_spent);
    const int32_t limit = guarded ? options_.max_shrink : 100;
    // The shrink guard of a polling cycle, with the zones the new files
    // publish taken from the kept parts and those of the installed files
    // from the last install of this session: reading the files back took
    // most of a regeneration at 30,000 zones. The first regeneration of a
    // session reads the installed files, which anything may have written.
    std::set<std::string> fresh_list, fresh_data;
    for (auto& z : m.order) {
        if (!r.names_changed) break;
        if (!z->alive) continue;
        for (const zone_name_part& b : z->parts.names) {
            if (!b.published) continue;
            if (options_.output & output_bind) fresh_list.insert(b.name);
            if (options_.output & output_tinydns) add_zones_in_data_text(b.tinydns, fresh_data);
        }
    }
    if (!published_known_) {
        if (options_.output & output_bind) installed_list_ = zones_in_zone_list("named.zones");
        if (options_.output & output_tinydns) installed_data_ = zones_in_data(options_.tinydns_textfile);
        published_known_ = true;
    }
    std::vector<shrink_finding> findings;
    shrink_finding f;
    if (!r.names_changed) {
        // The same zones as installed: nothing lost.
    } else if ((options_.output & output_bind) && compare_published("named.zones", installed_list_, fresh_list, limit, f))
        findings.push_back(f);
    if (r.names_changed && (options_.output & output_tinydns) &&
        compare_published("data", installed_data_, fresh_data, limit, f))
        findings.push_back(f);
    bool installed = findings.empty();
    metrics.regenerations++;
    if (installed) {
        if (r.changes) {
            for (const std::string& zone : out.written_zone_files()) these.note(zone, change_kind::changed);
            if (r.names_changed) {
                these.note_sets(installed_list_, fresh_list);
                these.note_sets(installed_data_, fresh_data);
            }
        }
        out.install();
        installed_once_ = true;
        if (list) zone_list_hash_ = list_hash;
        if (data && r.changes) {
            data_known_ = true;
            data_hash_ = hashes.data;
        }
        if (r.changes) memory.changes.merge(these);
        if (r.names_changed) {
            installed_list_ = std::move(fresh_list);
            installed_data_ = std::move(fresh_data);
        }
        memory.force_spent = true;
        memory.install_pending = false;
        metrics.record_sets = 0;
        for (auto& z : m.order)
            if (z->alive) metrics.record_sets += z->parts.tally.record_sets;
        std::set<std::string> zones = installed_list_;
        zones.insert(installed_data_.begin(), installed_data_.end());
        metrics.zones = zones.size();
    } else {
        metrics.refused_shrink++;
        out.discard_all();
        undo();
        fflush(stdout);
        for (const std::string& line : shrink_messages(findings, limit)) fprintf(stderr, "%s\n", line.c_str());
        memory.install_pending = true;
    }
    m.compact_if_worth();
    malloc_trim(0);
    metrics.export_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (installed && options_.exec_command[0]) {
        fflush(stdout);
        fflush(stderr);
        if (changed_at)
            metrics.observe_change_to_command(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - *changed_at).count());
        if (!run_update_command(options_, memory, control.unblock)) metrics.command_failures++;
    }
    if (installed && !memory.command_pending) metrics.last_success = unix_now();
    return installed;
}
