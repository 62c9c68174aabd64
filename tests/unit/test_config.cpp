// Configuration: command line, client configuration files, environment,
// server list and tinydns data paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/config_file.h"
#include "config/hosts.h"
#include "config/options.h"

namespace {

using testing::ExitedWithCode;

// The settings under test.
settings options;

// Compared byte for byte with what print_usage writes, and with the standard output of each run
// here that ends in a usage error. A change to the printed text has to be made here too, tabs and
// the blank line at the end included.
const char* const usage_text =
    "zonarium, version 0.3.3\n"
    "Copyright the zonarium authors\n"
    "\n"
    "usage: zonarium[d] [-D binddn] [-b searchbase] [-o data|db] [-h host] [-p port] [-H hostURI] "
    "[-w password] [-L[filename]] [-u numsecs] [-v[v]] [-V]\n\n"
    "zonarium connects to an LDAP server reads the DNS information stored in objectclasses\n"
    "\t\tDNSzone and DNSrrset and writes a file to be used by tinydns or named.\n"
    "\t\tzonariumd starts as background-job and continouesly updates DNS information.\n"
    "options:\n"
    "    -D binddn\tUse the distinguished name binddn to bind to the LDAP directory\n"
    "    -w bindpasswd\tUse bindpasswd as the password for simple authentication\n"
    "    -b Use searchbase as the starting point for the search instead of the default\n"
    "    -o data\tGenerate a \"data\" file to be processed by tinydns-data\n"
    "    -o db\tFor each zone generate a \"<zonename>.db\" file to be used by named\n"
    "    -L[filename] Print output in LDIF format for reimport\n"
    "    -h host\tHostname of LDAP server, defaults to localhost\n"
    "    -p port\tPortnumber to connect to LDAP server, defaults to 389\n"
    "    -H hostURI\tURI (ldap://hostname or ldaps://hostname of LDAP server\n"
    "    -u numsecs\tUpdate DNS data after numsecs. Defaults to 59 if started as daemon.\n"
    "\t\tImportant notice: data.cdb is rewritten only after DNSserial in DNSzone is increased.\n"
    "    -e \"exec-cmd\" This command is executed after zonarium regenerated its data files\n"
    "    -v\t\trun in verbose mode\n"
    "    -vv\t\teven more verbose\n"
    "    -V\t\tprint version and exit\n\n";

const char* const version_text =
    "zonarium, version 0.3.3\n"
    "Copyright the zonarium authors\n"
    "\n";

// Every variable that the configuration reads; tests start with all unset.
const char* const config_variables[] = {"LDAPCONF",          "ZONARIUM_UPDATE",
                                        "ZONARIUM_OUTPUT",   "ZONARIUM_BINDDN",
                                        "ZONARIUM_PASSWORD", "TINYDNSDIR",
                                        "ZONARIUM_BIND_DNSSEC_POLICY", "ZONARIUM_BIND_VIEWS"};

/// One server list entry as the record holds it.
struct Entry {
    // The fields are copies of one slot of the parallel arrays in settings. An empty uri means
    // that no URI was stored in that slot, which says nothing about the other fields.
    std::string uri;
    std::string host;
    int port;
    int tls;
};

// EXPECT_EQ needs this for a single entry, and the comparison of two std::vector<Entry> uses it
// for each pair of elements.
bool operator==(const Entry& a, const Entry& b) {
    return a.uri == b.uri && a.host == b.host && a.port == b.port && a.tls == b.tls;
}

// GoogleTest finds this by argument-dependent lookup and prints the fields when a comparison
// fails, instead of raw bytes. It has to stay in the namespace of Entry to be found.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{uri '" << e.uri << "', host '" << e.host << "', port " << e.port << ", tls "
               << e.tls << "}";
}

// Reads the global options, so it shows the state after the latest parse or read. The index is not
// checked: i must be at least 0 and below max_servers.
Entry entry_at(int i) {
    return {options.urildap[i], options.hostname[i], options.port[i], options.use_tls[i]};
}

// Takes the first `count` slots whatever usedhosts says. Tests use this to look past the used part
// of the list, for example at slot 1 when usedhosts is 1, and so pin down what an earlier list
// left there.
std::vector<Entry> entries(size_t count) {
    std::vector<Entry> result;
    for (size_t i = 0; i < count; ++i) result.push_back(entry_at(static_cast<int>(i)));
    return result;
}

// Gives an empty string when the file cannot be opened, so a missing file looks the same as an
// empty one. Binary mode keeps the bytes as written.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// True when every field of `a` equals that of `b`.
bool same_settings(const settings& a, const settings& b) {
    // Compares the whole field and not just the text up to its NUL, so a byte written behind the
    // terminator counts as a change too. Both arguments must therefore point to at least
    // option_text_size bytes.
    auto same_text = [](const char* x, const char* y) { return std::memcmp(x, y, option_text_size) == 0; };
    // All slots are compared, not just the first usedhosts, so a write to an unused slot is
    // noticed as well.
    for (int i = 0; i < max_servers; ++i)
        if (!same_text(a.hostname[i], b.hostname[i]) || !same_text(a.urildap[i], b.urildap[i]) ||
            a.port[i] != b.port[i] || a.use_tls[i] != b.use_tls[i])
            return false;
    return same_text(a.searchbase, b.searchbase) && same_text(a.binddn, b.binddn) &&
           same_text(a.password, b.password) && same_text(a.ldifname, b.ldifname) &&
           same_text(a.exec_command, b.exec_command) && a.usedhosts == b.usedhosts &&
           a.is_daemon == b.is_daemon && a.update_iv == b.update_iv && a.output == b.output &&
           a.verbose == b.verbose && a.tinydns_textfile == b.tinydns_textfile &&
           a.tinydns_texttemp == b.tinydns_texttemp;
}

/// True when the machine's own client file sets a key that this program
/// reads; tests that expect the built-in defaults cannot run then.
bool system_config_sets_keys() {
    // A file that does not exist makes the first getline fail, and the answer is then false.
    std::ifstream in(client_config_path);
    std::string line;
    // The match is on the start of the line, in upper case and with no blank required after the
    // key, because the reader takes BASEdc=example as a key but neither " BASE" nor "base". A line
    // shorter than the key, even an empty one, just compares unequal.
    while (std::getline(in, line))
        for (const char* key : {"BASE", "URI", "HOST", "PORT", "BINDDN"})
            if (line.compare(0, std::strlen(key), key) == 0) return true;
    return false;
}

// Isolates the tests from each other and from the caller's environment. SetUp unsets the
// variables, makes a private directory and resets the global options; parse and write_config work
// on that state; TearDown puts the environment back and deletes the files. A test may therefore
// call setenv freely on a name in config_variables, but a new variable has to be added to that
// list first.
class ConfigTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : config_variables) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, since the pointer from getenv need not stay
            // valid after the environment changes. nullopt stands for unset and an empty string
            // for set but empty, so that TearDown can restore either state exactly.
            saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        // mkdtemp replaces the six X in place, which is why the pattern is a local, writable
        // string. dir_ is assigned only after success: if the assertion fails, the test body is
        // skipped and TearDown runs with an empty dir_.
        std::string pattern = testing::TempDir() + "zonarium_config_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // options is global and still holds what the test before left in it.
        options = default_settings();
    }

    // Runs after failed tests too, so it relies only on what SetUp and write_config have recorded.
    void TearDown() override {
        for (const auto& [name, value] : saved_env_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        // The files go first, because rmdir removes only an empty directory. A test that creates a
        // file in dir_ without write_config must delete it itself, or the directory stays behind.
        for (const std::string& path : files_) std::remove(path.c_str());
        rmdir(dir_.c_str());
    }

    /// Writes `content` to a file in the test's directory; returns its path.
    std::string write_config(const std::string& content) {
        // The number of files made so far gives each file its own name: ldap0.conf, then
        // ldap1.conf. This holds as long as files_ only grows during a test.
        std::string path = dir_ + "/ldap" + std::to_string(files_.size()) + ".conf";
        // The temporary stream is closed at the end of this statement, so the content can be read
        // by the time the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        files_.push_back(path);
        return path;
    }

    /// Runs parse_options on `words` (words[0] is the program name). The
    /// words stay in args_, so tests can look at what parse_options wrote
    /// into them.
    void parse(const std::vector<std::string>& words) {
        // The words are all stored before any pointer to them is taken, because a later change of
        // args_ could move them. argv_ is cleared since its pointers belong to the words of the
        // call before. Tests call parse several times in one process and depend on parse_options
        // reading from the first word each time.
        args_ = words;
        argv_.clear();
        for (std::string& word : args_) argv_.push_back(word.data());
        // As for main, argv ends with a null pointer that argc does not count. For {"zonarium",
        // "-v"}, argc is 2 and argv_ has 3 elements.
        argv_.push_back(nullptr);
        parsed_options parsed = parse_options(static_cast<int>(args_.size()), argv_.data());
        // Taken over even when an exit is asked for. The tests look at exit_status_ before they
        // rely on the options of such a run.
        options = parsed.options;
        exit_status_ = parsed.exit_status;
    }

    /// Like parse, in a process that is to end with the status that
    /// parse_options asks for (99 when it asks for none); its standard
    /// output goes to `stdout_path`.
    [[noreturn]] void parse_to(const std::string& stdout_path, const std::vector<std::string>& words) {
        // Redirects the standard output of the whole process, so this may run only inside
        // EXPECT_EXIT, whose child process is thrown away. A failure aborts, and death by a signal
        // never matches ExitedWithCode.
        if (std::freopen(stdout_path.c_str(), "w", stdout) == nullptr) std::abort();
        parse(words);
        // std::exit flushes the redirected output, so the file is complete when the parent reads
        // it. 99 matches no expected status, so a run that fails to ask for its end is reported as
        // a mismatch.
        std::exit(exit_status_ >= 0 ? exit_status_ : 99);
    }

    std::string dir_;
    std::vector<std::string> args_;
    // Negative while parse_options wants the run to go on; main ends the program with any value
    // from 0 up.
    int exit_status_ = -1;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
    std::vector<std::string> files_;
    // Points into the strings of args_ and is valid only until the next call of parse.
    std::vector<char*> argv_;
};

// ---- usage and version texts ----

TEST_F(ConfigTest, UsageAndVersionTexts) {
    // GoogleTest allows one capture of standard output at a time, so the first has to be fetched,
    // which also ends it, before the second starts.
    testing::internal::CaptureStdout();
    print_version();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), version_text);

    testing::internal::CaptureStdout();
    print_usage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), usage_text);
}

// ---- command line: exits ----

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // A regular expression searched for in the standard error of the child. "^$" matches only
    // empty output, so those rows also require that nothing was written there.
    const char* stderr_pattern;
    const char* expected_stdout;
};

// -V is declared with a required argument, and the rows fix what follows from that: with any word
// after it, attached or separate, the version is printed and the status is 0; as the last word it
// is a usage error with status 1.
TEST_F(ConfigTest, SwitchesThatEndTheProcess) {
    const ExitCase cases[] = {
        {"-V as last word lacks its argument", {"zonarium", "-V"}, 1,
         "option requires an argument -- 'V'", usage_text},
        {"-V with separate argument", {"zonarium", "-V", "x"}, 0, "^$", version_text},
        {"-V with attached argument", {"zonarium", "-Vx"}, 0, "^$", version_text},
        {"-V after other switches", {"zonarium", "-v", "-o", "db", "-V", "1"}, 0, "^$",
         version_text},
        {"unknown switch", {"zonarium", "-z"}, 1, "invalid option -- 'z'", usage_text},
        {"missing required argument", {"zonarium", "-b"}, 1, "option requires an argument -- 'b'",
         usage_text},
    };
    // Not entered in files_, so each pass of the loop has to remove it; otherwise TearDown could
    // not remove the directory.
    const std::string out_path = dir_ + "/stdout";
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the exit does not end the test program and no
        // change to options or args_ comes back. A death test hands back only status and standard
        // error, which is why standard output travels through a file.
        EXPECT_EXIT(parse_to(out_path, c.args), ExitedWithCode(c.status), c.stderr_pattern);
        EXPECT_EQ(read_file(out_path), c.expected_stdout);
        std::remove(out_path.c_str());
    }
}

// ---- command line: single fields ----

TEST_F(ConfigTest, VerboseIsSetNotAccumulated) {
    // The last -v switch decides: "-vv" followed by "-v" gives 1, not 3 and not a sum. The
    // optional argument has to be attached, so in {"-v", "v"} the second word is a stray one and
    // the level stays 1. An attached text that does not begin with v, as in "-vx", counts as a
    // plain -v.
    const struct {
        std::vector<std::string> args;
        int verbose;
    } cases[] = {
        {{"zonarium"}, 0},
        {{"zonarium", "-v"}, 1},
        {{"zonarium", "-vv"}, 3},
        {{"zonarium", "-vvv"}, 3},
        {{"zonarium", "-vx"}, 1},
        {{"zonarium", "-v", "-v"}, 1},
        {{"zonarium", "-v", "v"}, 1},
        {{"zonarium", "-vv", "-v"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        parse(c.args);
        EXPECT_EQ(options.verbose, c.verbose);
    }
}

// The argument of -L is optional and thus must be attached. In {"-L", "out.ldif"} the switch
// stands alone and gives "-", while the file name is left over as a stray word.
TEST_F(ConfigTest, LdifNameTakesOnlyAnAttachedArgument) {
    const struct {
        std::vector<std::string> args;
        const char* ldifname;
    } cases[] = {
        {{"zonarium"}, ""},
        {{"zonarium", "-L"}, "-"},
        {{"zonarium", "-L-"}, "-"},
        {{"zonarium", "-Lout.ldif"}, "out.ldif"},
        {{"zonarium", "-L", "out.ldif"}, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        parse(c.args);
        EXPECT_STREQ(options.ldifname, c.ldifname);
    }
}

// The outputs are bits: data sets 1, db sets 2, both together give 3. Switches add to what the
// environment chose, so env "db" with -o data is 3. Names are matched exactly, and an unknown one
// such as "DATA" or "both" sets no bit and is no error in these rows.
TEST_F(ConfigTest, OutputSwitchAddsToEnvironment) {
    const struct {
        const char* env;
        std::vector<std::string> args;
        uint32_t output;
    } cases[] = {
        {nullptr, {"zonarium"}, 0},
        {nullptr, {"zonarium", "-o", "data", "-o", "db"}, 3},
        {nullptr, {"zonarium", "-odb"}, 2},
        {nullptr, {"zonarium", "-o", "both"}, 0},
        {nullptr, {"zonarium", "-o", "DATA"}, 0},
        {"db", {"zonarium", "-o", "data"}, 3},
        {"data", {"zonarium"}, 1},
        {"data", {"zonarium", "-o", "junk"}, 1},
        {"DATA", {"zonarium", "-o", "db"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " env " + (c.env ? c.env : "unset"));
        // Set or unset in every pass, because the rows share one process and the value of the row
        // before would still be there.
        if (c.env) setenv("ZONARIUM_OUTPUT", c.env, 1);
        else unsetenv("ZONARIUM_OUTPUT");
        parse(c.args);
        EXPECT_EQ(options.output, c.output);
    }
}

// The mode is 1 when the program's name is zonariumd, with or without a directory, 2 when only an
// interval makes it repeat, and 0 for a single run; main detaches for 1 alone. The two sources
// treat bad numbers differently: -u raises 0 and -5 to 1 and turns "abc" into 59, while
// ZONARIUM_UPDATE with 0, -1 or "abc" is ignored. When both are given, -u wins: 10 over 45 gives
// 10.
TEST_F(ConfigTest, RunModeAndInterval) {
    const struct {
        std::vector<std::string> args;
        const char* env_update;
        int update_iv;
        int is_daemon;
    } cases[] = {
        {{"zonarium"}, nullptr, 0, 0},
        {{"zonarium", "-u", "0"}, nullptr, 1, 2},
        {{"zonarium", "-u", "-5"}, nullptr, 1, 2},
        {{"zonarium", "-u", "abc"}, nullptr, 59, 2},
        {{"zonarium", "-u", " 30s"}, nullptr, 30, 2},
        {{"zonarium", "-u5"}, nullptr, 5, 2},
        {{"/usr/sbin/zonariumd"}, nullptr, 59, 1},
        {{"/usr/sbin/zonariumd", "-u", "300"}, nullptr, 300, 1},
        {{"/usr/sbin/zonariumd"}, "0", 59, 1},
        {{"zonariumd"}, "120", 120, 1},
        {{"zonarium"}, "30s", 30, 2},
        {{"zonarium"}, "-1", 0, 0},
        {{"zonarium"}, "abc", 0, 0},
        {{"zonarium", "-u", "10"}, "45", 10, 2},
        {{"zonariumd.sh"}, nullptr, 0, 0},
        {{"d"}, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " ZONARIUM_UPDATE " +
                     (c.env_update ? c.env_update : "unset"));
        if (c.env_update) setenv("ZONARIUM_UPDATE", c.env_update, 1);
        else unsetenv("ZONARIUM_UPDATE");
        parse(c.args);
        EXPECT_EQ(options.update_iv, c.update_iv);
        EXPECT_EQ(options.is_daemon, c.is_daemon);
    }
}

// The switch takes no argument, so "=yes" is a usage error, and so is a longer word such as
// --any-changes, which is no prefix of it.
TEST_F(ConfigTest, AnyChangeSwitch) {
    const struct {
        std::vector<std::string> args;
        bool any_change;
        int exit_status;
    } cases[] = {
        {{"zonarium", "-u", "5"}, false, -1},
        {{"zonarium", "--any-change", "-u", "5"}, true, -1},
        {{"zonarium", "-u", "5", "--any"}, true, -1},  // getopt_long takes a unique prefix
        {{"zonarium", "--any-changes"}, false, 1},
        {{"zonarium", "--any-change=yes"}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The captured text is thrown away; this only keeps the messages of the rejected rows out
        // of the test's own output.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        parse(c.args);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(exit_status_, c.exit_status);
        // A run that is to end has no settings worth checking, so only its status counts.
        if (c.exit_status < 0) {
            EXPECT_EQ(options.any_change, c.any_change);
        }
    }
}

// The signing policy from the environment and the command line, which
// wins; a value that is not a policy name is a usage error on the command
// line and a warning in the environment.
TEST_F(ConfigTest, DnssecPolicy) {
    // The longest name that is accepted has 64 characters; one more, as in longest + "p", is
    // refused.
    const std::string longest(64, 'p');
    const struct {
        const char* env;
        std::vector<std::string> args;
        std::string policy;
        int exit_status;
        bool warned;
    } cases[] = {
        {nullptr, {}, "", -1, false},
        {nullptr, {"--bind-dnssec-policy", "default"}, "default", -1, false},
        {nullptr, {"--bind-dnssec-policy=Strong_2-a"}, "Strong_2-a", -1, false},
        {nullptr, {"--bind-dnssec-policy", longest}, longest, -1, false},
        {nullptr, {"--bind-dnssec-policy", longest + "p"}, "", 1, true},
        {nullptr, {"--bind-dnssec-policy", "my policy"}, "", 1, true},
        {nullptr, {"--bind-dnssec-policy", "a\"b"}, "", 1, true},
        {nullptr, {"--bind-dnssec-policy", ""}, "", 1, true},
        {nullptr, {"--bind-dnssec-policy"}, "", 1, true},
        {"default", {}, "default", -1, false},
        {"default", {"--bind-dnssec-policy", "none"}, "none", -1, false},
        {"", {}, "", -1, false},
        {"a;b", {}, "", -1, true},
        {"a;b", {"--bind-dnssec-policy", "insecure"}, "insecure", -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "unset") + " " + testing::PrintToString(c.args));
        if (c.env) setenv("ZONARIUM_BIND_DNSSEC_POLICY", c.env, 1);
        else unsetenv("ZONARIUM_BIND_DNSSEC_POLICY");
        // The rows list only the switches; the program name has to come first, because
        // parse_options takes words[0] for it.
        std::vector<std::string> words{"zonarium"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        parse(words);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exit_status_, c.exit_status);
        // Only whether something was written is checked, so a usage error and a warning both count
        // as warned. The last row shows that a bad value in the environment is reported even when
        // the command line gives a valid one.
        EXPECT_EQ(!err.empty(), c.warned) << err;
        if (c.exit_status < 0) {
            EXPECT_EQ(options.dnssec_policy, c.policy);
        }
    }
}

// The warning that changes without a new serial do not reach signed zones:
// only a daemon with --any-change, a policy and BIND output gets it.
TEST_F(ConfigTest, AnyChangeWithSigningWarns) {
    // Each of the last four rows takes away one condition. The second row shows that the policy
    // "none" still counts as a policy and that tinydns output beside BIND output does not silence
    // the warning.
    const struct {
        int is_daemon;
        bool any_change;
        const char* policy;
        uint32_t output;
        bool warned;
    } cases[] = {
        {2, true, "default", output_bind, true},
        {1, true, "none", output_bind | output_tinydns, true},
        {0, true, "default", output_bind, false},
        {2, false, "default", output_bind, false},
        {2, true, "", output_bind, false},
        {2, true, "default", output_tinydns, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.is_daemon << " " << c.any_change << " '" << c.policy << "' "
                                        << c.output);
        // The fields are set directly, without parse, so that neither the environment nor a client
        // file has a part in the result.
        options = default_settings();
        options.is_daemon = c.is_daemon;
        options.any_change = c.any_change;
        options.dnssec_policy = c.policy;
        options.output = c.output;
        testing::internal::CaptureStderr();
        warn_if_signed_zones_miss_changes(options);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.warned)
            EXPECT_EQ(err,
                      "Warning - --any-change publishes changes without a new DNSserial, which named does not load "
                      "into a signed zone (--bind-dnssec-policy); raise the serial with every change of a signed "
                      "zone\n");
        else
            EXPECT_EQ(err, "");
    }
}

TEST_F(ConfigTest, BindViewsFromSwitchOrEnvironment) {
    // The environment takes exactly "1" or "0"; anything else, a set but empty value included,
    // warns and leaves the views off. The switch can only turn them on, which it does even against
    // "0".
    const struct {
        const char* env;
        std::vector<std::string> args;
        bool views;
        bool warned;
    } cases[] = {
        {nullptr, {"zonarium", "-o", "db"}, false, false},
        {nullptr, {"zonarium", "--bind-views", "-o", "db"}, true, false},
        {"1", {"zonarium"}, true, false},
        {"0", {"zonarium"}, false, false},
        {"0", {"zonarium", "--bind-views"}, true, false},
        {"yes", {"zonarium"}, false, true},
        {"", {"zonarium"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " env " + (c.env ? c.env : "unset"));
        if (c.env) setenv("ZONARIUM_BIND_VIEWS", c.env, 1);
        else unsetenv("ZONARIUM_BIND_VIEWS");
        testing::internal::CaptureStderr();
        parse(c.args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(options.bind_views, c.views);
        // Looks for the one message, in both directions: it must be there when warned is true and
        // must be missing otherwise. Other text on standard error does not fail the row.
        EXPECT_EQ(err.find("ZONARIUM_BIND_VIEWS must be 1 or 0") != std::string::npos, c.warned) << err;
    }
}

TEST_F(ConfigTest, PortSwitchChangesOnlyEntryZero) {
    // A PORT line sets the port of every slot, so slot 1 holds 636 before -p is applied and must
    // still hold it afterwards. The rows "abc" and "" expect 389, not 636: an argument without a
    // number gives the default port and does not keep the one from the file.
    setenv("LDAPCONF", write_config("HOST a b\nPORT 636\n").c_str(), 1);
    const struct {
        const char* argument;
        int port;
    } cases[] = {
        {"390", 390}, {"abc", 389}, {" +42x", 42}, {"-7", -7}, {"", 389},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        parse({"zonarium", "-p", c.argument});
        EXPECT_EQ(options.port[0], c.port);
        EXPECT_EQ(options.port[1], 636);
    }
}

TEST_F(ConfigTest, TextSwitchesLaterOneWins) {
    // The word "stray" belongs to no switch and must not stop the reading of the switches after
    // it. The second -h replaces the first instead of adding a server, so usedhosts stays 1.
    parse({"zonarium", "-b", "dc=first", "-bdc=second", "-D", "cn=admin", "-e", "tinydns-data x",
           "-w", "pw", "stray", "-h", "h1", "-h", "h2"});
    EXPECT_STREQ(options.searchbase, "dc=second");
    EXPECT_STREQ(options.binddn, "cn=admin");
    EXPECT_STREQ(options.exec_command, "tinydns-data x");
    EXPECT_STREQ(options.password, "pw");
    EXPECT_STREQ(options.hostname[0], "h2");
    EXPECT_EQ(options.usedhosts, 1);
}

TEST_F(ConfigTest, DefaultsWithNoSources) {
    // parse also reads the client file of the machine, which the test cannot unset as it does the
    // variables.
    if (system_config_sets_keys()) GTEST_SKIP() << client_config_path << " sets keys";
    parse({"zonarium"});
    EXPECT_STREQ(options.searchbase, "");
    EXPECT_STREQ(options.binddn, "");
    EXPECT_STREQ(options.password, "");
    // The server list is never empty: with nothing configured it holds one entry, localhost at
    // 389.
    EXPECT_EQ(options.usedhosts, 1);
    EXPECT_EQ(entry_at(0), (Entry{"", "localhost", 389, 0}));
    EXPECT_EQ(options.is_daemon, 0);
    EXPECT_EQ(options.update_iv, 0);
    EXPECT_EQ(options.output, 0u);
    EXPECT_EQ(options.verbose, 0);
    EXPECT_STREQ(options.ldifname, "");
    EXPECT_STREQ(options.exec_command, "");
}

// ---- command line: server list ----

TEST_F(ConfigTest, HostSwitchReplacesListFromFile) {
    if (system_config_sets_keys()) GTEST_SKIP() << client_config_path << " sets keys";
    setenv("LDAPCONF", write_config("HOST x y z\n").c_str(), 1);
    // -h overwrites the host name in slot 0 and sets the count to 1, so y and z from the file are
    // no longer used.
    parse({"zonarium", "-h", "a"});
    EXPECT_EQ(options.usedhosts, 1);
    EXPECT_EQ(entry_at(0), (Entry{"", "a", 389, 0}));
}

TEST_F(ConfigTest, HostSwitchLeavesUriEntryInFront) {
    setenv("LDAPCONF", write_config("URI ldap://u1 ldap://u2\n").c_str(), 1);
    parse({"zonarium", "-h", "a"});
    EXPECT_EQ(options.usedhosts, 1);
    EXPECT_EQ(entry_at(0), (Entry{"ldap://u1", "a", 389, 1}));
}

TEST_F(ConfigTest, UriSwitchStartTlsFollowsItsOwnPrefix) {
    const struct {
        const char* file;
        const char* uri;
        int tls;
    } cases[] = {
        {"", "ldap://x", 1},
        {"", "LDAP://x", 1},
        {"", "ldaps://x", 0},
        {"URI ldap://y\n", "ldaps://x", 0},  // the file's flag must not carry over
        {"URI ldaps://y\n", "ldap://x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " -H " + c.uri);
        setenv("LDAPCONF", write_config(c.file).c_str(), 1);
        parse({"zonarium", "-H", c.uri});
        EXPECT_EQ(options.usedhosts, 1);
        EXPECT_STREQ(options.urildap[0], c.uri);
        EXPECT_EQ(options.use_tls[0], c.tls);
    }
}

// ---- command line: argument length and password masking ----

// An argument is taken whole up to 4095 bytes (a command of a unit file, a
// path under a long temporary directory); a longer one is never cut or
// skipped, the run ends with a usage error that names the switch.
TEST_F(ConfigTest, ArgumentsUpTo4095BytesAreTakenLongerOnesAreUsageErrors) {
    // The largest accepted length and the first refused one, 4095 and 4096, fix the limit from
    // both sides.
    const std::string ok(4095, 'b');
    const std::string too_long(4096, 'c');

    testing::internal::CaptureStderr();
    // -L needs its argument attached, the others take a separate word. The text for -H has no URI
    // prefix and is still stored as it stands.
    parse({"zonarium", "-b", ok, "-e", ok, "-L" + ok, "-H", ok});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(exit_status_, -1);
    EXPECT_EQ(options.searchbase, ok);
    EXPECT_EQ(options.exec_command, ok);
    EXPECT_EQ(options.ldifname, ok);
    EXPECT_EQ(options.urildap[0], ok);

    const struct {
        // The second row shows that an earlier valid -e does not save the run. The -V row shows
        // that the length is checked before the switch acts: the outcome is the usage text and
        // status 1, not the version and 0.
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"zonarium", "-b", too_long}, "argument of -b too long (4096 bytes, at most 4095)\n"},
        {{"zonarium", "-e", "true", "-e", too_long}, "argument of -e too long (4096 bytes, at most 4095)\n"},
        {{"zonarium", "-L" + too_long}, "argument of -L too long (4096 bytes, at most 4095)\n"},
        {{"zonarium", "-V", too_long}, "argument of -V too long (4096 bytes, at most 4095)\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        parse(c.words);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), usage_text);
        EXPECT_EQ(exit_status_, 1);
    }
}

TEST_F(ConfigTest, PasswordIsMaskedInArgumentVector) {
    parse({"zonarium", "-w", "secret", "-v"});
    EXPECT_STREQ(options.password, "secret");
    // parse_options overwrites the bytes of the word itself, which is why args_ shows the result.
    // The mask is as long as the password, 6 for "secret", and in the attached form the "-w" is
    // kept.
    EXPECT_EQ(args_[2], "xxxxxx");

    parse({"zonarium", "-wsecret"});
    EXPECT_STREQ(options.password, "secret");
    EXPECT_EQ(args_[1], "-wxxxxxx");

    // A rejected password is masked too, and not shown.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parse({"zonarium", "-w", std::string(4100, 'p')});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "argument of -w too long (4100 bytes, at most 4095)\n");
    testing::internal::GetCapturedStdout();
    // Masking comes even though the argument is refused, over its full 4100 bytes and not just the
    // 4095 that would be accepted.
    EXPECT_EQ(args_[2], std::string(4100, 'x'));
    EXPECT_EQ(exit_status_, 1);
}

// ---- precedence across sources ----

TEST_F(ConfigTest, BindIdentityPrecedence) {
    // The three runs add one source at a time, from the weakest to the strongest: the client file,
    // then the environment, then the command line.
    setenv("LDAPCONF", write_config("BINDDN cn=file\nBINDPW filepw\n").c_str(), 1);
    parse({"zonarium"});
    EXPECT_STREQ(options.binddn, "cn=file");
    EXPECT_STREQ(options.password, "");  // BINDPW is not read

    setenv("ZONARIUM_BINDDN", "cn=env", 1);
    setenv("ZONARIUM_PASSWORD", "envpw", 1);
    parse({"zonarium"});
    EXPECT_STREQ(options.binddn, "cn=env");
    EXPECT_STREQ(options.password, "envpw");

    parse({"zonarium", "-D", "cn=cmd", "-w", "cmdpw"});
    EXPECT_STREQ(options.binddn, "cn=cmd");
    EXPECT_STREQ(options.password, "cmdpw");
}

TEST_F(ConfigTest, LdapconfFileIsRead) {
    // No skip is needed here although the machine's client file may set the same keys: values from
    // the LDAPCONF file must win over it.
    setenv("LDAPCONF", write_config("BASE dc=later\nURI ldaps://later\n").c_str(), 1);
    parse({"zonarium"});
    EXPECT_STREQ(options.searchbase, "dc=later");
    EXPECT_EQ(options.usedhosts, 1);
    EXPECT_STREQ(options.urildap[0], "ldaps://later");

    // An empty LDAPCONF names no file.
    setenv("LDAPCONF", "", 1);
    // -b is given because the machine's own file may set a BASE; the command line beats it, so the
    // expected value is the same everywhere.
    parse({"zonarium", "-b", "dc=cmd"});
    EXPECT_STREQ(options.searchbase, "dc=cmd");
}

// ---- client configuration file ----

struct FileCase {
    const char* name;
    std::string content;
    std::string searchbase;
    std::string binddn;
    // May be smaller than the number of entries listed below, when a row also checks a slot that
    // is no longer in use.
    int usedhosts;
    std::vector<Entry> entries;  // compared from index 0
};

TEST_F(ConfigTest, ClientConfigFile) {
    // What slot 0 holds by default, and thus what a row expects when its file names no server.
    const Entry localhost{"", "localhost", 389, 0};
    const std::string long_word(200, 'w');
    // A line of 300 characters: the first piece is a comment of 255, the
    // second begins with a key.
    const std::string split_line = "#" + std::string(254, 'x') + "BASE dc=split " +
                                   std::string(31, 'y') + "\n";
    // Guards the arithmetic: 255 for the comment piece, 14 for "BASE dc=split ", 31 for the filler
    // and 1 for the newline make 301. If the sum were off, BASE would not start the second piece
    // and the row would test something else.
    ASSERT_EQ(split_line.size(), 301u);

    // The order of lines matters. HOST writes port 389 into the slots it fills, so a PORT line
    // before it is lost and one after it counts. A URI line leaves the host name alone, which is
    // why "localhost" remains beside the URI. A BASE or PORT line without a usable value keeps
    // what an earlier line set.
    const FileCase cases[] = {
        {"BASE cut at blank", "BASE dc=example, dc=org\n", "dc=example,", "", 1, {localhost}},
        {"BASE without blank", "BASEdc=example\n", "dc=example", "", 1, {localhost}},
        {"BASE after tab, CRLF", "BASE\tdc=example\r\n", "dc=example", "", 1, {localhost}},
        {"lower-case key", "base dc=example\n", "", "", 1, {localhost}},
        {"blank before key", " BASE dc=example\n", "", "", 1, {localhost}},
        {"comment", "#BASE dc=example\n", "", "", 1, {localhost}},
        {"second BASE wins", "BASE dc=a\nBASE dc=b\n", "dc=b", "", 1, {localhost}},
        {"BASE without value", "BASE dc=a\nBASE  \n", "dc=a", "", 1, {localhost}},
        {"long BASE word whole", "BASE " + long_word + "\n", long_word, "", 1,
         {localhost}},
        {"300-char line is two pieces", split_line, "dc=split", "", 1, {localhost}},
        {"PORT before HOST", "PORT 390\nHOST a\n", "", "", 1, {{"", "a", 389, 0}}},
        {"PORT after HOST", "HOST a\nPORT 390\n", "", "", 1, {{"", "a", 390, 0}}},
        {"PORT without number", "PORT 390\nPORT x\nPORT\n", "", "", 1,
         {{"", "localhost", 390, 0}}},
        {"PORT unchecked", "PORT -1\n", "", "", 1, {{"", "localhost", -1, 0}}},
        {"URI ends at tab", "URI ldap://a\tldaps://b\n", "", "", 1,
         {{"ldap://a", "localhost", 389, 1}}},
        {"URI ends at comma", "URI ldaps://a, ldap://b\n", "", "", 1,
         {{"ldaps://a", "localhost", 389, 0}}},
        {"URI without value", "URI \n", "", "", 1, {localhost}},
        {"HOST ends at slash", "HOST a b/c d\n", "", "", 2,
         {{"", "a", 389, 0}, {"", "b", 389, 0}}},
        {"every line replaces the list", "HOST a b c\nURI ldap://u\n", "", "", 1,
         {{"ldap://u", "a", 389, 1}, {"", "b", 389, 0}}},
        {"BINDDN first word, BINDPW ignored", "BINDDN cn=admin,dc=example x\nBINDPW secret\n", "",
         "cn=admin,dc=example", 1, {localhost}},
        {"other keys", "TLS_CACERT /etc/ssl/ca.pem\nSIZELIMIT 12\nDEREF never\n", "", "", 1,
         {{"", "localhost", 389, 0}}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        options = default_settings();
        // Calls the reader directly, so neither the machine's client file nor the environment can
        // change the outcome and no row has to be skipped.
        read_client_config(options, write_config(c.content).c_str());
        EXPECT_EQ(options.searchbase, c.searchbase);
        EXPECT_EQ(options.binddn, c.binddn);
        EXPECT_STREQ(options.password, "");
        EXPECT_EQ(options.usedhosts, c.usedhosts);
        // In "every line replaces the list" one server is in use but two slots are compared: the
        // URI line has set the count back to 1, while host b is still in slot 1.
        EXPECT_EQ(entries(c.entries.size()), c.entries);
    }
}

TEST_F(ConfigTest, PortLineSetsAllTenPorts) {
    read_client_config(options, write_config("HOST a b\nPORT 390\n").c_str());
    // Only two hosts are listed, yet the slots behind them get the port as well.
    for (int i = 0; i < max_servers; ++i) EXPECT_EQ(options.port[i], 390) << "entry " << i;
}

TEST_F(ConfigTest, MissingFileChangesNothing) {
    // A full copy taken before the call, to compare with afterwards.
    const settings before = options;
    read_client_config(options, (dir_ + "/no-such-file").c_str());
    EXPECT_TRUE(same_settings(before, options));
}

TEST_F(ConfigTest, SecondFileContinuesWhereFirstEnded) {
    read_client_config(options, write_config("BASE dc=first\nHOST a b\n").c_str());
    // The second call must not reset anything: its PORT line reaches hosts a and b from the first
    // file, and the search base of the first file stays.
    read_client_config(options, write_config("PORT 390\nBINDDN cn=second\n").c_str());
    EXPECT_STREQ(options.searchbase, "dc=first");
    EXPECT_STREQ(options.binddn, "cn=second");
    EXPECT_EQ(options.usedhosts, 2);
    EXPECT_EQ(entries(2), (std::vector<Entry>{{"", "a", 390, 0}, {"", "b", 390, 0}}));
}

// ---- environment ----

TEST_F(ConfigTest, Environment) {
    // A named string and not a temporary, because the table keeps only its c_str() pointer, which
    // has to stay valid through the loop.
    const std::string dn4095(4095, 'd');
    const struct {
        const char* name;
        // In these four fields nullptr leaves the variable unset, while "" sets it to an empty
        // value. The difference matters for the bind DN: set but empty, it still replaces the one
        // from the file.
        const char* update;
        const char* output;
        const char* binddn;
        const char* password;
        int update_iv;
        uint32_t out;
        std::string expect_binddn;
        // The password counts only together with ZONARIUM_BINDDN. In "password alone" the DN from
        // the file stays and the password stays empty, so a password from the environment is never
        // paired with the DN of another source.
        std::string expect_password;
    } cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, nullptr, 59, 0, "cn=file", ""},
        {"interval with trailing text", "30s", nullptr, nullptr, nullptr, 30, 0, "cn=file", ""},
        {"interval with blank and sign", " +30", nullptr, nullptr, nullptr, 30, 0, "cn=file", ""},
        {"interval 0", "0", nullptr, nullptr, nullptr, 59, 0, "cn=file", ""},
        {"interval -1", "-1", nullptr, nullptr, nullptr, 59, 0, "cn=file", ""},
        {"interval abc", "abc", nullptr, nullptr, nullptr, 59, 0, "cn=file", ""},
        {"output data", nullptr, "data", nullptr, nullptr, 59, 1, "cn=file", ""},
        {"output db", nullptr, "db", nullptr, nullptr, 59, 2, "cn=file", ""},
        {"output DATA", nullptr, "DATA", nullptr, nullptr, 59, 0, "cn=file", ""},
        {"output data,db", nullptr, "data,db", nullptr, nullptr, 59, 0, "cn=file", ""},
        {"output with blank", nullptr, "db ", nullptr, nullptr, 59, 0, "cn=file", ""},
        {"password alone", nullptr, nullptr, nullptr, "pw", 59, 0, "cn=file", ""},
        {"bind DN and password", nullptr, nullptr, "cn=env", "pw", 59, 0, "cn=env", "pw"},
        {"bind DN alone", nullptr, nullptr, "cn=env", nullptr, 59, 0, "cn=env", ""},
        {"empty bind DN", nullptr, nullptr, "", "pw", 59, 0, "", "pw"},
        {"bind DN of 4095 whole", nullptr, nullptr, dn4095.c_str(), nullptr, 59, 0, dn4095, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<const char*, const char*> vars[] = {{"ZONARIUM_UPDATE", c.update},
                                                            {"ZONARIUM_OUTPUT", c.output},
                                                            {"ZONARIUM_BINDDN", c.binddn},
                                                            {"ZONARIUM_PASSWORD", c.password}};
        for (const auto& [var, value] : vars) {
            if (value) setenv(var, value, 1);
            else unsetenv(var);
        }
        // As a detached daemon with a bind DN from the client file and an
        // output left over, which the environment step must reset.
        options = default_settings();
        // An interval that cannot be used must leave this 59 in place, whereas the output below
        // has to go from 3 to the value of the row, 0 included.
        options.update_iv = 59;
        options.output = 3;
        std::strcpy(options.binddn, "cn=file");
        // True even for the rows with an unusable interval or output: such values are ignored and
        // do not end the run.
        EXPECT_TRUE(read_environment(options));
        EXPECT_EQ(options.update_iv, c.update_iv);
        EXPECT_EQ(options.output, c.out);
        EXPECT_EQ(options.binddn, c.expect_binddn);
        EXPECT_EQ(options.password, c.expect_password);
    }

    // A bind DN or password too long for its field ends the run: cut, it
    // would bind as someone else or not at all.
    const std::string long_value(4096, 'v');
    for (const char* var : {"ZONARIUM_BINDDN", "ZONARIUM_PASSWORD"}) {
        // Both variables get a short valid value first, then one of them is overwritten with the
        // long one. In each round just one is too long, and the message has to name that one.
        setenv("ZONARIUM_BINDDN", "cn=env", 1);
        setenv("ZONARIUM_PASSWORD", "pw", 1);
        setenv(var, long_value.c_str(), 1);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // Goes through parse and not read_environment, because the exit status is what is checked.
        parse({"zonarium", "-e", "true"});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(var) + " too long (4096 bytes, at most 4095)\n");
        EXPECT_EQ(exit_status_, 1);
    }
    unsetenv("ZONARIUM_BINDDN");
    unsetenv("ZONARIUM_PASSWORD");
}

// ---- server list ----

struct HostsCase {
    const char* name;
    // The lists are parsed into the same settings one after the other, as the lines of one file
    // would be, so a row with two lists shows what the first leaves behind.
    std::vector<std::string> lists;  // parsed in order
    int usedhosts;
    std::vector<Entry> entries;      // compared from index 0
};

TEST_F(ConfigTest, ParseHosts) {
    const std::string word127(127, 'h');
    const std::string word128(128, 'h');
    const std::string uri128 = "ldap://" + std::string(121, 'u');
    // Eleven names against ten expected entries, h0 to h9: the list holds ten servers and the
    // eleventh is dropped.
    std::string eleven;
    std::vector<Entry> ten;
    for (int i = 0; i < 11; ++i) {
        eleven += "h" + std::to_string(i) + " ";
        if (i < 10) ten.push_back({"", "h" + std::to_string(i), 389, 0});
    }

    const HostsCase cases[] = {
        {"two URIs", {"ldap://a ldaps://b"}, 2,
         {{"ldap://a", "localhost", 389, 1}, {"ldaps://b", "", 0, 0}}},
        {"prefix in upper case", {"LDAP://A"}, 1, {{"LDAP://A", "localhost", 389, 1}}},
        {"three hosts", {"a b c"}, 3,
         {{"", "a", 389, 0}, {"", "b", 389, 0}, {"", "c", 389, 0}}},
        {"port stays in host word", {"a:636"}, 1, {{"", "a:636", 389, 0}}},
        {"blanks around and between", {"a    b   "}, 2, {{"", "a", 389, 0}, {"", "b", 389, 0}}},
        {"URI then host", {"ldap://a hostb"}, 2,
         {{"ldap://a", "localhost", 389, 1}, {"", "hostb", 389, 0}}},
        {"host then URI cut at slash", {"hostb ldap://a"}, 2,
         {{"", "hostb", 389, 0}, {"", "ldap:", 389, 0}}},
        {"eleven servers", {eleven}, 10, ten},
        {"HOST line after URI line", {"ldap://a ldap://b", "h"}, 1,
         {{"ldap://a", "h", 389, 1}, {"ldap://b", "", 0, 1}}},
        {"URI line after HOST line", {"a b c", "ldaps://u"}, 1,
         {{"ldaps://u", "a", 389, 0}, {"", "b", 389, 0}}},
        {"StartTLS follows each URI's own prefix", {"ldap://a ldap://b", "ldaps://c LDAPS://d"}, 2,
         {{"ldaps://c", "localhost", 389, 0}, {"LDAPS://d", "", 0, 0}}},
        {"word of 127 kept", {"a " + word127}, 2, {{"", "a", 389, 0}, {"", word127, 389, 0}}},
        {"host word of 128 kept", {"a " + word128 + " b"}, 3,
         {{"", "a", 389, 0}, {"", word128, 389, 0}, {"", "b", 389, 0}}},
        {"URI of 128 kept", {uri128 + " ldaps://b"}, 2, {{uri128, "localhost", 389, 1}, {"ldaps://b", "", 0, 0}}},
    };
    for (const HostsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset once for each row and not between its lists.
        options = default_settings();
        for (const std::string& list : c.lists) parse_hosts(options, list.c_str());
        EXPECT_EQ(options.usedhosts, c.usedhosts);
        EXPECT_EQ(entries(c.entries.size()), c.entries);
    }
}

TEST_F(ConfigTest, UriWantsStartTls) {
    const struct {
        const char* uri;
        int tls;
    } cases[] = {
        {"ldap://x", 1}, {"LDAP://x", 1}, {"lDaP://", 1}, {"ldaps://x", 0},
        {"ldapi://x", 0}, {"ldap:/x", 0}, {"x", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(uri_wants_starttls(c.uri), c.tls) << c.uri;
}

// ---- tinydns data paths ----

TEST_F(ConfigTest, SetDatadir) {
    // One byte for the slash and 4094 for the name make 4095. The limit applies to the directory
    // alone: with "/data" added, the accepted path is 4100 bytes long.
    const std::string dir4095 = "/" + std::string(4094, 'd');
    const std::string dir4096 = "/" + std::string(4095, 'd');
    const struct {
        const char* name;
        // nullopt unsets the variable and "" sets it empty; both give names relative to the
        // working directory.
        std::optional<std::string> env;
        std::string textfile;
        std::string texttemp;
        // True by default, so that only the row that must be refused has to say so.
        bool ok = true;
    } cases[] = {
        {"unset", std::nullopt, "data", "data.temp"},
        {"empty", "", "data", "data.temp"},
        {"directory", "/var/dns", "/var/dns/data", "/var/dns/data.temp"},
        {"trailing slash", "/var/dns/", "/var/dns/data", "/var/dns/data.temp"},
        {"4095 characters", dir4095, dir4095 + "/data", dir4095 + "/data.temp"},
        {"4096 characters", dir4096, "stale", "stale", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env) setenv("TINYDNSDIR", c.env->c_str(), 1);
        else unsetenv("TINYDNSDIR");
        // A marker that no accepted row expects. After success both paths must have been replaced;
        // after a refusal both must still read "stale", which shows that neither was half changed.
        options.tinydns_textfile = "stale";
        options.tinydns_texttemp = "stale";
        testing::internal::CaptureStderr();
        // main ends with status 1 when this returns false, before any output path is checked.
        EXPECT_EQ(set_datadir(options), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.ok ? "" : "TINYDNSDIR too long (4096 bytes, at most 4095)\n");
        EXPECT_EQ(options.tinydns_textfile, c.textfile);
        EXPECT_EQ(options.tinydns_texttemp, c.texttemp);
    }
}

}  // namespace
