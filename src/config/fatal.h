// The two fatal exits.
#pragma once

/// Writes "Fatal error: %s\n" with the directory library's text for `err`
/// to standard error and ends the process with status 1.
[[noreturn]] void die_ldap(int err);

/// Writes "Fatal error: %s\n" with `message` (or "Fatal memory error\n" when
/// it is null) to standard error and ends the process with status 1.
/// Temporary output files other than data.temp are removed first, so a
/// failed cycle leaves no half-written file behind but the one that the
/// admin may want to inspect.
[[noreturn]] void die_exit(const char* message);
