/*
 * Collects the reverse pointers that PTR sets give and the pointer lines held back meanwhile, and
 * at the end writes the held lines that no PTR set or earlier held line covers. Pointers are
 * compared by key, not by text. The rule that ties it together is order: the k-th held key belongs
 * to the k-th held line, whether the lines are in memory or in the temporary file. Parts gathered
 * apart are taken with take and joined with add, which keep that order.
 */
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <numeric>

#include "export/streams.h"
#include "text/fatal_error.h"

namespace {

// ASCII case is folded, as DNS names compare without it. The NUL after each name keeps "ab" with
// "c" apart from "a" with "bc". std::hash promises equal results within one run only, so keys must
// not outlive the process.
uint64_t pointer_key(std::string_view reverse_name, std::string_view target) {
    std::string both;
    both.reserve(reverse_name.size() + target.size() + 1);
    for (std::string_view name : {reverse_name, target}) {
        for (char c : name) both += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        both += '\0';
    }
    return std::hash<std::string>{}(both);
}

// Which held lines of `parts`, numbered in order over all of them, are
// written: those whose pointer no PTR set gives and no earlier held line
// has. Sorted keys rather than a hash set: a set of every key of a large
// export took some 40 bytes a key, these take 12.
std::vector<bool> lines_written(const std::vector<const pointer_log::taken*>& parts) {
    std::vector<uint64_t> given, held;
    for (const pointer_log::taken* p : parts) {
        given.insert(given.end(), p->given.begin(), p->given.end());
        held.insert(held.end(), p->held_keys.begin(), p->held_keys.end());
    }
    std::sort(given.begin(), given.end());
    std::vector<uint32_t> order(held.size());
    std::iota(order.begin(), order.end(), 0);
    // Equal keys stay in their order, the first of them first.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return held[a] != held[b] ? held[a] < held[b] : a < b;
    });
    std::vector<bool> written(held.size(), false);
    for (size_t i = 0; i < order.size(); i++) {
        const uint64_t key = held[order[i]];
        if (i > 0 && held[order[i - 1]] == key) continue;
        written[order[i]] = !std::binary_search(given.begin(), given.end(), key);
    }
    return written;
}

[[noreturn]] void lines_file_failed() {
    throw fatal_error("Unable to keep the reverse pointers held back in a temporary file");
}

}  // namespace

void pointer_log::given(std::string_view reverse_name, std::string_view target) {
    now_.given.push_back(pointer_key(reverse_name, target));
}

// `line` must be exactly one line with its newline, because write_held finds the lines again by
// their newlines.
void pointer_log::hold(std::string_view reverse_name, std::string_view target, std::string line) {
    now_.held_keys.push_back(pointer_key(reverse_name, target));
    keep_lines(line);
}

void pointer_log::taken::add(taken&& more) {
    given.insert(given.end(), more.given.begin(), more.given.end());
    held_keys.insert(held_keys.end(), more.held_keys.begin(), more.held_keys.end());
    held_lines += more.held_lines;
}

void pointer_log::add(const taken& more) {
    now_.given.insert(now_.given.end(), more.given.begin(), more.given.end());
    now_.held_keys.insert(now_.held_keys.end(), more.held_keys.begin(), more.held_keys.end());
    keep_lines(more.held_lines);
}

// To be called before anything is held: with a file set, write_held reads every line from it and
// would not find those already in memory.
void pointer_log::hold_lines_in(FILE* file) { lines_file_ = file; }

void pointer_log::keep_lines(std::string_view lines) {
    if (!lines_file_) {
        now_.held_lines += lines;
    } else if (!lines.empty() && fwrite(lines.data(), 1, lines.size(), lines_file_) != lines.size()) {
        lines_file_failed();
    }
}

pointer_log::taken pointer_log::take() {
    taken out;
    std::swap(out, now_);
    return out;
}

// `n` runs on across the parts while `at` starts over in each. The parts must carry their lines in
// memory.
void pointer_log::write_held(FILE* tinydns, const std::vector<const taken*>& parts) {
    const std::vector<bool> written = lines_written(parts);
    size_t n = 0;
    for (const taken* p : parts) {
        size_t at = 0;
        for (size_t k = 0; k < p->held_keys.size(); k++, n++) {
            size_t end = p->held_lines.find('\n', at) + 1;
            if (written[n]) std::fwrite(p->held_lines.data() + at, 1, end - at, tinydns);
            at = end;
        }
    }
}

void pointer_log::write_held(FILE* tinydns) {
    if (!lines_file_) {
        write_held(tinydns, {&now_});
        return;
    }
    const std::vector<bool> written = lines_written({&now_});
    // A stream needs a flush or a seek between writing and reading, and the lines are read from
    // the start.
    if (fflush(lines_file_) != 0 || fseek(lines_file_, 0, SEEK_SET) != 0) lines_file_failed();
    char* line = nullptr;
    size_t capacity = 0;
    for (size_t k = 0; k < written.size(); k++) {
        const ssize_t n = getline(&line, &capacity, lines_file_);
        // Fewer lines than keys is a failure too. The buffer belongs to getline's caller and is
        // freed first, since the next call throws.
        if (n <= 0) {
            free(line);
            lines_file_failed();
        }
        if (written[k]) std::fwrite(line, 1, static_cast<size_t>(n), tinydns);
    }
    free(line);
}
