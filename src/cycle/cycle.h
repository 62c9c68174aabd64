// One run cycle: connect, test the serials (daemons), export, check what
// the new outputs would lose, install, run the command, unbind.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "cycle/metrics.h"
#include "directory/checksum.h"
#include "directory/connection.h"
#include "io/zone_changes.h"

/// What a daemon carries from one cycle to the next.
struct cycle_memory {
    /// The fingerprint found by the last cycle that read the serials. A
    /// count of -1 is never computed, so a daemon's first cycle always
    /// regenerates.
    serial_checksum last_checksum{-1, 0};
    /// The last regeneration was refused by the shrink guard: the next
    /// cycle regenerates again, whatever the serials say.
    bool install_pending = false;
    /// The command failed after the last install: each later cycle runs it
    /// again until it succeeds.
    bool command_pending = false;
    /// --force has been spent on the run's first install.
    bool force_spent = false;
    /// What the cycles and regenerations have done, for the metrics file.
    run_metrics metrics;
    /// What the installs since the command last succeeded changed; told
    /// to the command, and cleared when it succeeds. Gathered only when
    /// there is a command.
    zone_changes changes;
};

/// How a cycle ended (a fatal error throws instead).
enum class cycle_result {
    done,            // nothing to do, or installed and the command (if any) succeeded
    no_server,       // no entry of the server list could be used
    refused,         // the shrink guard kept the installed outputs
    command_failed,  // the command could not start, exited non-zero or was killed
    would_change,    // a dry run found something to change
};

/// What steers a cycle from outside.
struct cycle_control {
    /// Regenerate whatever the serials say (SIGHUP).
    bool full = false;
    /// Asked at the safe points; yes ends the cycle with run_stopped.
    std::function<bool()> stop_requested;
    /// Signals the command's process must not inherit blocked.
    const sigset_t* unblock = nullptr;
    /// When given, called whenever the metrics changed outside a cycle of
    /// run_cycle (a push daemon's regenerations and sessions).
    std::function<void(const run_metrics&)> report;
};

/// Runs one cycle with `options`. When no server can be bound, the reason
/// of each entry tried goes to standard error, then "Warning - Could not
/// connect to any LDAP server". A daemon cycle that finds no zone with a
/// readable serial writes and installs nothing. Before installing, the new
/// zone list and data file are compared with the installed ones
/// (options.max_shrink; --force spares the run's first install); when they
/// lose too much, nothing is installed, the losses are named on standard
/// error and the command does not run. A failure that ends the run throws
/// fatal_error, a stop asked for throws run_stopped; by then the cycle's
/// connections, helper threads and temporary files (but data.temp after a
/// fatal error) are gone. With the dry run of the settings the cycle
/// installs nothing, leaves no file and runs no command: it prints the plan
/// of what it would change on standard output (see write_plan), then the
/// shrink guard's verdict ("shrink guard: would install", or what each
/// output would lose and "shrink guard: would refuse (RULE); ..."), then
/// with --diff the unified diffs (see write_plan_diffs), and says
/// would_change when anything differs.
cycle_result run_cycle(const settings& options, cycle_memory& memory, const cycle_control& control = {});

/// Runs one cycle as run_cycle does, over `con`, bound already (by a daemon
/// that found content synchronization refused on it); an empty `con` is a
/// cycle with no server.
cycle_result run_cycle_on(ldap_connection con, const settings& options, cycle_memory& memory,
                          const cycle_control& control = {});

/// Runs `command` through `shell` with "-c" and waits for it. Returns true
/// when it exited with status 0; otherwise warns on standard error: the
/// reason it could not be started, "Warning - command '...' exited with
/// status N", or "Warning - command '...' was killed by signal N (name)".
/// The command starts with SIGPIPE at its default, which this process
/// ignores, and with the signals of `unblock` (when given) unblocked.
/// With `environment` given, its "NAME=VALUE" entries are added to the
/// command's environment, replacing those of the same names.
bool run_command(const char* command, const char* shell = "/bin/sh", const sigset_t* unblock = nullptr,
                 const std::vector<std::string>* environment = nullptr);

/// Runs the -e command of `options` after an install (or again after it
/// failed), with what changed told in its environment:
/// ZONARIUM_ZONES_CHANGED is the path of a file (in $TMPDIR, else /tmp;
/// removed once the command has ended) with one line per zone of
/// memory.changes, "added NAME", "changed NAME" or "removed NAME";
/// ZONARIUM_DATA_CHANGED and ZONARIUM_ZONELIST_CHANGED are "1" or "0".
/// Sets memory.command_pending to whether it failed (run_command's
/// warnings), and clears memory.changes when it succeeded. A file that
/// cannot be made warns and fails the command unrun.
bool run_update_command(const settings& options, cycle_memory& memory, const sigset_t* unblock);
