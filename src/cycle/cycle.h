// One run cycle: connect, test the serials (daemons), export, install, run
// the command, unbind.
#pragma once

#include "config/settings.h"
#include "directory/checksum.h"

/// What a daemon carries from one cycle to the next.
struct cycle_memory {
    /// The fingerprint found by the last regenerating cycle. A count of -1
    /// is never computed, so a daemon's first cycle always regenerates.
    serial_checksum last_checksum{-1, 0};
};

/// Runs one cycle with `options`. Returns false when no server could be
/// bound (after the warning). A failure that ends the run throws
/// fatal_error; by then the cycle's connections, helper threads and
/// temporary files (but data.temp) are gone.
bool run_cycle(const settings& options, cycle_memory& memory);

/// Runs `command` through `shell` with "-c" and waits for it; its exit
/// status is the command's own business. A command that cannot be started
/// gets a warning with the reason. The command starts with SIGPIPE at its
/// default, which this process ignores.
void run_command(const char* command, const char* shell = "/bin/sh");
