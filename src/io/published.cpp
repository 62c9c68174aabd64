#include "io/published.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "text/fatal_error.h"

namespace {

struct file_closer {
    void operator()(FILE* fp) const { fclose(fp); }
};

// Calls `each(line, length)` for every line of `path` (without its newline).
// A missing file has no lines.
template <typename F>
void for_each_line(const std::string& path, F each) {
    std::unique_ptr<FILE, file_closer> fp(fopen(path.c_str(), "r"));
    if (!fp) {
        if (errno == ENOENT) return;
        throw fatal_error("Unable to read '" + path + "' to compare it with the new one");
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&line, &capacity, fp.get())) >= 0) {
        size_t length = static_cast<size_t>(n);
        if (length > 0 && line[length - 1] == '\n') --length;
        each(line, length);
    }
    const bool failed = ferror(fp.get()) != 0;
    free(line);
    if (failed) throw fatal_error("Unable to read '" + path + "' to compare it with the new one");
}

// The zones of a zone list, read line by line. In the views form (view
// statements at the start of a line, their stanzas indented by a tab) they
// are those of the view "any", which the clients of no location get and
// which holds every zone not meant for one location.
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
    std::set<std::string> zones() { return std::move(views_ ? any_ : flat_); }

private:
    // The zone of one line, when it opens a stanza.
    static void add_stanza_zone(const char* line, size_t length, std::set<std::string>& zones) {
        static const char head[] = "zone \"";
        static const char tail[] = "\" IN {";
        const size_t head_length = sizeof head - 1, tail_length = sizeof tail - 1;
        if (length < head_length + tail_length || std::memcmp(line, head, head_length) != 0) return;
        if (std::memcmp(line + length - tail_length, tail, tail_length) != 0) return;
        zones.emplace(line + head_length, length - head_length - tail_length);
    }

    bool views_ = false, in_any_ = false;
    std::set<std::string> flat_, any_;
};

// The zone of one data file line, when it is a Z line.
void add_data_zone(const char* line, size_t length, std::set<std::string>& zones) {
    if (length == 0 || line[0] != 'Z') return;
    // A ':' inside a name is written as \072, so the first one ends it.
    const void* colon = std::memchr(line + 1, ':', length - 1);
    const size_t end = colon ? static_cast<size_t>(static_cast<const char*>(colon) - line) : length;
    zones.emplace(line + 1, end - 1);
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

}  // namespace

std::set<std::string> zones_in_zone_list(const std::string& path) {
    stanza_zones zones;
    for_each_line(path, [&](const char* line, size_t length) { zones.line(line, length); });
    return zones.zones();
}

std::set<std::string> zones_in_data(const std::string& path) {
    std::set<std::string> zones;
    for_each_line(path, [&](const char* line, size_t length) { add_data_zone(line, length, zones); });
    return zones;
}

std::set<std::string> zones_in_zone_list_text(std::string_view text) {
    stanza_zones zones;
    for_each_text_line(text, [&](const char* line, size_t length) { zones.line(line, length); });
    return zones.zones();
}

void add_zones_in_data_text(std::string_view text, std::set<std::string>& zones) {
    for_each_text_line(text, [&](const char* line, size_t length) { add_data_zone(line, length, zones); });
}

std::set<std::string> zones_in_data_text(std::string_view text) {
    std::set<std::string> zones;
    add_zones_in_data_text(text, zones);
    return zones;
}

bool shrinks_too_much(size_t installed, size_t lost, size_t published, int32_t limit) {
    if (lost == 0) return false;
    if (limit < 0) return (published == 0 && installed > 0) || (installed >= 10 && lost * 2 > installed);
    return lost * 100 > static_cast<size_t>(limit) * installed;
}

bool compare_published(const std::string& output, const std::set<std::string>& installed,
                       const std::set<std::string>& fresh, int32_t limit, shrink_finding& finding) {
    std::vector<std::string> lost;
    for (const std::string& zone : installed)
        if (!fresh.count(zone)) lost.push_back(zone);
    if (!shrinks_too_much(installed.size(), lost.size(), fresh.size(), limit)) return false;
    finding.output = output;
    finding.installed = installed.size();
    finding.published = fresh.size();
    finding.lost = std::move(lost);
    return true;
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
