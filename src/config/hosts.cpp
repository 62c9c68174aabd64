// The server list parser.
#include "config/hosts.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "text/scan.h"
#include "text/text_field.h"

namespace {

constexpr size_t max_list_length = 512;

}  // namespace

int uri_wants_starttls(const char* uri) { return strncasecmp(uri, "ldap://", 7) == 0 ? 1 : 0; }

void parse_hosts(settings& options, const char* buf) {
    options.usedhosts = 0;
    std::string current(buf);
    int i = 0;
    while (i < max_servers) {
        const bool is_uri = strncasecmp(current.c_str(), "ldaps://", 8) == 0 ||
                            strncasecmp(current.c_str(), "ldap://", 7) == 0;

        size_t pos = 0;
        while (pos < current.size() && is_space(current[pos])) ++pos;
        const size_t word_start = pos;
        while (pos < current.size() && !is_space(current[pos])) ++pos;
        const size_t word_length = pos - word_start;
        if (word_length == 0) break;

        // A word too long for its field is skipped rather than cut: a cut host
        // name or URI could name a different server, which would then be
        // offered the bind identity.
        if (word_length < static_cast<size_t>(option_text_size)) {
            const char* word = current.c_str() + word_start;
            if (is_uri) {
                copy_cut(options.urildap[i], option_text_size, word, word_length);
                // Kept in step with this URI alone, so that a flag left by an
                // earlier "ldap://" URI at this index cannot carry over.
                options.use_tls[i] = uri_wants_starttls(options.urildap[i]);
            } else {
                // urildap[i] and use_tls[i] stay: a URI left there by an
                // earlier line still stands in front of this host entry.
                copy_cut(options.hostname[i], option_text_size, word, word_length);
                options.port[i] = 389;
            }
            ++options.usedhosts;
            ++i;
        }

        // The rest is read with the set of the word just parsed, so after a
        // host word it ends before the first '/'.
        while (pos < current.size() && is_space(current[pos])) ++pos;
        const size_t rest_start = pos;
        while (pos < current.size() && pos - rest_start < max_list_length &&
               (is_uri ? in_uri_set(current[pos]) : in_host_set(current[pos])))
            ++pos;
        if (pos == rest_start) break;
        current = current.substr(rest_start, pos - rest_start);
    }
}
