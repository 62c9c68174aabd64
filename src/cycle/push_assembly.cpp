#include "cycle/push_assembly.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

#include "export/writers.h"
#include "export/zone_parts.h"
#include "text/escape.h"
#include "text/fatal_error.h"

namespace {

// The held pointers of every published zone name, as a one-shot export
// writes them after the last zone.
std::string held_pointers(const zone_model& m) {
    std::vector<const pointer_log::taken*> pointers;
    for (const auto& z : m.order)
        if (z->alive)
            for (const zone_name_part& b : z->parts.names)
                if (b.published) pointers.push_back(&b.pointers);
    char* held = nullptr;
    size_t held_size = 0;
    FILE* mem = open_memstream(&held, &held_size);
    if (!mem) throw fatal_error::out_of_memory();
    pointer_log::write_held(mem, pointers);
    const bool ok = fclose(mem) == 0;
    std::string text;
    if (ok) text.assign(held, held_size);
    free(held);
    if (!ok) throw fatal_error::out_of_memory();
    return text;
}

// Whether the LDIF echo goes to a file (not to the standard output), as
// the output set opens it.
bool ldif_to_file(const settings& options) { return options.ldifname[0] && options.ldifname[0] != '-'; }

// Whether `z` is among the zones rendered now (`rendered`, sorted).
bool is_rendered(const std::vector<const zone_slot*>& rendered, const zone_slot* z) {
    return std::binary_search(rendered.begin(), rendered.end(), z);
}

// Whether any live zone slot of `m` not rendered now takes bytes (its
// `length` of them) from the installed file open as `installed`. Every such
// slot must be placed there: its kept parts have no bytes to write.
bool copies_installed(const zone_model& m, const std::vector<const zone_slot*>& rendered, int installed,
                      uint32_t zone_slot::*length) {
    bool copies = false;
    for (const auto& z : m.order) {
        if (!z->alive || is_rendered(rendered, z.get())) continue;
        if (!z->placed || (z.get()->*length && installed < 0))
            throw std::logic_error("a zone entry neither rendered nor placed in the installed files");
        if (z.get()->*length) copies = true;
    }
    return copies;
}

// Writes the zone files rendered for `z` (in `files`) of its published
// names; with views, each in its view's directory.
void write_rendered_files(const zone_slot& z, const std::vector<rendered_file>& files, output_set& out, bool views) {
    if (!z.alive) return;
    if (!views) {
        for (size_t i = 0; i < z.parts.names.size() && i < files.size(); i++) {
            if (!z.parts.names[i].published) continue;
            // Published names are unique ignoring case, as the output set
            // wants them; it would give no stream for a repeated one.
            if (FILE* zf = out.open_zone_file(files[i].zone_name)) {
                fwrite(files[i].text.data(), 1, files[i].text.size(), zf);
                out.finish_zone_file();
            }
        }
        return;
    }
    size_t started = SIZE_MAX;  // the part whose zone the output set started last
    for (const rendered_file& f : files) {
        if (f.part >= z.parts.names.size() || !z.parts.names[f.part].published) continue;
        // Published names are unique ignoring case, so each starts.
        if (f.part != started && !out.start_view_zone(f.zone_name)) continue;
        started = f.part;
        FILE* zf = out.open_view_file(f.view);
        fwrite(f.text.data(), 1, f.text.size(), zf);
        out.finish_zone_file();
    }
}

// With views: named.zones view by view, each with the stanzas of its zones
// in the directory's order, as an export with views writes it.
void add_view_list(const zone_model& m, const view_plan& plan, chunked_writer& list_writer) {
    // A view's first and last lines, as the writers give them.
    auto add_written = [&](const std::function<void(FILE*)>& write) {
        char* text = nullptr;
        size_t size = 0;
        FILE* mem = open_memstream(&text, &size);
        if (!mem) throw fatal_error::out_of_memory();
        write(mem);
        const bool ok = fclose(mem) == 0;
        if (ok) list_writer.add(std::string_view(text, size));
        free(text);
        if (!ok) throw fatal_error::out_of_memory();
    };
    const std::vector<bind_view>& views = plan.views;
    for (size_t v = 0; v < views.size(); v++) {
        add_written([&](FILE* fp) { write_view_head(fp, views[v]); });
        for (auto& z : m.order)
            if (z->alive)
                for (const zone_name_part& b : z->parts.names)
                    if (b.published && v < b.view_stanzas.size()) list_writer.add(b.view_stanzas[v]);
        add_written(write_view_end);
    }
}

}  // namespace

void output_assembly::installed_file::reset(int to) {
    if (fd >= 0) close(fd);
    fd = to;
}

bool output_assembly::open_installed() {
    bool all = true;
    auto open_one = [&](bool selected, const std::string& path, kept_file& f) {
        f.open.reset(selected ? open_as_kept(path, f.id) : -1);
        if (selected && f.open.fd < 0) all = false;
    };
    open_one(options_.output & output_tinydns, options_.tinydns_textfile, data_);
    open_one(ldif_to_file(options_), options_.ldifname, ldif_);
    return all;
}

bool output_assembly::keeps_ldif() const { return options_.ldifname[0] == '-'; }

output_assembly::result output_assembly::write(zone_model& m, rendering& r, output_set& out, bool compare) {
    result res;
    data_written_ = written();
    ldif_written_ = written();
    zone_list_built_ = false;
    // Which entry publishes each zone name, found before anything is
    // written: the data file and the zone list publish the same names.
    if (r.owners_changed) {
        zone_key_set taken;
        unpublished_ = 0;
        for (auto& z : m.order) {
            if (!z->alive) continue;
            for (zone_name_part& b : z->parts.names) {
                const bool first = taken.insert(b.name).second;
                if (first != b.published) r.names_changed = true;
                b.published = first;
                if (!first) unpublished_++;
            }
        }
    }
    // With the owners standing, the names left out stand too.
    for (auto& z : m.order) {
        if (!unpublished_) break;
        if (z->alive)
            for (const zone_name_part& b : z->parts.names)
                if (!b.published)
                    fprintf(stderr, "Warning - zone name %s given more than once, left out\n",
                            zonefile_name(b.name).c_str());
    }
    // The zones rendered now have their bytes; every other one is where the
    // last install put it (rendering found the zones whose published names
    // moved, and rendered them).
    std::vector<const zone_slot*> rendered(r.rendered_now.begin(), r.rendered_now.end());
    std::sort(rendered.begin(), rendered.end());
    as_left_ = true;
    if (out.tinydns()) res.data_changed = write_data(m, r, out, compare, rendered, data_written_);
    if (out.ldif() && out.ldif_is_file()) {
        write_ldif(m, rendered, out, ldif_written_);
    } else if (FILE* l = out.ldif()) {
        chunked_writer w(l, false);
        w.add(m.loccodes.ldif);
        for (auto& z : m.order)
            if (z->alive) w.add(z->parts.ldif);
    }
    data_.open.reset();
    ldif_.open.reset();
    res.zone_list_changed = write_zone_list(m, r, out);
    return res;
}

bool output_assembly::write_data(zone_model& m, rendering& r, output_set& out, bool compare,
                                 const std::vector<const zone_slot*>& rendered, written& w) {
    const std::string& path = options_.tinydns_textfile;
    const size_t n = m.order.size();
    const int installed = data_.open.fd;
    as_left_ = as_left_ && installed >= 0;
    w.starts.reserve(n + 1);
    if (copies_installed(m, rendered, installed, &zone_slot::data_length)) {
        file_pieces p;
        p.add(m.loccodes.tinydns);
        p.add(tinydns_zone_header);
        for (auto& z : m.order) {
            w.starts.push_back(p.size());
            if (!z->alive) continue;
            if (is_rendered(rendered, z.get())) {
                for (const zone_name_part& b : z->parts.names)
                    if (b.published) p.add(b.tinydns);
            } else {
                p.copy(z->data_at, z->data_length);
            }
        }
        w.starts.push_back(p.size());
        // The held pointers stay while no published name's pointers moved.
        std::string held;
        if (r.pointers_changed || r.owners_changed) {
            held = held_pointers(m);
            p.add(held);
        } else {
            p.copy(data_.suffix_at, static_cast<uint64_t>(data_.id.size) - data_.suffix_at);
        }
        if (!p.differs_from(installed, static_cast<uint64_t>(data_.id.size))) {
            out.keep_installed_data();
            return false;
        }
        p.write(installed, out.tinydns(), [&](int fd, uint64_t at, uint64_t length) { out.copy_to_tinydns(fd, at, length); });
        w.written = true;
        return true;
    }
    chunked_writer cw(out.tinydns(), compare);
    cw.add(m.loccodes.tinydns);
    cw.add(tinydns_zone_header);
    for (auto& z : m.order) {
        w.starts.push_back(cw.total());
        if (z->alive)
            for (const zone_name_part& b : z->parts.names)
                if (b.published) cw.add(b.tinydns);
    }
    w.starts.push_back(cw.total());
    // After the last zone, as a one-shot export writes them.
    cw.add(held_pointers(m));
    cw.flush();
    w.written = true;
    if (!compare) return true;
    w.hash_known = true;
    w.hash = cw.hash();
    // The first assembly, or one after another program wrote the file,
    // compares with what is installed.
    return w.hash != (installed >= 0 && data_.hash_known ? data_.hash : file_hash(path));
}

void output_assembly::write_ldif(zone_model& m, const std::vector<const zone_slot*>& rendered, output_set& out,
                                 written& w) {
    const size_t n = m.order.size();
    const int installed = ldif_.open.fd;
    w.written = true;
    w.starts.reserve(n + 1);
    if (copies_installed(m, rendered, installed, &zone_slot::ldif_length)) {
        file_pieces p;
        p.add(m.loccodes.ldif);
        for (auto& z : m.order) {
            w.starts.push_back(p.size());
            if (!z->alive) continue;
            if (is_rendered(rendered, z.get()))
                p.add(z->parts.ldif);
            else
                p.copy(z->ldif_at, z->ldif_length);
        }
        w.starts.push_back(p.size());
        p.write(installed, out.ldif(), [&](int fd, uint64_t at, uint64_t length) { out.copy_to_ldif(fd, at, length); });
        return;
    }
    chunked_writer cw(out.ldif(), false);
    cw.add(m.loccodes.ldif);
    for (auto& z : m.order) {
        w.starts.push_back(cw.total());
        if (z->alive) cw.add(z->parts.ldif);
    }
    w.starts.push_back(cw.total());
}

bool output_assembly::write_zone_list(zone_model& m, rendering& r, output_set& out) {
    FILE* list = out.zone_list();
    const bool same = list && file_identity::of("named.zones") == zone_list_id_ && zone_list_hash_known_;
    if (list) as_left_ = as_left_ && same;
    // The zone files are written whole when rendered (in any order: their
    // names are unique).
    for (zone_slot* z : r.rendered_now) {
        auto rendered = r.files.find(z);
        if (rendered == r.files.end()) continue;
        write_rendered_files(*z, rendered->second, out, r.views != nullptr);
        r.files.erase(rendered);
    }
    // named.zones only when a stanza, the zone set or the views may have
    // changed; else it stays as installed.
    if (!list) return false;
    if (same && !r.owners_changed && !r.stanzas_changed && !r.views_changed) {
        out.keep_installed_zone_list();
        return false;
    }
    chunked_writer list_writer(list, true);
    list_writer.add(zone_list_header);
    if (r.views) {
        add_view_list(m, *r.views, list_writer);
    } else {
        for (auto& z : m.order)
            if (z->alive)
                for (const zone_name_part& b : z->parts.names)
                    if (b.published) list_writer.add(b.stanza);
    }
    list_writer.flush();
    zone_list_built_ = true;
    zone_list_built_hash_ = list_writer.hash();
    // named.zones is replaced only when its content changes: named reads
    // the zone list again on a reconfiguration, not on every zone change.
    const bool changed = zone_list_built_hash_ != (same ? zone_list_hash_ : file_hash("named.zones"));
    if (!changed) out.keep_installed_zone_list();
    return changed;
}

void output_assembly::installed(zone_model& m) {
    const size_t n = m.order.size();
    // A segment too long to note is rendered again next time.
    auto place = [](const std::vector<uint64_t>& starts, size_t i, uint64_t& at, uint32_t& length) {
        if (starts.empty()) return true;
        at = starts[i];
        length = static_cast<uint32_t>(starts[i + 1] - starts[i]);
        return starts[i + 1] - starts[i] <= UINT32_MAX;
    };
    for (size_t i = 0; i < n; i++) {
        zone_slot& z = *m.order[i];
        z.placed = place(data_written_.starts, i, z.data_at, z.data_length);
        z.placed = place(ldif_written_.starts, i, z.ldif_at, z.ldif_length) && z.placed;
    }
    auto take = [n](kept_file& kept, written& w, const std::string& path) {
        if (w.starts.size() != n + 1) return;
        kept.suffix_at = w.starts[n];
        // Left as installed: the same bytes, so the same layout.
        if (!w.written) return;
        kept.id = file_identity::of(path);
        kept.hash_known = w.hash_known;
        kept.hash = w.hash;
    };
    take(data_, data_written_, options_.tinydns_textfile);
    take(ldif_, ldif_written_, options_.ldifname);
    data_written_ = written();
    ldif_written_ = written();
    // Replaced, or kept with the same bytes as built.
    if (zone_list_built_) {
        zone_list_id_ = file_identity::of("named.zones");
        zone_list_hash_known_ = true;
        zone_list_hash_ = zone_list_built_hash_;
    }
}
