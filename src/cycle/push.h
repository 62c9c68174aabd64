// The daemon fed by content synchronization: the server pushes every
// change, and only the zone entries a change touched are rendered again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/settings.h"
#include "cycle/cycle.h"
#include "cycle/signals.h"
#include "directory/checksum.h"
#include "directory/connection.h"

class zone_model;
class push_regeneration;

/// How a push session ended.
enum class push_end {
    refused,  // the server does not offer content synchronization: poll
    failed,   // the session could not start (other than refused): poll
    dropped,  // the session ran and then ended: reconnect at once
};

/// The session driver of a push daemon: it opens a session, takes its
/// messages into the zone model, settles bursts of changes and starts the
/// regenerations. It owns the model (per zone entry its DN, serial and the
/// parts of the outputs it gives; per entryUUID the zone it lies in) and
/// the regeneration, which outlive its sessions. One per process.
class push_daemon {
public:
    explicit push_daemon(const settings& options);
    ~push_daemon();
    push_daemon(const push_daemon&) = delete;
    push_daemon& operator=(const push_daemon&) = delete;

    /// Opens a content synchronization session over `con` and follows it:
    /// the refresh phase is read whole (after a session of this process,
    /// resumed from the state it reached, so that the server sends only
    /// what changed since; when the server cannot resume, every entry is
    /// read again, with a warning), then every change marks its zone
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
    const settings& options_;
    std::unique_ptr<zone_model> model_;
    std::unique_ptr<push_regeneration> regeneration_;
    std::string refused_warned_;  // the last refusal warned of, while the refusals go on
    std::string cookie_;          // the state the last session reached, to resume from
};
