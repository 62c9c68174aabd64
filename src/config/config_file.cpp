// The LDAP client configuration files and the environment.
#include "config/config_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/hosts.h"
#include "text/names.h"
#include "text/scan.h"
#include "text/text_field.h"

const char* const client_config_path = "/etc/ldap/ldap.conf";

namespace {

constexpr int piece_size = 256;  // a piece holds at most 255 characters
constexpr size_t max_list_length = 512;

/// The text after `key` and any white space that follows it, when `piece`
/// starts with `key` exactly; null otherwise.
const char* value_after_key(const char* piece, const char* key) {
    const size_t length = std::strlen(key);
    if (std::strncmp(piece, key, length) != 0) return nullptr;
    const char* value = piece + length;
    while (is_space(*value)) ++value;
    return value;
}

/// Length of the first word of `value`: characters up to the next white space.
size_t word_length(const char* value) {
    size_t length = 0;
    while (value[length] != '\0' && !is_space(value[length]))
        ++length;
    return length;
}

/// Stores the first word of `value` in `field`, cut to the field's width.
/// An absent word leaves the field alone.
void apply_word(char* field, const char* value) {
    const size_t length = word_length(value);
    if (length > 0) copy_cut(field, option_text_size, value, length);
}

/// Hands the run of server-list characters at the start of `value` to
/// parse_hosts; the run ends at the first character outside the set.
void apply_server_list(settings& options, const char* value, bool (*in_set)(unsigned char)) {
    size_t length = 0;
    while (length < max_list_length && value[length] != '\0' &&
           in_set(static_cast<unsigned char>(value[length])))
        ++length;
    if (length > 0) parse_hosts(options, std::string(value, length).c_str());
}

void apply_piece(settings& options, const char* piece) {
    // Each key is tested on its own, in this order, as the file format has
    // always been read.
    if (const char* value = value_after_key(piece, "BASE")) apply_word(options.searchbase, value);
    if (const char* value = value_after_key(piece, "URI"))
        apply_server_list(options, value, in_uri_set);
    if (const char* value = value_after_key(piece, "HOST"))
        apply_server_list(options, value, in_host_set);
    if (const char* value = value_after_key(piece, "PORT")) {
        int32_t port = 0;
        if (read_leading_int(value, &port))
            for (int32_t& entry : options.port) entry = port;
    }
    // BINDPW is not read: a password does not belong in a world-readable
    // client file.
    if (const char* value = value_after_key(piece, "BINDDN")) apply_word(options.binddn, value);
}

}  // namespace

void read_client_config(settings& options, const char* path) {
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return;
    // Pieces of at most 255 characters: the rest of a longer line is read as
    // a line of its own.
    char piece[piece_size];
    while (std::fgets(piece, sizeof piece, file) != nullptr) apply_piece(options, piece);
    std::fclose(file);
}

bool read_environment(settings& options) {
    if (const char* update = std::getenv("ZONARIUM_UPDATE")) {
        int32_t seconds = 0;
        if (read_leading_int(update, &seconds) && seconds > 0)
            options.update_iv = seconds;
    }

    options.output = 0;
    if (const char* output = std::getenv("ZONARIUM_OUTPUT")) {
        if (std::strcmp(output, "data") == 0) options.output = output_tinydns;
        else if (std::strcmp(output, "db") == 0) options.output = output_bind;
    }

    // A value that is not a whole number in range is named and ignored.
    if (const char* count = std::getenv("ZONARIUM_CONNECTIONS")) {
        int32_t n = 0;
        char* end = nullptr;
        long v = std::strtol(count, &end, 10);
        if (end != count && *end == '\0' && v >= 1 && v <= max_connections) n = static_cast<int32_t>(v);
        if (n > 0)
            options.connections = n;
        else
            std::fprintf(stderr, "Warning - ZONARIUM_CONNECTIONS must be a number from 1 to %d, ignored\n",
                         max_connections);
    }

    // An empty value is the same as none: no signing lines. A value that
    // is no policy name is named and ignored.
    if (const char* policy = std::getenv("ZONARIUM_BIND_DNSSEC_POLICY"); policy && policy[0] != '\0') {
        if (dnssec_policy_name_usable(policy))
            options.dnssec_policy = policy;
        else
            std::fputs("Warning - ZONARIUM_BIND_DNSSEC_POLICY must be a policy name of letters, digits, - and _, "
                       "ignored\n",
                       stderr);
    }

    if (const char* views = std::getenv("ZONARIUM_BIND_VIEWS")) {
        if (std::strcmp(views, "1") == 0) options.bind_views = true;
        else if (std::strcmp(views, "0") != 0)
            std::fputs("Warning - ZONARIUM_BIND_VIEWS must be 1 or 0, ignored\n", stderr);
    }

    // The password counts only together with a bind DN. A value too long
    // for its field is refused rather than cut: a cut DN or password binds
    // as someone else, or not at all.
    auto too_long = [](const char* name, const char* value) {
        if (std::strlen(value) <= static_cast<size_t>(max_argument_length)) return false;
        std::fprintf(stderr, "%s too long (%zu bytes, at most %d)\n", name, std::strlen(value), max_argument_length);
        return true;
    };
    if (const char* binddn = std::getenv("ZONARIUM_BINDDN")) {
        if (too_long("ZONARIUM_BINDDN", binddn)) return false;
        copy_cut(options.binddn, option_text_size, binddn);
        if (const char* password = std::getenv("ZONARIUM_PASSWORD")) {
            if (too_long("ZONARIUM_PASSWORD", password)) return false;
            copy_cut(options.password, option_text_size, password);
        }
    }
    return true;
}
