// The regeneration of a push daemon: the dirty zone entries rendered
// again, the outputs assembled from what is kept, guarded and installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "cycle/cycle.h"
#include "cycle/zone_model.h"
#include "directory/connection.h"
#include "export/views.h"

/// What a push daemon's regenerations carry from one to the next: the
/// zones that the installed named.zones and data publish, and a hash of
/// the installed named.zones, as of the last install of the session. One
/// per daemon, owned by push_daemon.
class push_regeneration {
public:
    explicit push_regeneration(const settings& options) : options_(options) {}

    /// A session begins: the installed files are read again by the next
    /// regeneration, since anything may have written them meanwhile.
    void forget_installed() {
        published_known_ = false;
        zone_list_known_ = false;
        data_known_ = false;
    }

    /// Renders the dirty zone entries of `model` (and the location codes
    /// when dirty) over `con`, writes data, named.zones, the zone files and
    /// the LDIF echo into an output set, applies the guards of a polling
    /// cycle (no zone with a serial: nothing installed; the shrink guard;
    /// --force once), installs and runs the command. Returns false when a
    /// guard or a failed read kept the installed outputs; what was rendered
    /// then stays dirty for the next regeneration. A stop asked for throws
    /// run_stopped; a failure that ends the run throws fatal_error. What
    /// it did goes into memory.metrics; with `changed_at` (the first change
    /// of the burst it publishes), the time from then to the command's start
    /// too.
    bool run(const ldap_connection& con, zone_model& model, cycle_memory& memory, const cycle_control& control,
             const std::chrono::steady_clock::time_point* changed_at = nullptr);

    /// Whether a regeneration has installed since the process started.
    bool installed_once() const { return installed_once_; }

private:
    const settings& options_;
    bool installed_once_ = false;
    // The zones that the installed named.zones and data publish, as of this
    // session's last install (published_known_), for the shrink guard.
    bool published_known_ = false;
    std::set<std::string> installed_list_, installed_data_;
    // Hashes of named.zones and data as this session last installed them.
    bool zone_list_known_ = false, data_known_ = false;
    uint64_t zone_list_hash_ = 0, data_hash_ = 0;
    // With BIND views: the plan the kept parts were rendered with, and the
    // location lines it was made from (read with the location codes).
    std::optional<view_plan> plan_;
    std::vector<location_member> members_;

    // With BIND views: reads the plan again (the location codes too when
    // dirty, or when none was read yet); when it differs from the one the
    // kept parts were rendered with, marks every zone entry dirty. A failed
    // search throws fatal_error.
    void read_plan(const ldap_connection& con, zone_model& m);
};
