// The run-time settings: one value, filled at start-up, read only after.
#pragma once

#include <cstdint>
#include <string>

constexpr int max_servers = 10;  // entries of the server list
// The longest argument, environment value or TINYDNSDIR taken: a path as
// long as PATH_MAX allows, a command as long as a shell line of a unit file
// holds. A longer one ends the run with status 1; none is cut.
constexpr int max_argument_length = 4095;
constexpr int option_text_size = max_argument_length + 1;  // text fields hold at most 4095 characters

// Output bits of settings::output.
constexpr uint32_t output_tinydns = 1;
constexpr uint32_t output_bind = 2;

// Connections to the directory server, the main one included, when no
// setting says otherwise (bench/RESULTS.md has the measurements).
constexpr int32_t default_connections = 9;
constexpr int32_t max_connections = 16;

// Verbosity bits of settings::verbose.
constexpr int32_t verbose_on = 1;
constexpr int32_t verbose_more = 2;

/// Every setting of a run. Text fields hold at most 4095 characters.
struct settings {
    char searchbase[option_text_size] = {};
    char binddn[option_text_size] = {};
    char hostname[max_servers][option_text_size] = {};
    char urildap[max_servers][option_text_size] = {};
    int32_t port[max_servers] = {};
    char password[option_text_size] = {};
    int32_t usedhosts = 0;
    int32_t is_daemon = 0;  // 0 one-shot run, 1 detached daemon, 2 foreground daemon
    int32_t update_iv = 0;  // seconds between daemon cycles; 0 none
    uint32_t output = 0;    // output_tinydns | output_bind
    int32_t verbose = 0;    // verbose_on | verbose_more
    char ldifname[option_text_size] = {};  // "" off, "-..." standard output, else a path
    char exec_command[option_text_size] = {};
    int32_t use_tls[max_servers] = {};  // 1: StartTLS after connecting (URI entries only)
    // The shrink guard: -1 the default rule (no zone left while some are
    // installed, or more than half lost of at least 10), else the percentage
    // of installed zones that may go (100: no guard).
    int32_t max_shrink = -1;
    bool force = false;    // --force: the run's first regeneration installs whatever it loses
    std::string pidfile;   // --pidfile: "" none
    // Connections an export uses, the main one included: the others run
    // the record set searches ahead; 1 reads everything on the main one.
    int32_t connections = default_connections;
    // --any-change: a pushed change regenerates whether or not a serial
    // changed.
    bool any_change = false;
    // --dry-run (-n): a one-shot run that installs nothing and prints what
    // it would change; --diff adds the unified diffs.
    bool dry_run = false;
    bool show_diff = false;
    // --metrics: the Prometheus text file written after every cycle; ""
    // none.
    std::string metrics_path;
    // --bind-dnssec-policy: the signing policy that every named.zones
    // stanza names, unless the zone entry names its own (DNSdnssecpolicy);
    // "" writes no signing lines, whatever the entries say.
    std::string dnssec_policy;
    // --bind-views (ZONARIUM_BIND_VIEWS=1): named.zones holds one view per
    // location code in use and a last view "any", each with its own zone
    // files below a directory named after it.
    bool bind_views = false;
    // The tinydns data file and its temporary name (set_datadir).
    std::string tinydns_textfile = "data";
    std::string tinydns_texttemp = "data.temp";

    bool verbose_messages() const { return (verbose & verbose_on) != 0; }
    bool more_verbose_messages() const { return (verbose & verbose_more) != 0; }
};
