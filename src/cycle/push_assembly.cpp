#include "cycle/push_assembly.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "export/writers.h"
#include "export/zone_parts.h"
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

// With views: the zone files rendered now, each in its view's directory,
// then named.zones view by view, each with the stanzas of its zones in the
// directory's order, as an export with views writes it.
void write_view_outputs(zone_model& m, rendering& r, output_set& out, chunked_writer& list_writer) {
    for (auto& z : m.order) {
        if (!z->alive) continue;
        auto rendered = r.files.find(z.get());
        if (rendered == r.files.end()) continue;
        size_t started = SIZE_MAX;  // the part whose zone the output set started last
        for (const rendered_file& f : rendered->second) {
            if (f.part >= z->parts.names.size() || !z->parts.names[f.part].published) continue;
            // Published names are unique ignoring case, so each starts.
            if (f.part != started && !out.start_view_zone(f.zone_name)) continue;
            started = f.part;
            FILE* zf = out.open_view_file(f.view);
            fwrite(f.text.data(), 1, f.text.size(), zf);
            out.finish_zone_file();
        }
        r.files.erase(rendered);
    }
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
    const std::vector<bind_view>& views = r.views->views;
    for (size_t v = 0; v < views.size(); v++) {
        add_written([&](FILE* fp) { write_view_head(fp, views[v]); });
        for (auto& z : m.order)
            if (z->alive)
                for (const zone_name_part& b : z->parts.names)
                    if (b.published && v < b.view_stanzas.size()) list_writer.add(b.view_stanzas[v]);
        add_written(write_view_end);
    }
    list_writer.flush();
}

}  // namespace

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
    if (r.views) {
        write_view_outputs(m, r, out, list_writer);
        hashes.zone_list = list_writer.hash();
        return hashes;
    }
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
