#include "directory/connection.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "text/fatal_error.h"

namespace {

// The client library reads each message with two small reads (its header,
// then its body); over a plain connection a read-ahead layer under it turns
// a whole export's hundreds of thousands of reads into a few thousand.
// A TLS layer reads whole records already and is left alone.
void add_read_ahead(LDAP* ld) {
    if (ldap_tls_inplace(ld)) return;
    Sockbuf* sb = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || !sb) return;
    ber_sockbuf_add_io(sb, &ber_sockbuf_io_readahead, LBER_SBIOD_LEVEL_PROVIDER, nullptr);
}

int set_protocol_v3(LDAP* ld) {
    int version = LDAP_VERSION3;
    return ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
}

// The client library's text and code for `rc`, and what the server added.
std::string reason_for(LDAP* ld, int rc) {
    std::string reason = std::string(ldap_err2string(rc)) + " (" + std::to_string(rc) + ")";
    char* diagnostic = nullptr;
    if (ld && ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS && diagnostic) {
        // The TLS layer leaves only this placeholder there.
        if (diagnostic[0] && std::strcmp(diagnostic, "(unknown error code)") != 0)
            reason += std::string(": ") + diagnostic;
        ldap_memfree(diagnostic);
    }
    return reason;
}

// Why a TLS handshake failed (an untrusted certificate, a CA file that
// cannot be read, a name that does not match) the client library says only
// in its debug log. Its "TLS: " lines go to standard error as warnings.
void print_tls_line(const char* line) {
    if (std::strncmp(line, "TLS: ", 5) != 0 || std::strstr(line, "(unknown error code)")) return;
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '.')) --length;
    fprintf(stderr, "Warning - %.*s\n", static_cast<int>(length), line);
}

// Turns the client library's trace log on for the scope, into
// print_tls_line. Only the main thread sets up connections while it is on:
// the read-ahead connections are opened later, with the log off.
class tls_log_scope {
public:
    tls_log_scope() {
        ber_set_option(nullptr, LBER_OPT_LOG_PRINT_FN, reinterpret_cast<const void*>(&print_tls_line));
        int trace = 1;  // LDAP_DEBUG_TRACE, the level of the handshake's verdicts
        ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &trace);
    }
    ~tls_log_scope() {
        int off = 0;
        ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &off);
    }
    tls_log_scope(const tls_log_scope&) = delete;
    tls_log_scope& operator=(const tls_log_scope&) = delete;
};

// Sets up and binds a handle to server list entry `i`: initialise, protocol
// version 3 (the library's default is 2, which servers refuse), StartTLS
// where the entry asks for it, the bind. With `report` the failures of a
// URI entry's set-up and the verbose messages are printed. On success the
// handle is in `out` and the result is empty; on failure nothing is left to
// release and the result says which step failed and why.
std::string set_up(const settings& options, int i, bool report, LDAP*& out) {
    out = nullptr;
    LDAP* ld = nullptr;
    const char* uri = options.urildap[i];
    if (uri[0]) {
        int rc = ldap_initialize(&ld, uri);
        if (rc != LDAP_SUCCESS) {
            if (report) printf("ldap_initialization to %s failed %d\n", uri, rc);
            std::string why = "initialisation failed: " + reason_for(nullptr, rc);
            if (ld) ldap_destroy(ld);
            return why;
        }
        if (report && options.verbose_messages()) printf("ldap_initialization successful (%s)\n", uri);
        rc = set_protocol_v3(ld);
        if (rc != LDAP_OPT_SUCCESS) {
            if (report) printf("ldap_set_option to %s failed with err %s!\n", uri, ldap_err2string(rc));
            std::string why = "protocol version 3 refused: " + reason_for(ld, rc);
            ldap_destroy(ld);
            return why;
        }
        if (options.use_tls[i]) {
            rc = ldap_start_tls_s(ld, nullptr, nullptr);
            if (rc != LDAP_SUCCESS) {
                if (report) printf("ldap_start_tls_s to %s failed with err %s!\n", uri, ldap_err2string(rc));
                // This entry ends here: it never goes on in plain text.
                std::string why = "StartTLS failed: " + reason_for(ld, rc);
                ldap_destroy(ld);
                return why;
            }
        }
    } else {
        ld = ldap_init(options.hostname[i], options.port[i]);
        if (!ld) return "could not be set up";
        if (set_protocol_v3(ld) != LDAP_OPT_SUCCESS) {
            ldap_destroy(ld);
            return "protocol version 3 refused";
        }
    }
    int rc = ldap_simple_bind_s(ld, options.binddn, options.password);
    if (rc != LDAP_SUCCESS) {
        std::string why = (options.binddn[0] ? std::string("bind as \"") + options.binddn + "\" failed: "
                                              : std::string("anonymous bind failed: ")) +
                          reason_for(ld, rc);
        // Released without an unbind request: nothing was bound.
        ldap_destroy(ld);
        return why;
    }
    add_read_ahead(ld);
    out = ld;
    return {};
}

// The server list entry as the messages name it.
std::string server_label(const settings& options, int i) {
    if (options.urildap[i][0]) return options.urildap[i];
    return std::string(options.hostname[i]) + ":" + std::to_string(options.port[i]);
}

}  // namespace

ldap_connection::~ldap_connection() {
    if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
}

ldap_connection::ldap_connection(ldap_connection&& other) noexcept
    : ld_(std::exchange(other.ld_, nullptr)), entry_(std::exchange(other.entry_, -1)) {}

ldap_connection& ldap_connection::operator=(ldap_connection&& other) noexcept {
    if (this != &other) {
        if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
        ld_ = std::exchange(other.ld_, nullptr);
        entry_ = std::exchange(other.entry_, -1);
    }
    return *this;
}

int ldap_connection::unbind() {
    if (!ld_) return LDAP_SUCCESS;
    int rc = ldap_unbind_ext_s(std::exchange(ld_, nullptr), nullptr, nullptr);
    entry_ = -1;
    return rc;
}

ldap_msg_ptr ldap_connection::search(const std::string& base, const char* filter, char** attrs, int scope) const {
    LDAPMessage* res = nullptr;
    int rc = ldap_search_s(ld_, base.empty() ? nullptr : base.c_str(), scope, filter, attrs, 0, &res);
    ldap_msg_ptr owned(res);
    if (rc != LDAP_SUCCESS) throw fatal_error(ldap_err2string(rc));
    return owned;
}

ldap_connection ldap_connection::bind_first(const settings& options) {
    for (int i = 0; i < options.usedhosts && i < max_servers; i++) {
        LDAP* ld = nullptr;
        std::string why;
        {
            tls_log_scope tls_reasons;
            why = set_up(options, i, true, ld);
        }
        if (!why.empty()) {
            // Every entry gets its own attempt, StartTLS included, so a
            // replica list fails over past a server that is down.
            fflush(stdout);
            fprintf(stderr, "Warning - LDAP server %s: %s\n", server_label(options, i).c_str(), why.c_str());
            continue;
        }
        if (options.verbose_messages()) {
            if (options.urildap[i][0])
                printf("Connected to %s as \"%s\"\n", options.urildap[i], options.binddn);
            else
                printf("Connected to %s:%d as \"%s\"\n", options.hostname[i], options.port[i], options.binddn);
        }
        return ldap_connection(ld, i);
    }
    return {};
}

std::vector<ldap_connection> ldap_connection::open_more(const settings& options, int n) const {
    std::vector<ldap_connection> more;
    if (entry_ < 0) return more;
    for (int k = 0; k < n; k++) {
        LDAP* ld = nullptr;
        if (!set_up(options, entry_, false, ld).empty()) break;
        more.push_back(ldap_connection(ld, entry_));
    }
    return more;
}

int result_code(LDAP* ld, LDAPMessage* res) {
    int err = LDAP_OTHER;
    int rc = ldap_parse_result(ld, res, &err, nullptr, nullptr, nullptr, nullptr, 0);
    return rc != LDAP_SUCCESS ? rc : err;
}

search_stream::search_stream(const ldap_connection& con, const std::string& base, const char* filter, char** attrs,
                             int scope)
    : ld_(con.handle()) {
    int rc = ldap_search_ext(ld_, base.empty() ? nullptr : base.c_str(), scope, filter, attrs, 0,
                             nullptr, nullptr, nullptr, LDAP_NO_LIMIT, &msgid_);
    if (rc != LDAP_SUCCESS) throw fatal_error(ldap_err2string(rc));
}

search_stream::~search_stream() {
    // The server stops sending what nobody reads; the client library drops
    // what already came. A connection that is gone only fails to send it.
    if (!ended_) ldap_abandon_ext(ld_, msgid_, nullptr, nullptr);
}

ldap_msg_ptr search_stream::next() {
    while (!ended_) {
        LDAPMessage* res = nullptr;
        // No time limit of its own: the client library applies the API
        // timeout of the configuration (TIMEOUT), as for ldap_search_s.
        int type = ldap_result(ld_, msgid_, LDAP_MSG_ONE, nullptr, &res);
        ldap_msg_ptr owned(res);
        if (type == -1 || type == 0) {
            ended_ = true;
            int err = LDAP_OTHER;
            ldap_get_option(ld_, LDAP_OPT_RESULT_CODE, &err);
            throw fatal_error(ldap_err2string(err == LDAP_SUCCESS ? LDAP_OTHER : err));
        }
        if (type == LDAP_RES_SEARCH_ENTRY) return owned;
        if (type == LDAP_RES_SEARCH_RESULT) {
            ended_ = true;
            int rc = result_code(ld_, res);
            if (rc != LDAP_SUCCESS) throw fatal_error(ldap_err2string(rc));
        }
    }
    return nullptr;
}

entry_reader::entry_reader(LDAP* ld, LDAPMessage* entry) : ld_(ld), entry_(entry) {
    berval dn{0, nullptr};
    if (ldap_get_dn_ber(ld_, entry_, &ber_, &dn) == LDAP_SUCCESS && dn.bv_val) dn_.assign(dn.bv_val, dn.bv_len);
}

entry_reader::~entry_reader() {
    if (values_) ber_memfree(values_);
    if (ber_) ber_free(ber_, 0);
}

bool entry_reader::next() {
    if (!ber_) return false;
    for (;;) {
        if (values_) ber_memfree(values_);
        values_ = nullptr;
        berval attr{0, nullptr};
        if (ldap_get_attribute_ber(ld_, entry_, ber_, &attr, &values_) != LDAP_SUCCESS || !attr.bv_val) return false;
        name_.assign(attr.bv_val, attr.bv_len);
        if (values_ && values_[0].bv_val && values_[0].bv_len > 0) return true;
    }
}
