// The look for record set entries that lie below no zone entry with a zone
// name, made by walking the containers of the tree rather than by reading
// every record set.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "directory/connection.h"

/// The hash by which the export compares DNs: 64-bit FNV-1a over the DN
/// with ASCII letters in lower case.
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

/// What a walk found.
enum class stray_rrsets {
    none,      // every record set entry below the base lies below a zone entry with a zone name
    some,      // at least one does not
    unknown,   // the tree has too many containers to walk
};

/// Walks the tree below `base` on `con`: the base, then one-level searches
/// of every entry that is neither a zone entry with a DNSzonename (and no
/// empty value of it) nor a record set (a container, or a zone entry
/// without a zone name), asking
/// for objectClass only. A record set entry found on the way lies below no
/// zone entry with a zone name; the subtrees of those zone entries are
/// never searched. The server reads each container's children once and
/// sends only those that are not zones with names: a directory with its
/// zones in one container costs about one zone search and hardly any
/// traffic. After `max_containers` one-level searches the walk gives up
/// (unknown). A failed search throws fatal_error with the client library's
/// text.
stray_rrsets walk_for_stray_rrsets(const ldap_connection& con, const std::string& base,
                                   size_t max_containers = 1024);

/// walk_for_stray_rrsets on `con` (which it owns), in a thread of its own,
/// beside the export. The thread never throws.
class dn_scan {
public:
    dn_scan(ldap_connection con, const std::string& base);
    /// Stops a walk still at work (its socket shut down) and joins it.
    ~dn_scan();
    dn_scan(const dn_scan&) = delete;
    dn_scan& operator=(const dn_scan&) = delete;

    /// Waits for the end of the walk and returns what it found. A failed
    /// search throws fatal_error with the client library's text.
    stray_rrsets result();

private:
    ldap_connection con_;
    int fd_ = -1;
    stray_rrsets found_ = stray_rrsets::unknown;
    std::string error_;  // the walk's failure, for the caller to throw
    bool out_of_memory_ = false;
    std::mutex mutex_;
    bool finished_ = false;
    std::thread thread_;
};
