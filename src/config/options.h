// The configuration record and the command line.
#pragma once

#include <cstdint>

constexpr int max_servers = 10;        // entries of the server list
constexpr int option_text_size = 128;  // text fields hold at most 127 characters
constexpr int data_path_size = 256;    // tinydns_textfile / tinydns_texttemp

// Output bits of options.output.
constexpr uint32_t output_tinydns = 1;
constexpr uint32_t output_bind = 2;

// Verbosity bits of options.verbose.
constexpr int32_t verbose_on = 1;
constexpr int32_t verbose_more = 2;

/// All run-time settings; filled once by parse_options, read only afterwards
/// (except ldifname[0], which the readers clear and restore to silence the
/// LDIF echo for repeated exports of one entry).
struct options_record {
    char searchbase[option_text_size];
    char binddn[option_text_size];
    char hostname[max_servers][option_text_size];
    char urildap[max_servers][option_text_size];
    int32_t port[max_servers];
    char password[option_text_size];
    int32_t usedhosts;
    int32_t is_daemon;  // 0 one-shot run, 1 detached daemon, 2 foreground daemon
    int32_t update_iv;  // seconds between daemon cycles; 0 none
    uint32_t output;    // output_tinydns | output_bind
    int32_t verbose;    // verbose_on | verbose_more
    char ldifname[option_text_size];  // "" off, "-..." standard output, else a path
    char exec_command[option_text_size];
    int32_t use_tls[max_servers];  // 1: StartTLS after connecting (URI entries only)
};

extern options_record options;
extern int main_argc;
extern char** main_argv;
extern char tinydns_textfile[data_path_size];
extern char tinydns_texttemp[data_path_size];

/// Fills `options` from defaults, the client configuration files, the
/// invocation name, the environment and the command line, in that order.
/// Ends the process for -V (status 0) and for usage errors (status 1).
/// Overwrites the -w argument in main_argv with 'x' characters.
void parse_options();

/// Fills tinydns_textfile and tinydns_texttemp from TINYDNSDIR ("data" and
/// "data.temp" in the working directory when it is unset, empty or too long).
void set_datadir();

/// Writes the version text, then the usage text, to standard output.
void print_usage();

/// Writes the version text to standard output.
void print_version();

/// Resets `options` to the built-in defaults (step 1 of parse_options);
/// zero-fills everything else.
void set_default_options();
