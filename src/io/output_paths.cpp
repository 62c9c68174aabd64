#include "io/output_paths.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "io/output_file.h"
#include "text/fatal_error.h"
#include "text/names.h"

namespace {

std::string base_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool real(const std::string& path, std::string& out) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return false;
    out = buf;
    return true;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One name a run writes: an output's final or temporary name.
struct written_name {
    std::string what;      // e.g. "the tinydns data file"
    std::string path;      // as given, for the message
    std::string resolved;  // resolved_path(path)
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

written_name name_of(const std::string& what, const std::string& path) {
    written_name n{what, path, resolved_path(path)};
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        n.exists = true;
        n.dev = st.st_dev;
        n.ino = st.st_ino;
    }
    return n;
}

void add_output(std::vector<written_name>& names, const std::string& what, const std::string& path,
                const std::string& temp_path) {
    names.push_back(name_of(what, path));
    names.push_back(name_of(what + "'s temporary file", temp_path));
}

// The first "*.db" entry of the working directory, in the order read, that
// is one of the existing `names` by device and inode: {entry, index of the
// name}; none when no entry is. Their stats (one per zone file installed,
// 100,000 and more) are spread over a few threads, each reading the
// directory itself and taking every so many entries: no list of the names
// is built.
std::optional<std::pair<std::string, size_t>> first_link(const std::vector<written_name>& names) {
    constexpr size_t none = SIZE_MAX;
    struct finding {
        size_t entry = none;  // its place among the "*.db" entries
        size_t name = none;
        std::string path;
    };
    auto scan = [&](size_t part, size_t parts, finding& found) {
        DIR* dir = opendir(".");
        if (!dir) return;
        size_t i = 0;
        while (dirent* e = readdir(dir)) {
            const size_t length = strlen(e->d_name);
            if (length < 3 || memcmp(e->d_name + length - 3, ".db", 3) != 0) continue;
            if (i++ % parts != part) continue;
            struct stat st;
            if (stat(e->d_name, &st) != 0) continue;
            for (size_t j = 0; j < names.size(); j++)
                if (names[j].exists && names[j].dev == st.st_dev && names[j].ino == st.st_ino) {
                    found = {i - 1, j, e->d_name};
                    closedir(dir);
                    return;
                }
        }
        closedir(dir);
    };
    // A directory of fewer entries than this a thread is not worth the
    // thread's start; the count is known only once it is read, so the
    // directory's size on disk (about 32 bytes an entry or more) stands in.
    constexpr off_t per_thread = 2048 * 32;
    struct stat dir_st;
    const off_t size = stat(".", &dir_st) == 0 ? dir_st.st_size : 0;
    const size_t parts = static_cast<size_t>(std::min<off_t>(8, std::max<off_t>(1, size / per_thread)));
    std::vector<finding> found(parts);
    std::vector<std::thread> threads;
    for (size_t p = 1; p < parts; p++) {
        try {
            threads.emplace_back(scan, p, parts, std::ref(found[p]));
        } catch (const std::system_error&) {
            scan(p, parts, found[p]);
        }
    }
    scan(0, parts, found[0]);
    for (std::thread& t : threads) t.join();
    const finding* first = nullptr;
    for (const finding& f : found)
        if (f.entry != none && (!first || f.entry < first->entry)) first = &f;
    if (!first) return std::nullopt;
    return std::make_pair(first->path, first->name);
}

[[noreturn]] void clash(const written_name& a, const written_name& b) {
    throw fatal_error("output files clash: " + a.what + " '" + a.path + "' is " + b.what + " '" + b.path + "'");
}

}  // namespace

std::string resolved_path(const std::string& path) {
    std::string out;
    if (real(path, out)) return out;
    const std::string dir = directory_of(path);
    if (real(dir, out)) return (out == "/" ? "" : out) + "/" + base_of(path);
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

void check_output_paths(const settings& options) {
    std::vector<written_name> names;
    // Each output's two names, in the order the messages name them.
    if (options.ldifname[0] && options.ldifname[0] != '-')
        add_output(names, "the LDIF file", options.ldifname, std::string(options.ldifname) + ".temp");
    if (options.output & output_tinydns)
        add_output(names, "the tinydns data file", options.tinydns_textfile, options.tinydns_texttemp);
    if (options.output & output_bind) add_output(names, "the zone list", "named.zones", "named.zones.temp");
    if (!options.metrics_path.empty())
        add_output(names, "the metrics file", options.metrics_path, options.metrics_path + ".temp");
    if (!options.pidfile.empty()) names.push_back(name_of("the pid file", options.pidfile));

    for (size_t i = 0; i < names.size(); i++)
        for (size_t j = i + 1; j < names.size(); j++) {
            const written_name& a = names[i];
            const written_name& b = names[j];
            if (a.resolved == b.resolved || (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino))
                clash(a, b);
        }

    if (!(options.output & output_bind)) return;
    // The zone files are named only as the directory is read; none of the
    // other names may look like one of them.
    const std::string zone_dir = resolved_path(".");
    struct stat dir_st;
    const bool dir_known = stat(".", &dir_st) == 0;
    for (const written_name& n : names) {
        struct stat st;
        const std::string parent = directory_of(n.path);
        const bool in_zone_dir =
            directory_of(n.resolved) == zone_dir ||
            (dir_known && stat(parent.c_str(), &st) == 0 && st.st_dev == dir_st.st_dev && st.st_ino == dir_st.st_ino);
        if (in_zone_dir && (ends_with(n.path, ".db") || ends_with(n.path, ".db.temp")))
            clash(n, written_name{"a zone file", base_of(n.path), "", false, 0, 0});
    }
    // With views the zone files lie one level down, in a directory named
    // after each view: any, and the location codes that can name one
    // (known only once the directory is read).
    if (options.bind_views)
        for (const written_name& n : names) {
            const std::string parent = directory_of(n.resolved);
            const std::string view = base_of(parent);
            const bool in_view_dir = directory_of(parent) == zone_dir && (view == "any" || view_name_usable(view));
            if (in_view_dir && (ends_with(n.path, ".db") || ends_with(n.path, ".db.temp")))
                clash(n, written_name{"a zone file of view " + view, view + "/" + base_of(n.path), "", false, 0, 0});
            if (parent == zone_dir && base_of(n.resolved) == "any")
                clash(n, written_name{"the directory of view any's zone files", "any", "", false, 0, 0});
        }
    // A name elsewhere may still be a link to a zone file in place.
    bool any_exists = false;
    for (const written_name& n : names) any_exists = any_exists || n.exists;
    if (!any_exists) return;
    const std::optional<std::pair<std::string, size_t>> first = first_link(names);
    if (first) clash(names[first->second], written_name{"the zone file", first->first, "", false, 0, 0});
}
