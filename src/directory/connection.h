// A connection to the directory server and the reading of its entries.
#pragma once

#include <memory>
#include <string>
#include <vector>
// The synchronous calls of the client library (ldap_init, ldap_search_s,
// ldap_simple_bind_s) are marked deprecated in its header.
#ifndef LDAP_DEPRECATED
#define LDAP_DEPRECATED 1
#endif
#include <ldap.h>

#include "config/settings.h"

/// Owners for what the client library hands out.
struct ldap_msg_deleter {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
struct ldap_mem_deleter {
    void operator()(void* p) const { ldap_memfree(p); }
};
struct ldap_values_deleter {
    void operator()(berval** v) const { ldap_value_free_len(v); }
};
using ldap_msg_ptr = std::unique_ptr<LDAPMessage, ldap_msg_deleter>;
using ldap_dn_ptr = std::unique_ptr<char, ldap_mem_deleter>;
using ldap_values_ptr = std::unique_ptr<berval*, ldap_values_deleter>;

/// A bound handle to one entry of the server list; empty when none could be
/// bound. The destructor unbinds a handle that is still bound.
class ldap_connection {
public:
    ldap_connection() = default;
    ~ldap_connection();
    ldap_connection(ldap_connection&& other) noexcept;
    ldap_connection& operator=(ldap_connection&& other) noexcept;
    ldap_connection(const ldap_connection&) = delete;
    ldap_connection& operator=(const ldap_connection&) = delete;

    explicit operator bool() const { return ld_ != nullptr; }
    /// The index of the server list entry bound; -1 when empty.
    int entry() const { return entry_; }
    LDAP* handle() const { return ld_; }

    /// Sends the unbind request and releases the handle. Returns the client
    /// library's result code.
    int unbind();

    /// One search below `base` (no base when empty; a subtree search unless
    /// `scope` says otherwise) with the directory's own result code checked:
    /// any result other than success, a size-limited partial result
    /// included, throws fatal_error with the client library's text. `attrs`
    /// null asks for all attributes.
    ldap_msg_ptr search(const std::string& base, const char* filter, char** attrs,
                        int scope = LDAP_SCOPE_SUBTREE) const;

    /// Binds to the first entry of the server list that accepts the bind
    /// identity; empty when none does. Any entry that fails (set-up,
    /// StartTLS, bind) moves on to the next; an ldap:// entry whose StartTLS
    /// fails is never tried in plain text. Each entry that failed gets
    /// "Warning - LDAP server <entry>: <step> failed: <reason>" on standard
    /// error (the client library's text and code, and what the server
    /// added), after the TLS layer's own "Warning - TLS: ..." lines.
    static ldap_connection bind_first(const settings& options);

    /// Up to `n` more connections to the server entry this one is bound to,
    /// set up and bound the same way, so that searches can be spread over
    /// them. Failures are silent: fewer connections (none at worst) only
    /// mean less parallel work for the server.
    std::vector<ldap_connection> open_more(const settings& options, int n) const;

private:
    ldap_connection(LDAP* ld, int entry) : ld_(ld), entry_(entry) {}
    LDAP* ld_ = nullptr;
    int entry_ = -1;  // the server list entry bound
};

/// Reads one entry in a single pass over its encoding, as the client
/// library's own tools do: first the DN, then the attributes in the order
/// the server returned them, stopping only at those whose first value
/// exists and is not empty (the others are passed over as if absent).
/// Everything it hands out stays valid until the next call of next().
class entry_reader {
public:
    entry_reader(LDAP* ld, LDAPMessage* entry);
    ~entry_reader();
    entry_reader(const entry_reader&) = delete;
    entry_reader& operator=(const entry_reader&) = delete;

    /// The entry's DN as the server returned it; empty if it had none.
    const std::string& dn() const { return dn_; }
    /// Advances to the next usable attribute; false after the last one.
    bool next();
    /// The attribute's name as the server returned it.
    const char* name() const { return name_.c_str(); }
    /// The values, ended by one whose bv_val is null; the first is not empty.
    const berval* values() const { return values_; }
    const berval& first() const { return values_[0]; }

private:
    LDAP* ld_;
    LDAPMessage* entry_;
    BerElement* ber_ = nullptr;
    std::string dn_;
    std::string name_;
    berval* values_ = nullptr;
};

/// A subtree search whose messages are read as they arrive, one at a time,
/// so that no more than one entry of a large result is held at once and
/// work on the first entries can start while the server still sends.
/// Other searches may run on the same connection meanwhile; their messages
/// do not disturb this one's.
class search_stream {
public:
    /// Sends the search (`attrs` null asks for all attributes; a subtree
    /// search unless `scope` says otherwise). A search that cannot be sent
    /// throws fatal_error with the client library's text.
    search_stream(const ldap_connection& con, const std::string& base, const char* filter, char** attrs,
                  int scope = LDAP_SCOPE_SUBTREE);
    /// Abandons a search not read to its end.
    ~search_stream();
    search_stream(const search_stream&) = delete;
    search_stream& operator=(const search_stream&) = delete;

    /// Waits for the next entry and hands it over; null once the search has
    /// ended with success (references are passed over). A result other than
    /// success, a size-limited partial result included, and a connection
    /// that fails or times out throw fatal_error with the client library's
    /// text, as ldap_connection::search does.
    ldap_msg_ptr next();

private:
    LDAP* ld_;
    int msgid_ = -1;
    bool ended_ = false;
};

/// The directory's result code of the result message `res`, or the client
/// library's code when it cannot be read.
int result_code(LDAP* ld, LDAPMessage* res);

/// Calls `each(entry)` for every entry of a search result, in order.
template <typename F>
void for_each_entry(const ldap_connection& con, LDAPMessage* result, F each) {
    for (LDAPMessage* e = ldap_first_entry(con.handle(), result); e; e = ldap_next_entry(con.handle(), e)) each(e);
}
