// The daemon fed by content synchronization: the server pushes every
// change, and only the zone entries a change touched are rendered again.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "config/settings.h"
#include "cycle/cycle.h"
#include "cycle/signals.h"
#include "directory/checksum.h"
#include "directory/connection.h"

class zone_model;

/// How a push session ended.
enum class push_end {
    refused,  // the server does not offer content synchronization: poll
    failed,   // the session could not start (other than refused): poll
    dropped,  // the session ran and then ended: reconnect at once
};

/// What a push daemon keeps between sessions: per zone entry, its DN, serial,
/// the parts of the outputs it gives, and which entries (by entryUUID)
/// belong to it. One per process.
class push_daemon {
public:
    explicit push_daemon(const settings& options);
    ~push_daemon();
    push_daemon(const push_daemon&) = delete;
    push_daemon& operator=(const push_daemon&) = delete;

    /// Opens a content synchronization session over `con` and follows it:
    /// the refresh phase is read whole, then every change marks its zone
    /// entries dirty; once a burst of changes has settled, a regeneration
    /// runs when the serial fingerprint changed (or on any change with
    /// --any-change, after a reconnection whenever anything differs, and on
    /// SIGHUP): the dirty zone entries are rendered again, the outputs
    /// assembled from the kept parts and installed under the same guards as
    /// a polling cycle (no zone with a serial: nothing installed; the
    /// shrink guard; --force once), and the command run (and run again
    /// every -u seconds while it fails). `memory` is shared with the polling
    /// cycles. Returns when the session ends or cannot start; when it could
    /// not start, the connection is handed back in `con` for a polling
    /// cycle, with a warning when the refusal is news (the first, or the
    /// first after a session ran or from another server), not in every
    /// cycle. SIGTERM and SIGINT throw run_stopped; a failure that ends the
    /// run throws fatal_error.
    push_end follow(ldap_connection& con, cycle_memory& memory, const cycle_control& control,
                    run_signals& signals);

private:
    // One regeneration; false when a guard kept the installed outputs.
    bool regenerate(const ldap_connection& con, cycle_memory& memory, const cycle_control& control);

    const settings& options_;
    std::unique_ptr<zone_model> model_;
    bool regenerated_once_ = false;
    std::string refused_warned_;
    // The zones that the installed named.zones and data publish, as of this
    // session's last install (published_known_), for the shrink guard.
    bool published_known_ = false;
    std::set<std::string> installed_list_, installed_data_;
    // A hash of named.zones as this session last installed it.
    bool zone_list_known_ = false;
    uint64_t zone_list_hash_ = 0;  // the last refusal warned of, while the refusals go on
};
