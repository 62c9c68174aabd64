// The command line, the usage and version texts and the tinydns paths.
#pragma once

#include <cstdint>

#include "config/settings.h"

struct option;

/// The short switches in getopt's notation.
extern const char* const short_options;

/// The long options (--force, --max-shrink PERCENT, --pidfile PATH,
/// --any-change, --bind-dnssec-policy NAME, --bind-views) in getopt_long's
/// notation, ended by an entry of zeros.
const option* long_options();

/// Reads a --max-shrink value: one to three digits, at most 100. Returns
/// false, leaving `percent` alone, for anything else.
bool read_percent(const char* text, int32_t* percent);

/// The built-in defaults: server "localhost" on port 389, nothing else set.
settings default_settings();

/// What parse_options found.
struct parsed_options {
    settings options;
    /// -1 to go on; otherwise the status the process is to end with at once
    /// (0 after -V printed the version, 1 after a usage error printed the
    /// usage text).
    int exit_status = -1;
    /// An -o word selected nothing (and its warning has been printed).
    bool output_word_rejected = false;
};

/// Fills settings from the defaults, the client configuration files, the
/// invocation name argv[0], the environment and the command line, in that
/// order. Overwrites the -w argument in argv with 'x' characters. Prints
/// the version or usage text and the messages for rejected arguments (an
/// -o word that selects nothing), but ends nothing itself. An argument
/// longer than max_argument_length, an invalid --max-shrink value and a
/// --bind-dnssec-policy that is not a policy name are usage errors; a
/// ZONARIUM_BINDDN or ZONARIUM_PASSWORD longer than that ends the run with
/// status 1 too.
parsed_options parse_options(int argc, char** argv);

/// Warns once on standard error when the run selects no output at all (no
/// -o word that counts, no -L), unless a rejected -o word already did.
void warn_if_no_output(const parsed_options& parsed);

/// Warns once on standard error when a daemon is to publish changes
/// without a new serial (--any-change) to zones that named signs
/// (--bind-dnssec-policy with BIND output): named does not load a signed
/// zone's file again at an unchanged serial.
void warn_if_signed_zones_miss_changes(const settings& options);

/// Sets the tinydns data paths from TINYDNSDIR ("data" and "data.temp" in
/// the working directory when it is unset or empty). Returns false, after
/// a message on standard error, when it is longer than max_argument_length.
bool set_datadir(settings& options);

/// Writes the version text, then the usage text, to standard output.
void print_usage();

/// Writes the version text to standard output.
void print_version();
