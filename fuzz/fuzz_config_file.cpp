// Fuzz target: the client configuration file parser (read_client_config),
// which hands URI and HOST lists on to parse_hosts.
//
// Input: the file's bytes, written to a temporary file for each run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "config/config_file.h"
#include "config/hosts.h"
#include "config/options.h"
#include "fuzz_support.h"

namespace {

std::string config_path;

/// A server list word: characters of the URI set other than space. Both
/// kinds of line take their words from runs of that set.
bool server_word(const char* word) {
    for (const char* p = word; *p != '\0'; ++p)
        if (*p == ' ' || !in_uri_set(static_cast<unsigned char>(*p))) return false;
    return true;
}

bool has_space(const char* s) {
    for (; *s != '\0'; ++s)
        if (*s == ' ' || (*s >= '\t' && *s <= '\r')) return true;
    return false;
}

void check_options(const settings& o) {
    fuzz::require(fuzz::terminated(o.searchbase) && fuzz::terminated(o.binddn) && fuzz::terminated(o.password),
                  "a text field of options is not terminated within its width");
    fuzz::require(!has_space(o.searchbase), "BASE stored more than one word", o.searchbase);
    fuzz::require(!has_space(o.binddn), "BINDDN stored more than one word", o.binddn);
    fuzz::require(o.password[0] == '\0', "the client file set a password");
    fuzz::check_server_list(o);
    for (int i = 0; i < max_servers; ++i) {
        fuzz::require(server_word(o.hostname[i]), "a host entry outside the server list set",
                      o.hostname[i]);
        fuzz::require(server_word(o.urildap[i]), "a URI entry outside the server list set",
                      o.urildap[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::open_report_channel();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/zonarium-fuzz-ldap.conf.XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    close(fd);
    config_path = pattern;
    // The file is removed when the fuzzer ends normally; a crash leaves it in
    // the temporary directory.
    std::atexit([] { unlink(config_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(config_path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();

    settings options = default_settings();
    read_client_config(options, config_path.c_str());
    check_options(options);
    return 0;
}
