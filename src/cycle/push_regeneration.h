// The regeneration of a push daemon: the dirty zone entries rendered
// again, the outputs assembled from what is kept, guarded and installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "cycle/cycle.h"
#include "cycle/push_assembly.h"
#include "cycle/zone_model.h"
#include "directory/connection.h"
#include "export/views.h"
#include "io/published.h"
#include "io/zone_changes.h"

/// What a push daemon's regenerations carry from one to the next: the
/// zones that the installed named.zones and data publish, and what the
/// assembly knows of the installed files, as of the last install (checked
/// against the files at each regeneration). One per daemon, owned by
/// push_daemon.
class push_regeneration {
public:
    explicit push_regeneration(const settings& options) : options_(options), assembly_(options) {}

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
    output_assembly assembly_;
    // The zones that the installed named.zones and data publish, as of the
    // last install (published_known_), for the shrink guard.
    bool published_known_ = false;
    name_list installed_list_, installed_data_;
    // The zones whose data lines a regeneration that installed nothing
    // found changed: the kept parts then hold its rendering, so the next
    // one compares with that, not with what is installed, and must be
    // told these as well.
    zone_changes unpublished_data_notes_;
    // With BIND views: the plan the kept parts were rendered with, and the
    // location lines it was made from (read with the location codes).
    std::optional<view_plan> plan_;
    std::vector<location_member> members_;

    // With BIND views: reads the plan again (the location codes too when
    // dirty, or when none was read yet); when it differs from the one the
    // kept parts were rendered with, marks every zone entry dirty and
    // returns true. A failed search throws fatal_error.
    bool read_plan(const ldap_connection& con, zone_model& m);
};
