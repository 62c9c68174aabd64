#include "cycle/push_assembly.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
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

// The data lines of a zone entry's published names.
std::string published_data(const zone_slot& z) {
    std::string text;
    for (const zone_name_part& b : z.parts.names)
        if (b.published) text += b.tinydns;
    return text;
}

// Closes a file descriptor when it goes out of scope.
struct fd_closer {
    int fd = -1;
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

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

output_assembly::result output_assembly::write(zone_model& m, rendering& r, output_set& out, bool compare) {
    result res;
    // What was written before is known again only once this is installed.
    const bool layout_valid = layout_valid_;
    layout_valid_ = false;
    data_written_ = written();
    ldif_written_ = written();
    zone_list_built_ = false;
    // Which entry publishes each zone name, found before anything is
    // written: the data file and the zone list publish the same names.
    if (r.owners_changed) {
        std::unordered_set<std::string_view> taken;
        unpublished_ = 0;
        for (auto& z : m.order) {
            if (!z->alive) continue;
            for (zone_name_part& b : z->parts.names) {
                const bool first = taken.insert(b.key).second;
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
    // The zones rendered now, by their place in the directory's order,
    // when every zone slot is where the last install had it: then the
    // other zones' bytes are those installed.
    bool copy = layout_valid && !r.owners_changed && !options_.dry_run && slots_.size() == m.order.size();
    std::vector<size_t> redone;
    if (copy) {
        std::vector<const zone_slot*> rendered(r.rendered_now.begin(), r.rendered_now.end());
        std::sort(rendered.begin(), rendered.end());
        for (size_t i = 0; copy && i < m.order.size(); i++) {
            const zone_slot* z = m.order[i].get();
            if (slots_[i] != z) copy = false;
            else if (std::binary_search(rendered.begin(), rendered.end(), z)) redone.push_back(i);
        }
    }
    as_left_ = true;
    if (out.tinydns()) res.data_changed = write_data(m, r, out, compare, redone, copy, data_written_);
    if (out.ldif() && out.ldif_is_file()) {
        write_ldif(m, redone, copy, out, ldif_written_);
    } else if (FILE* l = out.ldif()) {
        chunked_writer w(l, false);
        w.add(m.loccodes.ldif);
        for (auto& z : m.order)
            if (z->alive) w.add(z->parts.ldif);
    }
    res.zone_list_changed = write_zone_list(m, r, out);
    return res;
}

bool output_assembly::write_data(zone_model& m, rendering& r, output_set& out, bool compare,
                                 const std::vector<size_t>& redone, bool copy, written& w) {
    const std::string& path = options_.tinydns_textfile;
    const size_t n = m.order.size();
    fd_closer installed{copy && data_.starts.size() == n + 1 ? open_as_kept(path, data_) : -1};
    const bool same = installed.fd >= 0 || file_identity::of(path) == data_.id;
    as_left_ = as_left_ && same;
    if (installed.fd >= 0) {
        file_splice s;
        s.prefix = {m.loccodes.tinydns, tinydns_zone_header};
        s.slots = redone;
        std::vector<std::string> fresh;
        fresh.reserve(redone.size());
        for (size_t i : redone) fresh.push_back(published_data(*m.order[i]));
        s.segments.assign(fresh.begin(), fresh.end());
        std::string held;
        if (r.pointers_changed) {
            held = held_pointers(m);
            s.new_suffix = true;
            s.suffix = held;
        }
        if (!splice_changes(installed.fd, data_, s)) {
            out.keep_installed_data();
            return false;
        }
        w.starts = write_splice(installed.fd, data_, s, out.tinydns(),
                                [&](int fd, uint64_t at, uint64_t length) { out.copy_to_tinydns(fd, at, length); });
        w.written = true;
        return true;
    }
    chunked_writer cw(out.tinydns(), compare);
    cw.add(m.loccodes.tinydns);
    cw.add(tinydns_zone_header);
    w.starts.reserve(n + 1);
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
    return w.hash != (same && data_.hash_known ? data_.hash : file_hash(path));
}

void output_assembly::write_ldif(zone_model& m, const std::vector<size_t>& redone, bool copy, output_set& out,
                                 written& w) {
    const size_t n = m.order.size();
    fd_closer installed{copy && ldif_.starts.size() == n + 1 ? open_as_kept(options_.ldifname, ldif_) : -1};
    w.written = true;
    if (installed.fd >= 0) {
        file_splice s;
        s.prefix = {m.loccodes.ldif};
        s.slots = redone;
        for (size_t i : redone) s.segments.push_back(m.order[i]->parts.ldif);
        w.starts = write_splice(installed.fd, ldif_, s, out.ldif(),
                                [&](int fd, uint64_t at, uint64_t length) { out.copy_to_ldif(fd, at, length); });
        return;
    }
    chunked_writer cw(out.ldif(), false);
    cw.add(m.loccodes.ldif);
    w.starts.reserve(n + 1);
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

void output_assembly::installed(const zone_model& m) {
    // The slots stay where they were unless the assembly wrote every zone.
    if (slots_.size() != m.order.size() || !std::equal(slots_.begin(), slots_.end(), m.order.begin(),
                                                       [](const zone_slot* a, const auto& b) { return a == b.get(); })) {
        slots_.clear();
        for (const auto& z : m.order) slots_.push_back(z.get());
    }
    auto take = [](segmented_file& kept, written& w, const std::string& path) {
        if (!w.written) return;
        kept.id = file_identity::of(path);
        kept.starts = std::move(w.starts);
        kept.hash_known = w.hash_known;
        kept.hash = w.hash;
    };
    take(data_, data_written_, options_.tinydns_textfile);
    take(ldif_, ldif_written_, options_.ldifname);
    // Replaced, or kept with the same bytes as built.
    if (zone_list_built_) {
        zone_list_id_ = file_identity::of("named.zones");
        zone_list_hash_known_ = true;
        zone_list_hash_ = zone_list_built_hash_;
    }
    layout_valid_ = true;
}
