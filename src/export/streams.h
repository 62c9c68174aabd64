// The streams the readers and writers of one cycle write to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "export/ldif.h"
#include "export/tally.h"

/// The reverse pointers that a DNScipaddr gives tinydns, held back until
/// the export knows every PTR set: a pointer that a PTR set also gives
/// (the same reverse name and target) is published by the PTR set alone,
/// with its TTL, as BIND publishes it. Pointers are told apart by a 64-bit
/// hash of the two names in lower case.
class pointer_log {
public:
    /// A PTR set's pointer from `reverse_name` to `target` was written.
    void given(std::string_view reverse_name, std::string_view target);
    /// A DNScipaddr's pointer, whose data line is `line`, is held back.
    void hold(std::string_view reverse_name, std::string_view target, std::string line);

    /// What was logged since the last take, in order: the pointers of PTR
    /// sets, and the held lines with their pointers.
    struct taken {
        std::vector<uint64_t> given;
        std::vector<uint64_t> held_keys;
        std::string held_lines;  // one line per key
        /// Appends what `more` holds.
        void add(taken&& more);
    };
    taken take();
    /// Logs again what `more` holds, after what is logged.
    void add(const taken& more);

    /// Keeps the lines held from now on in `file` (open for reading and
    /// writing, owned by the caller, who closes it after write_held) instead
    /// of in memory: an export of 100,000 zones holds back some 14 MB of
    /// them. Only the keys stay in memory; write_held(tinydns) reads the
    /// lines back (take would give the keys without their lines).
    void hold_lines_in(FILE* file);

    /// Writes to `tinydns` each held line of `parts` whose pointer no PTR
    /// set of `parts` gives and no earlier held line wrote.
    static void write_held(FILE* tinydns, const std::vector<const taken*>& parts);
    /// The same for what this log holds, from memory or from its file; a
    /// failed read or write of that file throws fatal_error.
    void write_held(FILE* tinydns);

private:
    // Appends held lines, to the file or in memory.
    void keep_lines(std::string_view lines);

    taken now_;
    FILE* lines_file_ = nullptr;
};

/// Each stream is open or null; every writer tests its stream before it
/// writes.
struct export_streams {
    FILE* tinydns = nullptr;    // the tinydns data file, under its temporary name
    FILE* zone_list = nullptr;  // named.zones, under its temporary name
    FILE* zone_file = nullptr;  // the zone file of the zone name being written
    ldif_echo ldif;             // the LDIF echo
    // Where a DNScipaddr's reverse pointer is held back; null: it is
    // written in place, on an '=' line.
    pointer_log* pointers = nullptr;
    export_tally* tally = nullptr;  // when given, counts what is written and left out
};
