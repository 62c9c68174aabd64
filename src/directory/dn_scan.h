// A search of DNs alone, run beside the export on a connection and a thread
// of its own, that keeps only what tells whether an entry lies below one
// of a set of entries.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "directory/connection.h"

/// The hash by which dn_scan compares DNs: 64-bit FNV-1a over the DN with
/// ASCII letters in lower case.
uint64_t dn_hash(std::string_view dn);

/// Calls `each(dn_hash(above))` for every DN above `dn`: its parent, the
/// parent's parent, and so on, each the rest of `dn` after one of its
/// commas. Returns early when `each` returns true; returns whether it did.
template <typename F>
bool any_ancestor_hash(std::string_view dn, F each) {
    for (size_t comma = dn.find(','); comma != std::string_view::npos; comma = dn.find(',', comma + 1))
        if (each(dn_hash(dn.substr(comma + 1)))) return true;
    return false;
}

/// Searches `filter` below `base` for DNs only, on `con` (which it owns),
/// in a thread of its own, and keeps for each entry the hashes of every DN
/// above it (its parent, the parent's parent, ... as far as the DN goes),
/// once for a run of entries with one parent. The thread never throws.
class dn_scan {
public:
    dn_scan(ldap_connection con, const std::string& base, const char* filter);
    /// Stops a scan still at work (its socket shut down) and joins it.
    ~dn_scan();
    dn_scan(const dn_scan&) = delete;
    dn_scan& operator=(const dn_scan&) = delete;

    /// Waits for the end of the search. Returns true when some entry found
    /// lies below no DN whose hash `covered(hash)` accepts; false when every
    /// one does. A failed search throws fatal_error with the client
    /// library's text.
    template <typename Covered>
    bool finds_uncovered(Covered covered) {
        wait();
        for (size_t i = 0; i < hashes_.size();) {
            bool any = false;
            size_t n = static_cast<size_t>(hashes_[i++]);
            for (size_t k = 0; k < n; ++k) any = any || covered(hashes_[i + k]);
            if (!any) return true;
            i += n;
        }
        return false;
    }

private:
    void run(const std::string& base, const std::string& filter);
    void wait();

    ldap_connection con_;
    int fd_ = -1;
    // Groups: a count, then that many hashes of the DNs above one entry.
    std::vector<uint64_t> hashes_;
    std::string error_;  // the search's failure, for the caller to throw
    bool out_of_memory_ = false;
    std::mutex mutex_;
    bool finished_ = false;
    std::thread thread_;
};
