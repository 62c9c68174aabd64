#include "io/published.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "text/fatal_error.h"
#include "text/names.h"

namespace {

struct file_closer {
    void operator()(FILE* fp) const { fclose(fp); }
};

// Calls `each(line, length)` for every line of `path` (without its newline).
// A missing file has no lines. Read in large blocks: a data file of
// 100,000 zones is 97 MB, which stdio would read 4 KiB at a time and copy
// line by line.
template <typename F>
void for_each_line(const std::string& path, F each) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        throw fatal_error("Unable to read '" + path + "' to compare it with the new one");
    }
    std::vector<char> block(64 * 1024);
    size_t held = 0;  // bytes of block that are read and not yet passed on: a line begun
    bool failed = false;
    for (;;) {
        const ssize_t n = read(fd, block.data() + held, block.size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        const char* at = block.data();
        const char* end = block.data() + held + static_cast<size_t>(n);
        while (const void* newline = std::memchr(at, '\n', static_cast<size_t>(end - at))) {
            const char* line_end = static_cast<const char*>(newline);
            each(at, static_cast<size_t>(line_end - at));
            at = line_end + 1;
        }
        held = static_cast<size_t>(end - at);
        std::memmove(block.data(), at, held);
        // A line longer than the block: room for more of it.
        if (held == block.size()) block.resize(2 * block.size());
    }
    close(fd);
    if (failed) throw fatal_error("Unable to read '" + path + "' to compare it with the new one");
    // The last line, without a newline.
    if (held > 0) each(block.data(), held);
}

void add_name(std::set<std::string>& names, std::string_view name) { names.emplace(name); }
void add_name(name_list& names, std::string_view name) { names.add(name); }
void add_name(std::vector<std::string_view>& names, std::string_view name) { names.push_back(name); }

// Sorted, each once.
void sort_names(name_list& names) { names.sort(); }
void sort_names(std::vector<std::string_view>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The zones of a zone list, read line by line. In the views form (view
// statements at the start of a line, their stanzas indented by a tab) they
// are those of the view "any", which the clients of no location get and
// which holds every zone not meant for one location.
template <class Names>
class stanza_zones {
public:
    void line(const char* line, size_t length) {
        static const char view_head[] = "view \"";
        static const char any_view[] = "view \"any\" {";
        if (length >= sizeof view_head - 1 && std::memcmp(line, view_head, sizeof view_head - 1) == 0) {
            views_ = true;
            in_any_ = length == sizeof any_view - 1 && std::memcmp(line, any_view, length) == 0;
            return;
        }
        if (length > 0 && line[0] == '\t') {
            if (in_any_) add_stanza_zone(line + 1, length - 1, any_);
        } else {
            add_stanza_zone(line, length, flat_);
        }
    }
    Names zones() { return std::move(views_ ? any_ : flat_); }

private:
    // The zone of one line, when it opens a stanza.
    static void add_stanza_zone(const char* line, size_t length, Names& zones) {
        static const char head[] = "zone \"";
        static const char tail[] = "\" IN {";
        const size_t head_length = sizeof head - 1, tail_length = sizeof tail - 1;
        if (length < head_length + tail_length || std::memcmp(line, head, head_length) != 0) return;
        if (std::memcmp(line + length - tail_length, tail, tail_length) != 0) return;
        add_name(zones, std::string_view(line + head_length, length - head_length - tail_length));
    }

    bool views_ = false, in_any_ = false;
    Names flat_, any_;
};

// The zone files of a zone list, read line by line: a stanza's file line
// counts when it names the file zonarium writes for that stanza, as
// write_stanza and write_view_zone write it. `Names` keeps the files:
// views of the lines, when they stay, or copies.
template <class Names>
class stanza_files {
public:
    void line(const char* text, size_t length) {
        const std::string_view line(text, length);
        static constexpr std::string_view view_head = "view \"", view_tail = "\" {";
        if (starts_with(line, view_head) && ends_with(line, view_tail) &&
            line.size() >= view_head.size() + view_tail.size()) {
            view_.assign(line.substr(view_head.size(), line.size() - view_head.size() - view_tail.size()));
            in_view_ = true;
            view_usable_ = view_ == "any" || view_name_usable(view_);
            expected_.clear();
            return;
        }
        if (line == "};") {
            in_view_ = false;
            expected_.clear();
            return;
        }
        std::string_view rest = line;
        if (in_view_) {
            if (!starts_with(rest, "\t")) return;
            rest.remove_prefix(1);
        }
        static constexpr std::string_view zone_head = "zone \"", zone_tail = "\" IN {";
        if (starts_with(rest, zone_head) && ends_with(rest, zone_tail) &&
            rest.size() >= zone_head.size() + zone_tail.size()) {
            const std::string_view zone =
                rest.substr(zone_head.size(), rest.size() - zone_head.size() - zone_tail.size());
            expected_.clear();
            // A '/' would lead out of the directory, a NUL cut the path short.
            if (zone.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return;
            if (in_view_ && !view_usable_) return;
            if (in_view_) expected_.assign(view_).append("/");
            expected_.append(zone.data(), zone.size()).append(".db");
            return;
        }
        static constexpr std::string_view file_head = "\tfile \"", file_tail = "\";";
        if (expected_.empty() || !starts_with(rest, file_head) || !ends_with(rest, file_tail)) return;
        const std::string_view file = rest.substr(file_head.size(), rest.size() - file_head.size() - file_tail.size());
        if (file == expected_) add_name(files_, file);
        expected_.clear();
    }
    // Sorted, each once.
    Names files() {
        sort_names(files_);
        return std::move(files_);
    }

private:
    static bool starts_with(std::string_view s, std::string_view head) {
        return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
    }
    static bool ends_with(std::string_view s, std::string_view tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    bool in_view_ = false, view_usable_ = false;
    std::string view_;
    std::string expected_;  // the file of the stanza open, when it names one
    Names files_;
};

// The zone of one data file line, when it is a Z line.
template <class Names>
void add_data_zone(const char* line, size_t length, Names& zones) {
    if (length == 0 || line[0] != 'Z') return;
    // A ':' inside a name is written as \072, so the first one ends it.
    const void* colon = std::memchr(line + 1, ':', length - 1);
    const size_t end = colon ? static_cast<size_t>(static_cast<const char*>(colon) - line) : length;
    add_name(zones, std::string_view(line + 1, end - 1));
}

template <typename F>
void for_each_text_line(std::string_view text, F each) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        each(text.data() + at, end - at);
        at = end + 1;
    }
}

// The zone files of `before` that are not in `after` (both sorted, each
// once) and still begin with zonarium's header line, and the views'
// directories that held some of them and hold none of `after`.
template <class Names>
stale_zone_files stale_between(const Names& before, const Names& after) {
    stale_zone_files stale;
    constexpr size_t header_length = sizeof zone_file_header_line - 1;
    char head[header_length];
    size_t next = 0;  // the first of `after` not below the file at hand
    for (size_t i = 0; i < before.size(); i++) {
        const std::string_view path = before[i];
        while (next < after.size() && after[next] < path) next++;
        if (next < after.size() && after[next] == path) continue;
        const std::string name(path);
        std::unique_ptr<FILE, file_closer> fp(fopen(name.c_str(), "r"));
        if (!fp || fread(head, 1, header_length, fp.get()) != header_length ||
            std::memcmp(head, zone_file_header_line, header_length) != 0)
            continue;
        stale.files.push_back(name);
        // A view that stays keeps its directory.
        const size_t slash = path.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view dir = path.substr(0, slash + 1);
        size_t low = 0, high = after.size();
        while (low < high) {
            const size_t mid = low + (high - low) / 2;
            if (after[mid] < dir) low = mid + 1;
            else high = mid;
        }
        const bool kept = low < after.size() && after[low].substr(0, dir.size()) == dir;
        if (!kept && (stale.directories.empty() || stale.directories.back() != dir.substr(0, slash)))
            stale.directories.emplace_back(dir.substr(0, slash));
    }
    return stale;
}

// Both kinds of zone sets, alike.
bool holds(const std::set<std::string>& names, const std::string& name) { return names.count(name) != 0; }
bool holds(const name_list& names, std::string_view name) { return names.contains(name); }
template <class F>
void for_each_name(const std::set<std::string>& names, F each) {
    for (const std::string& name : names) each(name);
}
template <class F>
void for_each_name(const name_list& names, F each) {
    for (size_t i = 0; i < names.size(); i++) each(names[i]);
}

template <class Names>
bool compare_names(const std::string& output, const Names& installed, const Names& fresh, int32_t limit,
                   shrink_finding& finding) {
    std::vector<std::string> lost;
    for_each_name(installed, [&](const auto& zone) {
        if (!holds(fresh, zone)) lost.emplace_back(zone);
    });
    if (!shrinks_too_much(installed.size(), lost.size(), fresh.size(), limit)) return false;
    finding.output = output;
    finding.installed = installed.size();
    finding.published = fresh.size();
    finding.lost = std::move(lost);
    return true;
}

}  // namespace

void name_list::add(std::string_view name) {
    if (name.size() > UINT32_MAX - text_.size()) throw std::bad_alloc();
    spans_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(name.size())});
    text_.append(name);
}

void name_list::sort() {
    auto view = [&](span s) { return std::string_view(text_.data() + s.at, s.length); };
    std::sort(spans_.begin(), spans_.end(), [&](span a, span b) { return view(a) < view(b); });
    spans_.erase(std::unique(spans_.begin(), spans_.end(), [&](span a, span b) { return view(a) == view(b); }),
                 spans_.end());
}

bool name_list::contains(std::string_view name) const {
    size_t low = 0, high = size();
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if ((*this)[mid] < name) low = mid + 1;
        else high = mid;
    }
    return low < size() && (*this)[low] == name;
}

std::set<std::string> zones_in_zone_list(const std::string& path) {
    stanza_zones<std::set<std::string>> zones;
    for_each_line(path, [&](const char* line, size_t length) { zones.line(line, length); });
    return zones.zones();
}

std::vector<std::string_view> zone_files_in_zone_list_text(std::string_view text) {
    stanza_files<std::vector<std::string_view>> files;
    for_each_text_line(text, [&](const char* line, size_t length) { files.line(line, length); });
    return files.files();
}

stale_zone_files find_stale_zone_files(std::string_view installed, std::string_view fresh) {
    return stale_between(zone_files_in_zone_list_text(installed), zone_files_in_zone_list_text(fresh));
}

stale_zone_files find_stale_zone_files_in(const std::string& installed, const std::string& fresh) {
    auto files_of = [](const std::string& path) {
        stanza_files<name_list> files;
        for_each_line(path, [&](const char* line, size_t length) { files.line(line, length); });
        return files.files();
    };
    return stale_between(files_of(installed), files_of(fresh));
}

std::vector<std::pair<std::string, std::string>> remove_stale_zone_files(const stale_zone_files& stale) {
    std::vector<std::pair<std::string, std::string>> failed;
    for (const std::string& path : stale.files)
        if (unlink(path.c_str()) != 0 && errno != ENOENT) failed.emplace_back(path, std::strerror(errno));
    // rmdir leaves a directory that holds anything else.
    for (const std::string& dir : stale.directories) rmdir(dir.c_str());
    return failed;
}

std::set<std::string> zones_in_data(const std::string& path) {
    std::set<std::string> zones;
    for_each_line(path, [&](const char* line, size_t length) { add_data_zone(line, length, zones); });
    return zones;
}

name_list zone_list_names(const std::string& path) {
    stanza_zones<name_list> zones;
    for_each_line(path, [&](const char* line, size_t length) { zones.line(line, length); });
    name_list names = zones.zones();
    names.sort();
    return names;
}

name_list data_file_names(const std::string& path) {
    name_list names;
    for_each_line(path, [&](const char* line, size_t length) { add_data_zone(line, length, names); });
    names.sort();
    return names;
}

std::set<std::string> zones_in_zone_list_text(std::string_view text) {
    stanza_zones<std::set<std::string>> zones;
    for_each_text_line(text, [&](const char* line, size_t length) { zones.line(line, length); });
    return zones.zones();
}

void add_zones_in_data_text(std::string_view text, name_list& zones) {
    for_each_text_line(text, [&](const char* line, size_t length) { add_data_zone(line, length, zones); });
}

std::set<std::string> zones_in_data_text(std::string_view text) {
    std::set<std::string> zones;
    for_each_text_line(text, [&](const char* line, size_t length) { add_data_zone(line, length, zones); });
    return zones;
}

bool shrinks_too_much(size_t installed, size_t lost, size_t published, int32_t limit) {
    if (lost == 0) return false;
    if (limit < 0) return (published == 0 && installed > 0) || (installed >= 10 && lost * 2 > installed);
    return lost * 100 > static_cast<size_t>(limit) * installed;
}

bool compare_published(const std::string& output, const std::set<std::string>& installed,
                       const std::set<std::string>& fresh, int32_t limit, shrink_finding& finding) {
    return compare_names(output, installed, fresh, limit, finding);
}

bool compare_published(const std::string& output, const name_list& installed, const name_list& fresh,
                       int32_t limit, shrink_finding& finding) {
    return compare_names(output, installed, fresh, limit, finding);
}

std::string shrink_finding_text(const shrink_finding& f) {
    constexpr size_t names_shown = 5;
    std::string line = "the new " + f.output + " would publish " + std::to_string(f.published) +
                       " zones where the installed one publishes " + std::to_string(f.installed) + ", losing " +
                       std::to_string(f.lost.size()) + ":";
    for (size_t i = 0; i < f.lost.size() && i < names_shown; i++) line += " " + f.lost[i];
    if (f.lost.size() > names_shown) line += " and " + std::to_string(f.lost.size() - names_shown) + " more";
    return line;
}

std::vector<std::string> shrink_messages(const std::vector<shrink_finding>& findings, int32_t limit) {
    std::vector<std::string> lines;
    for (const shrink_finding& f : findings) lines.push_back("Warning - " + shrink_finding_text(f));
    lines.push_back("Warning - nothing installed, command not run (shrink guard: " + shrink_rule(limit) +
                    "); --force installs anyway, --max-shrink PERCENT sets the limit");
    return lines;
}

std::string shrink_rule(int32_t limit) {
    return limit < 0 ? "no zone left, or more than half of at least 10 lost"
                     : "more than " + std::to_string(limit) + "% lost";
}
