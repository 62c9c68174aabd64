// Fuzz target: the command line and the environment (parse_options, then
// set_datadir).
//
// Input: one byte whose low five bits say which of the five variables below
// are set, then NUL-separated fields: the five variable values, the
// invocation name, and the words of the command line.
//
// parse_options asks the caller to end the process for -V and for usage
// errors. A dry run of getopt over a copy of the same words predicts those
// inputs, and the status asked for must agree with it; they are then passed
// over.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <getopt.h>
#include <unistd.h>

#include "config/options.h"
#include "fuzz_support.h"
#include "text/names.h"
#include "text/scan.h"

namespace {

const char* const variables[] = {"ZONARIUM_UPDATE", "ZONARIUM_OUTPUT", "ZONARIUM_BINDDN",
                                 "ZONARIUM_PASSWORD", "TINYDNSDIR"};
constexpr size_t variable_count = sizeof variables / sizeof variables[0];
constexpr size_t max_words = 48;

/// Mutable copies of the words and an argv over them.
struct argument_vector {
    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;

    explicit argument_vector(const std::vector<std::string>& words) {
        for (const std::string& w : words) storage.emplace_back(w.c_str(), w.c_str() + w.size() + 1);
        for (auto& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(argv.size()) - 1; }
};

/// Where a -w argument stands: its word and the offset within it.
struct position {
    size_t word;
    size_t offset;
};

bool ends_with(const char* s, const char* suffix) {
    const size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

/// Runs getopt over a copy of the words. False when parse_options should ask
/// for the process to end; otherwise `passwords` gets the places of the -w arguments.
bool dry_run(const std::vector<std::string>& words, std::vector<position>& passwords) {
    argument_vector copy(words);
    const int saved_opterr = opterr;
    opterr = 0;
    optind = 0;
    bool survives = true;
    bool dry_run_asked = false, diff_asked = false, update_asked = false;
    int c;
    int index = -1;
    while ((c = getopt_long(copy.argc(), copy.argv.data(), short_options, long_options(), &index)) != -1) {
        if (c == '?' || c == ':') {
            survives = false;
            break;
        }
        // A --max-shrink value that is no percentage, and a
        // --bind-dnssec-policy that is no policy name, are usage errors.
        int32_t percent;
        const char* long_name = c > 255 && index >= 0 ? long_options()[index].name : "";
        if ((std::strcmp(long_name, "max-shrink") == 0 && !read_percent(optarg, &percent)) ||
            (std::strcmp(long_name, "bind-dnssec-policy") == 0 && !dnssec_policy_name_usable(optarg))) {
            survives = false;
            break;
        }
        index = -1;
        if (c == 'n') dry_run_asked = true;
        if (std::strcmp(long_name, "diff") == 0) diff_asked = true;
        // A short switch's argument over the width of the text fields is a
        // usage error, not cut.
        if (c < 256 && optarg != nullptr && std::strlen(optarg) > static_cast<size_t>(max_argument_length)) {
            survives = false;
            break;
        }
        if (c == 'u') update_asked = true;
        if (c == 'V') {
            survives = false;
            break;
        }
        if (c == 'w') {
            for (size_t i = 0; i < copy.storage.size(); ++i) {
                const char* begin = copy.storage[i].data();
                if (optarg >= begin && optarg < begin + copy.storage[i].size())
                    passwords.push_back({i, static_cast<size_t>(optarg - begin)});
            }
        }
    }
    opterr = saved_opterr;
    optind = 0;
    // So is a bind DN, or its password, from the environment over that width.
    const char* binddn = std::getenv("ZONARIUM_BINDDN");
    const char* password = std::getenv("ZONARIUM_PASSWORD");
    if (binddn != nullptr && (std::strlen(binddn) > static_cast<size_t>(max_argument_length) ||
                              (password != nullptr && std::strlen(password) > static_cast<size_t>(max_argument_length))))
        survives = false;
    if (survives) {
        // A dry run is of one run: a daemon's (-u, ZONARIUM_UPDATE, or the
        // zonariumd name) is a usage error, as is --diff without it.
        int32_t seconds = 0;
        const char* update = std::getenv("ZONARIUM_UPDATE");
        const bool daemon = update_asked || (update != nullptr && read_leading_int(update, &seconds) && seconds > 0) ||
                            (!words.empty() && ends_with(words[0].c_str(), "zonariumd"));
        if ((dry_run_asked && daemon) || (diff_asked && !dry_run_asked)) survives = false;
    }
    return survives;
}

bool terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void check_options(const settings& o, const std::vector<std::string>& words, const argument_vector& args,
                   const std::vector<position>& passwords) {
    fuzz::require(terminated(o.searchbase, sizeof o.searchbase) &&
                      terminated(o.binddn, sizeof o.binddn) &&
                      terminated(o.password, sizeof o.password) &&
                      terminated(o.ldifname, sizeof o.ldifname) &&
                      terminated(o.exec_command, sizeof o.exec_command),
                  "a text field of options is not terminated within its width");
    for (int i = 0; i < max_servers; ++i)
        fuzz::require(terminated(o.hostname[i], option_text_size) &&
                          terminated(o.urildap[i], option_text_size),
                      "a server list entry is not terminated within its width");
    fuzz::require(o.usedhosts >= 0 && o.usedhosts <= max_servers, "usedhosts out of range");
    fuzz::require(o.is_daemon >= 0 && o.is_daemon <= 2, "is_daemon out of range");
    fuzz::require(o.update_iv >= 0, "negative update interval");
    fuzz::require((o.is_daemon == 0) == (o.update_iv == 0),
                  "run mode and update interval disagree");
    if (!words.empty() && ends_with(words[0].c_str(), "zonariumd"))
        fuzz::require(o.is_daemon == 1, "invoked as zonariumd but not a detached daemon");
    fuzz::require((o.output & ~(output_tinydns | output_bind)) == 0, "unknown output bits");
    fuzz::require(o.verbose == 0 || o.verbose == verbose_on ||
                      o.verbose == (verbose_on | verbose_more),
                  "verbose out of range");
    for (const position& p : passwords) {
        const char* word = args.storage[p.word].data();
        for (const char* q = word + p.offset; *q != '\0'; ++q)
            fuzz::require(*q == 'x', "a -w argument is still readable in the argument vector",
                          word);
    }
}

void check_paths(const settings& o) {
    const char* textfile = o.tinydns_textfile.c_str();
    const char* texttemp = o.tinydns_texttemp.c_str();
    fuzz::require(std::strlen(textfile) == o.tinydns_textfile.size() &&
                      std::strlen(texttemp) == o.tinydns_texttemp.size(),
                  "a data path holds a NUL");
    fuzz::require(ends_with(textfile, "data") && ends_with(texttemp, "data.temp"),
                  "data paths do not end in data and data.temp", textfile);
    const size_t dir = std::strlen(textfile) - 4;
    fuzz::require(std::strlen(texttemp) == dir + 9 && std::strncmp(textfile, texttemp, dir) == 0,
                  "data and data.temp lie in different directories", texttemp);
    fuzz::require(dir == 0 || textfile[dir - 1] == '/', "no '/' between the directory and data", textfile);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::open_report_channel();
    // Only the system client file is read; the configuration file parser has
    // a target of its own.
    unsetenv("LDAPCONF");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::input in(data, size);
    const uint8_t set_mask = in.byte();
    const std::string rest = in.rest();

    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= rest.size() && fields.size() < variable_count + 1 + max_words) {
        size_t end = rest.find('\0', start);
        if (end == std::string::npos) end = rest.size();
        fields.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    fields.resize(std::max(fields.size(), variable_count + 1));

    for (size_t i = 0; i < variable_count; ++i) {
        if (set_mask & (1u << i)) setenv(variables[i], fields[i].c_str(), 1);
        else unsetenv(variables[i]);
    }
    const std::vector<std::string> words(fields.begin() + variable_count, fields.end());

    std::vector<position> passwords;
    const bool survives = dry_run(words, passwords);

    argument_vector args(words);
    parsed_options parsed = parse_options(args.argc(), args.argv.data());
    fuzz::require(survives == (parsed.exit_status < 0),
                  survives ? "parse_options asked to end a run that getopt reads through"
                           : "parse_options did not ask to end the run after -V or a usage error");
    if (!survives) return -1;  // -V or a usage error
    check_options(parsed.options, words, args, passwords);
    set_datadir(parsed.options);
    check_paths(parsed.options);
    return 0;
}
