/*
 * Compares a cycle's new outputs with the installed ones line by line, and prints the differences
 * as a short plan or as unified diffs. Text is cut by split_lines into views of the caller's
 * buffer; diff_lines sets the equal ends aside, has shortest_script turn the middle into keep,
 * remove and add steps, and lets write_hunks render them. The compare functions and
 * add_removed_zone_files wrap each result in a zone_change, which write_plan and write_plan_diffs
 * print. The views own nothing, so a text must outlive its comparison; the results hold strings of
 * their own.
 */
#include "io/changes.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "text/fatal_error.h"

namespace {

// A shortest edit script costs memory in the square of its length; past
// this many edits the differing middle is replaced whole instead.
constexpr size_t most_edits = 2000;
constexpr size_t context = 3;

// A keep step uses up one line of both sides, a remove step one of the old side, an add step one
// of the new. write_hunks finds its place in both sides by counting steps, so a script must cover
// both texts completely.
enum class op : uint8_t { keep, remove, add };

// The shortest edit script of a[0..n) into b[0..m) (Myers, 1986), each
// step's furthest reaching paths kept for the way back; false, `ops` left
// alone, when it is longer than most_edits.
bool shortest_script(const std::string_view* a, size_t n, const std::string_view* b, size_t m,
                     std::vector<op>& ops) {
    const long N = static_cast<long>(n), M = static_cast<long>(m);
    // N + M edits are enough for any pair (remove everything, add everything), so the search can
    // fail only when N + M exceeds most_edits.
    const long limit = std::min<long>(N + M, static_cast<long>(most_edits));
    // Diagonal k = x - y runs from -limit to limit and is stored at offset + k. The extra slot at
    // each end keeps the reads of k - 1 and k + 1 inside the array, and the zero on diagonal 1
    // starts step 0 at x = 0.
    const long offset = limit + 1;
    std::vector<long> v(static_cast<size_t>(2 * offset + 1), 0);
    // trace[d] holds v[-d..d] after step d.
    std::vector<std::vector<long>> trace;
    long found = -1;
    for (long d = 0; d <= limit && found < 0; d++) {
        for (long k = -d; k <= d; k += 2) {
            // Moving down from diagonal k + 1 adds a line of b and keeps x; moving right from k -
            // 1 removes a line of a. The one reaching further wins, then equal lines are followed
            // for free. Example: a = p q, b = q. Step 0 stays at x = 0; in step 1, k = 1 gives x =
            // 1, y = 0, and the matching q carries it to (2, 1), the end, so found = 1.
            long x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                    : v[offset + k - 1] + 1;
            long y = x - k;
            while (x < N && y < M && a[x] == b[y]) x++, y++;
            // Step d writes only diagonals of its own parity, so the neighbours read above still
            // hold the values of step d - 1 and one array is enough.
            v[offset + k] = x;
            if (x >= N && y >= M) found = d;
        }
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    if (found < 0) return false;
    std::vector<op> back;
    long x = N, y = M;
    for (long d = found; d > 0; d--) {
        const std::vector<long>& prev = trace[static_cast<size_t>(d - 1)];
        auto at = [&](long k) { return prev[static_cast<size_t>(k + d - 1)]; };
        const long k = x - y;
        // This must repeat the forward choice exactly, ties included (they go to k - 1), or the
        // walk would leave the recorded path.
        const long prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const long prev_x = at(prev_k), prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y) {
            back.push_back(op::keep);
            x--, y--;
        }
        // Undoing the equal lines stops just after the edit: x equal to prev_x means y alone
        // moved, an add. In the example p q to q, the walk back yields keep, then remove, which is
        // reversed at the end.
        back.push_back(x == prev_x ? op::add : op::remove);
        x = prev_x;
        y = prev_y;
    }
    // What is left is the run of equal lines that step 0 followed from the start, where x equals
    // y.
    while (x > 0 && y > 0) {
        back.push_back(op::keep);
        x--, y--;
    }
    ops.insert(ops.end(), back.rbegin(), back.rend());
    return true;
}

// "-start,count" of a hunk as diff -u writes it: the count left out when
// it is 1, the start the line before when it is 0.
std::string range(size_t first, size_t count) {
    // Examples: range(5, 3) gives "5,3", range(5, 1) gives "5", range(5, 0) gives "4,0" and
    // range(1, 0) gives "0,0", the old side of a text that had no lines.
    std::string s = std::to_string(count == 0 ? (first == 0 ? 0 : first - 1) : first);
    if (count != 1) s += "," + std::to_string(count);
    return s;
}

void append_line(std::string& out, char mark, std::string_view line) {
    out += mark;
    out.append(line.data(), line.size());
    out += '\n';
}

void write_hunks(const std::vector<op>& ops, const std::vector<std::string_view>& before,
                 const std::vector<std::string_view>& after, const std::vector<size_t>& before_numbers,
                 const std::vector<size_t>& after_numbers, std::string& out) {
    // The line number of line i of a side, and where a hunk that starts at
    // its line i (none there, perhaps) begins.
    auto number = [](const std::vector<size_t>& numbers, size_t size, size_t i) -> size_t {
        if (numbers.empty()) return i + 1;
        if (i < size) return numbers[i];
        return size == 0 ? 0 : numbers[size - 1] + 1;
    };
    size_t i = 0;
    size_t cursor = 0, a = 0, b = 0;  // ops before cursor take lines a of before and b of after
    while (i < ops.size()) {
        if (ops[i] == op::keep) {
            i++;
            continue;
        }
        // A hunk: from context lines before this change to context lines
        // after the last change that lies within 2 * context of the one
        // before it.
        size_t start = i >= context ? i - context : 0;
        for (size_t j = start; j < i; j++)
            if (ops[j] != op::keep) start = j + 1;
        // Each change resets the gap. With changes at steps 10 and 17, the six keeps between them
        // make one hunk of steps 7 to 20; with changes at 10 and 18 the seventh keep ends the
        // search, and the hunks cover steps 7 to 13 and 15 to 21, so context is never printed
        // twice.
        size_t end = i, gap = 0;
        for (size_t j = i; j < ops.size(); j++) {
            if (ops[j] != op::keep) {
                end = j + 1;
                gap = 0;
            } else if (++gap > 2 * context) {
                break;
            }
        }
        const size_t stop = std::min(ops.size(), end + context);
        // Where the hunk starts in each side; hunks come in order, so the
        // cursor only moves forward.
        for (; cursor < start; cursor++) {
            if (ops[cursor] != op::add) a++;
            if (ops[cursor] != op::remove) b++;
        }
        // a and b stay at the hunk's first lines while the counts grow; the cursor loop passes
        // over these steps when the next hunk is placed.
        size_t a_count = 0, b_count = 0;
        std::string body;
        for (size_t j = start; j < stop; j++) {
            if (ops[j] == op::keep) {
                append_line(body, ' ', before[a + a_count]);
                a_count++, b_count++;
            } else if (ops[j] == op::remove) {
                append_line(body, '-', before[a + a_count]);
                a_count++;
            } else {
                append_line(body, '+', after[b + b_count]);
                b_count++;
            }
        }
        size_t a_first = number(before_numbers, before.size(), a);
        size_t b_first = number(after_numbers, after.size(), b);
        if (a_count == 0 && a > 0) a_first = number(before_numbers, before.size(), a - 1) + 1;
        if (b_count == 0 && b > 0) b_first = number(after_numbers, after.size(), b - 1) + 1;
        // The header needs both counts, which is why the body is built first.
        out += "@@ -" + range(a_first, a_count) + " +" + range(b_first, b_count) + " @@\n";
        out += body;
        i = stop;
    }
}

struct file_closer {
    void operator()(FILE* fp) const { fclose(fp); }
};

// The lines of one zone in a data file, with their numbers there.
struct data_section {
    std::vector<std::string_view> lines;
    std::vector<size_t> numbers;
};

// The sections hold views into `text`. Names are compared byte by byte, so a different case makes
// a different zone.
std::map<std::string, data_section> data_sections(std::string_view text) {
    std::map<std::string, data_section> sections;
    // Inserting into a std::map leaves its other elements in place, so this pointer stays valid as
    // zones are added.
    data_section* current = &sections[std::string()];
    size_t number = 0;
    for (std::string_view line : split_lines(text)) {
        number++;
        if (!line.empty() && line[0] == 'Z') {
            // A ':' inside a name is written as \072, so the first one ends it.
            size_t colon = line.find(':', 1);
            if (colon == std::string_view::npos) colon = line.size();
            // "Zexample.org:..." selects the section "example.org". A name seen before finds its
            // old section again, and the Z line itself becomes one of the section's lines.
            current = &sections[std::string(line.substr(1, colon - 1))];
        }
        current->lines.push_back(line);
        current->numbers.push_back(number);
    }
    return sections;
}

const char* shown_name(const std::string& zone) { return zone.empty() ? "(location codes)" : zone.c_str(); }

void write_section(FILE* out, const char* title, const std::vector<zone_change>& changes) {
    if (changes.empty()) {
        fprintf(out, "%s: no change\n", title);
        return;
    }
    fprintf(out, "%s:\n", title);
    for (const zone_change& c : changes) {
        const char* name = shown_name(c.zone);
        switch (c.kind) {
        case change_kind::added: fprintf(out, "+ %s +%zu\n", name, c.lines.added); break;
        case change_kind::removed: fprintf(out, "- %s -%zu\n", name, c.lines.removed); break;
        case change_kind::changed: fprintf(out, "~ %s +%zu -%zu\n", name, c.lines.added, c.lines.removed); break;
        }
    }
}

}  // namespace

// "a\n\nb" gives "a", "" and "b"; an empty text gives no lines. "a" and "a\n" give the same list,
// so a missing final newline does not show in a diff.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

line_diff diff_lines(const std::vector<std::string_view>& before, const std::vector<std::string_view>& after,
                     bool hunks, const std::vector<size_t>& before_numbers, const std::vector<size_t>& after_numbers) {
    line_diff result;
    // Common ends cost nothing to find and keep the script short.
    size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) head++;
    // Bounded by what the head left over, so that no line counts twice: for a a against a a a the
    // head takes two lines, the tail none, and one added line remains.
    size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        tail++;
    const size_t n = before.size() - head - tail, m = after.size() - head - tail;
    if (n == 0 && m == 0) return result;
    // The equal ends go back in as keep steps, since write_hunks takes its context and line
    // positions from them.
    std::vector<op> ops(head, op::keep);
    if (!shortest_script(before.data() + head, n, after.data() + head, m, ops)) {
        ops.insert(ops.end(), n, op::remove);
        ops.insert(ops.end(), m, op::add);
    }
    ops.insert(ops.end(), tail, op::keep);
    for (op o : ops) {
        if (o == op::add) result.added++;
        if (o == op::remove) result.removed++;
    }
    if (hunks) write_hunks(ops, before, after, before_numbers, after_numbers, result.hunks);
    return result;
}

bool compare_zone_file(std::string_view zone, bool installed_exists, std::string_view installed,
                       std::string_view fresh, bool hunks, zone_change& change) {
    // The bytes decide, not the lines: texts that differ only in the final newline return true
    // with no line counted. `change` is left as it was on false.
    if (installed_exists && installed == fresh) return false;
    change.zone.assign(zone.data(), zone.size());
    change.kind = installed_exists ? change_kind::changed : change_kind::added;
    // `installed` is read even when no file exists, so it must then be empty for every line of
    // `fresh` to count as added; read_whole_file leaves its content that way.
    change.lines = diff_lines(split_lines(installed), split_lines(fresh), hunks);
    return true;
}

std::vector<zone_change> compare_data_zones(std::string_view installed, std::string_view fresh, bool hunks) {
    std::map<std::string, data_section> before = data_sections(installed), after = data_sections(fresh);
    // The zone "" is there even in an empty file; it is no zone added.
    std::vector<zone_change> changes;
    static const data_section none;
    auto b = before.begin(), a = after.begin();
    while (b != before.end() || a != after.end()) {
        // Both maps are sorted, so one pass pairs them: the smaller name goes alone and equal
        // names go together. With a.org and c.org before, b.org and c.org after, a.org is removed,
        // b.org added and c.org compared.
        const bool take_b = a == after.end() || (b != before.end() && b->first <= a->first);
        const bool take_a = b == before.end() || (a != after.end() && a->first <= b->first);
        const std::string& zone = take_b ? b->first : a->first;
        const data_section& old_lines = take_b ? b->second : none;
        const data_section& new_lines = take_a ? a->second : none;
        zone_change c;
        c.lines = diff_lines(old_lines.lines, new_lines.lines, hunks, old_lines.numbers, new_lines.numbers);
        // A zone that merely moved within the file has other line numbers but equal lines, and is
        // not reported.
        if (c.lines.added || c.lines.removed) {
            c.zone = zone;
            c.kind = zone.empty() || (take_a && take_b) ? change_kind::changed
                     : take_a                            ? change_kind::added
                                                         : change_kind::removed;
            changes.push_back(std::move(c));
        }
        if (take_b) ++b;
        if (take_a) ++a;
    }
    return changes;
}

bool read_whole_file(const std::string& path, std::string& content) {
    content.clear();
    std::unique_ptr<FILE, file_closer> fp(fopen(path.c_str(), "r"));
    if (!fp) {
        // Only a missing file counts as absent. Any other failure throws, so that an unreadable
        // file is not taken for a new zone.
        if (errno == ENOENT) return false;
        throw fatal_error("Unable to read '" + path + "' to compare it with the new one");
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, fp.get())) > 0) content.append(buffer, n);
    // fread returns 0 at the end of the file and on an error alike; this tells them apart.
    if (ferror(fp.get())) throw fatal_error("Unable to read '" + path + "' to compare it with the new one");
    return true;
}

void output_changes::add_removed_zone_files(const std::vector<std::string>& files, bool hunks) {
    std::string text;
    for (const std::string& file : files) {
        zone_change c;
        c.zone = file.substr(0, file.size() - (file.size() >= 3 ? 3 : 0));
        c.kind = change_kind::removed;
        // The result is not needed: a file already gone leaves `text` empty, and its zone is still
        // listed, with no lines removed.
        read_whole_file(file, text);
        c.lines = diff_lines(split_lines(text), {}, hunks);
        zone_files.push_back(std::move(c));
    }
    // Sorts the entries already there together with the new ones, so the compared zone files
    // should be in the list before this call.
    std::sort(zone_files.begin(), zone_files.end(),
              [](const zone_change& a, const zone_change& b) { return a.zone < b.zone; });
}

void write_plan(FILE* out, const output_changes& changes, bool zone_files, bool data, bool zone_list, bool ldif) {
    if (zone_files) write_section(out, "zone files", changes.zone_files);
    if (data) write_section(out, "data", changes.data_zones);
    if (zone_list) fprintf(out, "named.zones: %s\n", changes.zone_list_changed ? "would change" : "no change");
    if (ldif) fprintf(out, "LDIF file: %s\n", changes.ldif_changed ? "would change" : "no change");
}

void write_plan_diffs(FILE* out, const output_changes& changes) {
    for (const zone_change& c : changes.zone_files) {
        // Changes without hunks, such as those compared with `hunks` off, get no file header
        // either.
        if (c.lines.hunks.empty()) continue;
        const std::string file = c.zone + ".db";
        fprintf(out, "--- %s\n+++ %s\n", c.kind == change_kind::added ? "/dev/null" : file.c_str(),
                c.kind == change_kind::removed ? "/dev/null" : file.c_str());
        fputs(c.lines.hunks.c_str(), out);
    }
    for (const zone_change& c : changes.data_zones) {
        if (c.lines.hunks.empty()) continue;
        fprintf(out, "--- data %s\n+++ data %s\n", shown_name(c.zone), shown_name(c.zone));
        fputs(c.lines.hunks.c_str(), out);
    }
    if (!changes.zone_list_hunks.empty()) {
        fputs("--- named.zones\n+++ named.zones\n", out);
        fputs(changes.zone_list_hunks.c_str(), out);
    }
}
