// The configuration record and the command line.
#include "config/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>

#include "config/config_file.h"
#include "config/hosts.h"
#include "text/names.h"
#include "text/scan.h"
#include "text/text_field.h"

namespace {

// Long options have codes above every character, so they never meet a
// short switch in apply_switch.
constexpr int long_force = 256;
// A new long option takes the next free code here, a row in long_option_table and a case in
// apply_switch; without the case it ends in the usage text.
constexpr int long_max_shrink = 257;
constexpr int long_pidfile = 258;
constexpr int long_any_change = 259;
constexpr int long_diff = 260;
constexpr int long_metrics = 261;
constexpr int long_dnssec_policy = 262;
constexpr int long_bind_views = 263;
// Each row has a null flag pointer, so getopt_long returns the row's last value as the switch
// code. "dry-run" returns 'n' and so shares the case of the short -n. The row of zeros ends the
// table for getopt_long.
const option long_option_table[] = {
    {"force", no_argument, nullptr, long_force},
    {"max-shrink", required_argument, nullptr, long_max_shrink},
    {"pidfile", required_argument, nullptr, long_pidfile},
    {"any-change", no_argument, nullptr, long_any_change},
    {"dry-run", no_argument, nullptr, 'n'},
    {"diff", no_argument, nullptr, long_diff},
    {"metrics", required_argument, nullptr, long_metrics},
    {"bind-dnssec-policy", required_argument, nullptr, long_dnssec_policy},
    {"bind-views", no_argument, nullptr, long_bind_views},
    {nullptr, 0, nullptr, 0},
};
constexpr const char* program_version = "0.3.3";
constexpr const char* daemon_name = "zonariumd";
constexpr int default_port = 389;
// Seconds between updates, used twice: as the starting interval of a run under the daemon name,
// and as the preset of -u before its argument is read.
constexpr int default_update_iv = 59;

// The field must be option_text_size wide, as the pointer does not carry its size. Switch
// arguments have passed the length check in parse_command_line before they get here.
void set_text(char* field, const char* text) { copy_cut(field, option_text_size, text); }

// Compares only the end of the name, so a path such as "/usr/sbin/zonariumd" matches as well as
// the bare word. The length test comes first because a shorter name would put the start of the
// comparison before the string.
bool name_ends_in_daemon_name(const char* name) {
    const size_t name_length = std::strlen(name);
    const size_t suffix_length = std::strlen(daemon_name);
    return name_length >= suffix_length &&
           std::strcmp(name + name_length - suffix_length, daemon_name) == 0;
}

// getopt keeps its place in the arguments in global variables, so a second parse in the same
// process would otherwise go on where the first one ended.
void reset_getopt() {
#ifdef __GLIBC__
    // 0 makes glibc reinitialise its scanning state fully, not only the index.
    optind = 0;
#else
    optind = 1;
#endif
}

/// Applies one switch whose argument (if any) has passed the length check.
/// Returns -1, or the status to end with for -V and usage errors.
int apply_switch(settings& options, int switch_char, char* argument, bool& rejected_output_word) {
    switch (switch_char) {
    case 'b':
        set_text(options.searchbase, argument);
        break;
    case 'D':
        set_text(options.binddn, argument);
        break;
    case 'w':
        set_text(options.password, argument);
        break;
    case 'h':
        // urildap[0] stays, so a URI entry 0 from a client file still wins.
        set_text(options.hostname[0], argument);
        // Servers that a client file listed after entry 0 no longer count. port[0] is not touched,
        // so -p may stand before or after -h.
        options.usedhosts = 1;
        break;
    case 'H':
        set_text(options.urildap[0], argument);
        options.use_tls[0] = uri_wants_starttls(argument);
        options.usedhosts = 1;
        break;
    case 'p': {
        // The preset stands when read_leading_int stores nothing.
        int32_t port = default_port;
        read_leading_int(argument, &port);
        options.port[0] = port;
        break;
    }
    case 'o':
        if (std::strcmp(argument, "data") == 0) {
            // Added with |= so that "-o data -o db" selects both. It also adds to what
            // ZONARIUM_OUTPUT selected; no switch takes that choice away.
            options.output |= output_tinydns;
        } else if (std::strcmp(argument, "db") == 0) {
            options.output |= output_bind;
        } else {
            // A word that selects nothing would otherwise make a run that
            // connects, reads and writes nothing without a word.
            std::fprintf(stderr, "Warning - -o %s selects no output; the words are data and db\n", argument);
            // The run goes on; the flag only keeps warn_if_no_output from printing a second
            // warning.
            rejected_output_word = true;
        }
        break;
    case 'L':
        // The argument is optional, so getopt sees it only when attached, as in "-Lout.ldif". A
        // bare -L must still store something, because an empty ldifname counts as no LDIF output
        // in warn_if_no_output.
        set_text(options.ldifname, argument != nullptr ? argument : "-");
        break;
    case 'u': {
        int32_t seconds = default_update_iv;
        read_leading_int(argument, &seconds);
        // Zero and negative numbers become 1, so the interval is positive after any -u and
        // parse_options makes a one-shot run repeat.
        options.update_iv = seconds > 0 ? seconds : 1;
        break;
    }
    case 'e':
        set_text(options.exec_command, argument);
        break;
    case 'v':
        // "-vv" arrives as one -v with the attached argument "v", not as two switches. The value
        // is assigned, not added, so "-v -v" gives verbose_on alone.
        options.verbose = (argument != nullptr && argument[0] == 'v')
                              ? (verbose_on | verbose_more)
                              : verbose_on;
        break;
    case long_any_change:
        options.any_change = true;
        break;
    case 'n':
        options.dry_run = true;
        break;
    case long_diff:
        options.show_diff = true;
        break;
    case long_metrics:
        options.metrics_path = argument;
        break;
    case long_bind_views:
        options.bind_views = true;
        break;
    case 'V':
        print_version();
        // Status 0 stops the parse at once: switches after -V are not looked at.
        return 0;
    case long_force:
        options.force = true;
        break;
    case long_max_shrink:
        // read_percent writes max_shrink only on success, so a refused value leaves the earlier
        // one in place.
        if (!read_percent(argument, &options.max_shrink)) {
            std::fprintf(stderr, "--max-shrink takes a percentage from 0 to 100, not '%s'\n", argument);
            print_usage();
            return 1;
        }
        break;
    case long_pidfile:
        options.pidfile = argument;
        break;
    case long_dnssec_policy:
        if (!dnssec_policy_name_usable(argument)) {
            std::fprintf(stderr, "--bind-dnssec-policy takes a policy name of letters, digits, - and _, not '%s'\n",
                         argument);
            print_usage();
            return 1;
        }
        options.dnssec_policy = argument;
        break;
    default:
        // getopt has already named the unknown switch or missing argument.
        print_usage();
        return 1;
    }
    return -1;
}

// Returns -1, or the status to end with.
int parse_command_line(settings& options, int argc, char** argv, bool& output_word_rejected) {
    if (argc < 1 || argv == nullptr) return -1;
    reset_getopt();
    int switch_char;
    bool rejected_output_word = false;
    // Applies switches from left to right as they are found, so for a switch that assigns its
    // field the last one given wins. Arguments that are not switches are never used.
    while ((switch_char = getopt_long(argc, argv, short_options, long_option_table, nullptr)) != -1) {
        char* argument = optarg;
        const bool is_password = switch_char == 'w' && argument != nullptr;
        // The width limit is that of the fixed text fields, which only the
        // short switches fill. A longer argument would be cut or dropped,
        // and a run without it (a command never run) is no run to make.
        if (switch_char < long_force && argument != nullptr &&
            std::strlen(argument) > static_cast<size_t>(max_argument_length)) {
            const size_t length = std::strlen(argument);
            // This return skips the masking further down, so the password has to be overwritten
            // here too.
            if (is_password) std::memset(argument, 'x', length);
            std::fprintf(stderr, "argument of -%c too long (%zu bytes, at most %d)\n", switch_char, length,
                         max_argument_length);
            print_usage();
            return 1;
        }
        // Must come before the masking below: apply_switch copies the password out of argv, and in
        // the other order the field would hold only 'x' characters.
        const int status = apply_switch(options, switch_char, argument, rejected_output_word);
        // Process listings show the argument vector; the stored copy is kept.
        if (is_password) std::memset(argument, 'x', std::strlen(argument));
        // Tested after the masking, so that an early end does not leave the password unmasked.
        if (status >= 0) return status;
    }
    output_word_rejected = rejected_output_word;
    return -1;
}

}  // namespace

// One colon marks a required argument, two an optional one that must be attached to its switch. A
// letter added here needs a case in apply_switch.
const char* const short_options = "b:D:e:h:H:o:p:u:V:v::w:L::n";

const option* long_options() { return long_option_table; }

// Three digits keep the value at 999 or less, so the sum cannot overflow. "85" goes 8, then 8 * 10
// + 5 = 85; "007" gives 7; "101", "+5" and "5%" are refused.
bool read_percent(const char* text, int32_t* percent) {
    if (text == nullptr || text[0] == '\0' || std::strlen(text) > 3) return false;
    int32_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    if (value > 100) return false;
    *percent = value;
    return true;
}

settings default_settings() {
    settings options;
    set_text(options.hostname[0], "localhost");
    options.port[0] = default_port;
    // Makes the localhost entry count. A server list in a client file sets the count back to 0 in
    // parse_hosts and fills the entries from index 0 again.
    options.usedhosts = 1;
    return options;
}

parsed_options parse_options(int argc, char** argv) {
    parsed_options result;
    settings& options = result.options;
    options = default_settings();

    read_client_config(options, client_config_path);
    // The second file is applied over the first key by key: a key it lacks keeps the first file's
    // value, while a server list replaces the earlier list's count.
    const char* extra_config = std::getenv("LDAPCONF");
    if (extra_config != nullptr && extra_config[0] != '\0') read_client_config(options, extra_config);

    const bool as_daemon =
        argc >= 1 && argv != nullptr && argv[0] != nullptr && name_ends_in_daemon_name(argv[0]);
    options.is_daemon = as_daemon ? 1 : 0;
    // Set before the environment and the command line are read, so that ZONARIUM_UPDATE and then
    // -u can replace it. Set later, it would undo both.
    options.update_iv = as_daemon ? default_update_iv : 0;

    if (!read_environment(options)) {
        result.exit_status = 1;
        return result;
    }

    // These come from the command line alone.
    options.verbose = 0;
    options.ldifname[0] = '\0';
    options.exec_command[0] = '\0';

    result.exit_status = parse_command_line(options, argc, argv, result.output_word_rejected);
    if (result.exit_status >= 0) return result;

    // is_daemon is 1 for a run under the daemon name and 2 for one that repeats only because an
    // interval was given. This has to wait for the command line, and ZONARIUM_UPDATE=30 alone is
    // enough to give 2.
    if (options.is_daemon == 0 && options.update_iv > 0) options.is_daemon = 2;
    // A plan is of one run; a daemon's next cycle would install.
    if (options.dry_run && options.is_daemon) {
        // Both daemon values are refused, so an interval from the environment rules out --dry-run
        // just as -u does.
        std::fputs("--dry-run is for one-shot runs, not with -u or as zonariumd\n", stderr);
        print_usage();
        result.exit_status = 1;
    } else if (options.show_diff && !options.dry_run) {
        std::fputs("--diff shows the changes of a --dry-run\n", stderr);
        print_usage();
        result.exit_status = 1;
    }
    return result;
}

void warn_if_no_output(const parsed_options& parsed) {
    const settings& options = parsed.options;
    // One warning is enough: a rejected -o word has already named the words.
    if (options.output == 0 && options.ldifname[0] == '\0' && !parsed.output_word_rejected)
        std::fputs("Warning - no output selected; give -o data, -o db or -L\n", stderr);
}

void warn_if_signed_zones_miss_changes(const settings& options) {
    // Relies on the is_daemon value that parse_options settles last, so call it with finished
    // options. The policy and the output choice may come from the environment as well as from
    // switches.
    if (options.is_daemon == 0 || !options.any_change || options.dnssec_policy.empty() ||
        !(options.output & output_bind))
        return;
    std::fputs("Warning - --any-change publishes changes without a new DNSserial, which named does not load "
               "into a signed zone (--bind-dnssec-policy); raise the serial with every change of a signed zone\n",
               stderr);
}

bool set_datadir(settings& options) {
    std::string dir_prefix;
    const char* dir = std::getenv("TINYDNSDIR");
    // An empty value means the working directory, like an unset one.
    if (dir != nullptr && dir[0] != '\0') {
        // Measures the value alone; the slash and the file name added below may make the finished
        // paths longer than the limit.
        if (std::strlen(dir) > static_cast<size_t>(max_argument_length)) {
            std::fprintf(stderr, "TINYDNSDIR too long (%zu bytes, at most %d)\n", std::strlen(dir),
                         max_argument_length);
            return false;
        }
        dir_prefix = dir;
        // back() needs a non-empty string, which the test above ensures. "/srv/dns" and
        // "/srv/dns/" both give "/srv/dns/data"; an empty prefix gives the relative "data".
        if (dir_prefix.back() != '/') dir_prefix += '/';
    }
    options.tinydns_textfile = dir_prefix + "data";
    options.tinydns_texttemp = dir_prefix + "data.temp";
    return true;
}

void print_version() {
    std::printf("zonarium, version %s\n", program_version);
    std::fputs("Copyright the zonarium authors\n", stdout);
    std::fputs("\n", stdout);
}

// Goes to standard output even after a usage error, while the message that names the error goes to
// standard error.
void print_usage() {
    print_version();
    std::fputs("usage: zonarium[d] [-D binddn] [-b searchbase] [-o data|db] [-h host] [-p port] "
               "[-H hostURI] [-w password] [-L[filename]] [-u numsecs] [-v[v]] [-V]\n\n",
               stdout);
    std::fputs("zonarium connects to an LDAP server reads the DNS information stored in "
               "objectclasses\n\t\tDNSzone and DNSrrset and writes a file to be used by tinydns "
               "or named.\n\t\tzonariumd starts as background-job and continouesly updates DNS "
               "information.\n",
               stdout);
    std::fputs("options:\n", stdout);
    std::fputs("    -D binddn\tUse the distinguished name binddn to bind to the LDAP directory\n",
               stdout);
    std::fputs("    -w bindpasswd\tUse bindpasswd as the password for simple authentication\n",
               stdout);
    std::fputs("    -b Use searchbase as the starting point for the search instead of the "
               "default\n",
               stdout);
    std::fputs("    -o data\tGenerate a \"data\" file to be processed by tinydns-data\n", stdout);
    std::fputs("    -o db\tFor each zone generate a \"<zonename>.db\" file to be used by named\n",
               stdout);
    std::fputs("    -L[filename] Print output in LDIF format for reimport\n", stdout);
    std::fputs("    -h host\tHostname of LDAP server, defaults to localhost\n", stdout);
    // Printed from the same constant that sets the default, so the text follows a change of it;
    // the -u text below does likewise.
    std::printf("    -p port\tPortnumber to connect to LDAP server, defaults to %d\n",
                default_port);
    std::fputs("    -H hostURI\tURI (ldap://hostname or ldaps://hostname of LDAP server\n", stdout);
    std::printf("    -u numsecs\tUpdate DNS data after numsecs. Defaults to %d if started as "
                "daemon.\n\t\tImportant notice: data.cdb is rewritten only after DNSserial in "
                "DNSzone is increased.\n",
                default_update_iv);
    std::fputs("    -e \"exec-cmd\" This command is executed after zonarium regenerated its data "
               "files\n",
               stdout);
    std::fputs("    -v\t\trun in verbose mode\n", stdout);
    std::fputs("    -vv\t\teven more verbose\n", stdout);
    std::fputs("    -V\t\tprint version and exit\n\n", stdout);
}
