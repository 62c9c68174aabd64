// The command line, the usage and version texts and the tinydns paths.
#pragma once

#include "config/settings.h"

/// The built-in defaults: server "localhost" on port 389, nothing else set.
settings default_settings();

/// What parse_options found.
struct parsed_options {
    settings options;
    /// -1 to go on; otherwise the status the process is to end with at once
    /// (0 after -V printed the version, 1 after a usage error printed the
    /// usage text).
    int exit_status = -1;
};

/// Fills settings from the defaults, the client configuration files, the
/// invocation name argv[0], the environment and the command line, in that
/// order. Overwrites the -w argument in argv with 'x' characters. Prints
/// the version or usage text and the messages for rejected arguments, but
/// ends nothing itself.
parsed_options parse_options(int argc, char** argv);

/// Sets the tinydns data paths from TINYDNSDIR ("data" and "data.temp" in
/// the working directory when it is unset, empty or too long).
void set_datadir(settings& options);

/// Writes the version text, then the usage text, to standard output.
void print_usage();

/// Writes the version text to standard output.
void print_version();
