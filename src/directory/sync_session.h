// A content synchronization session (RFC 4533, refreshAndPersist): the
// server first sends every entry below the base that matches the filter,
// then each change as it happens.
#pragma once

#include <string>
#include <vector>

#include "directory/connection.h"

/// What a session reports. Every entry is named by its entryUUID (16 raw
/// bytes); the callbacks run on the thread that calls start or
/// take_pending, and must not throw.
class sync_listener {
public:
    enum class change { present, added, modified };
    virtual ~sync_listener() = default;
    /// An entry is there (`present`: unchanged since the state the session
    /// started from), was added, or was modified. A rename or a move is a
    /// modification whose DN is new under the same UUID. `entry` is the
    /// entry with the attributes asked for, valid during the call only.
    virtual void entry_changed(const std::string& uuid, LDAPMessage* entry, change what) = 0;
    /// An entry was deleted, or no longer matches the filter.
    virtual void entry_deleted(const std::string& uuid) = 0;
    /// The refresh phase has ended. With `everything`, every entry there is
    /// has been reported (a refresh from nothing, or one that listed the
    /// entries present), and an entry not reported is gone; without, the
    /// session resumed from a cookie and only what changed since was
    /// reported (deletions among it).
    virtual void refresh_done(bool everything) = 0;
};

/// How start ended.
enum class sync_start {
    running,  // the refresh is done and changes are being reported
    refused,  // the server does not offer the control (no syncprov)
    failed,   // the connection failed, or the server ended the search
};

/// One refreshAndPersist search over a bound connection, which it owns
/// (and unbinds when destroyed). The messages are taken one at a time with
/// ldap_result and decoded here: the client library's ldap_sync_init and
/// ldap_sync_poll hand the first message of every batch they receive to
/// each of their callbacks, so a refresh of more than one entry at a time
/// comes out as copies of its first entry.
class sync_session {
public:
    /// Entries below `base` (subtree) that match `filter`, with `attrs`
    /// (empty: all user attributes), reported to `listener`. With `cookie`
    /// (the cookie() of an earlier session over the same base and filter)
    /// the session resumes from that state: the server sends only what
    /// changed since, when it can.
    sync_session(ldap_connection con, const std::string& base, const std::string& filter,
                 const std::vector<std::string>& attrs, sync_listener& listener,
                 const std::string& cookie = std::string());
    ~sync_session();
    sync_session(const sync_session&) = delete;
    sync_session& operator=(const sync_session&) = delete;

    /// Sends the search and reports the whole refresh phase, waiting for it.
    /// A server that refuses the cookie (e-syncRefreshRequired) is asked
    /// again from nothing.
    sync_start start();

    /// The server's latest cookie: the state of everything reported so far.
    /// Empty when the server gave none.
    const std::string& cookie() const { return cookie_; }

    /// Whether the session was given a cookie and the server could not
    /// resume from it: it asked for a refresh from nothing, or listed every
    /// entry present. Known once start has returned.
    bool resume_refused() const { return resume_refused_; }

    /// The number of entries the refresh phase sent with their attributes
    /// (not those named by their UUID alone, nor deletions).
    size_t refresh_entries() const { return refresh_entries_; }

    /// Reports every message that has arrived, without waiting for more.
    /// False once the session has ended: the connection dropped or the
    /// server ended the search (error() says which).
    bool take_pending();

    /// The socket to wait on for the next change; -1 when there is none.
    int descriptor() const;

    /// The client library's text for why the session ended or was refused;
    /// empty while it runs.
    const std::string& error() const { return error_; }
    /// The result code the server ended the search with (refused: 12,
    /// "Critical extension is unavailable"); 0 while it runs.
    int result_code() const { return result_code_; }

    const ldap_connection& connection() const { return con_; }

    /// Gives up the session (abandoning a search still running) and hands
    /// back its connection, still bound, for other searches.
    ldap_connection release_connection();

private:
    // Takes one message of the search; false once the session has ended.
    bool take(LDAPMessage* msg);
    void take_entry(LDAPMessage* msg);
    void take_intermediate(LDAPMessage* msg);
    void take_result(LDAPMessage* msg);
    void end(int code);

    ldap_connection con_;
    sync_listener& listener_;
    std::string base_, filter_;
    std::vector<std::string> attrs_;
    // Sends the search, from cookie_ when not empty.
    int send_search();
    // Keeps the cookie `v` when the server gave one.
    void keep_cookie(const berval& v);

    int msgid_ = -1;
    bool refreshed_ = false;
    std::string cookie_;
    bool sent_cookie_ = false;      // this search resumes from a cookie
    bool listed_present_ = false;   // the refresh had a present phase
    bool resume_refused_ = false;
    size_t refresh_entries_ = 0;
    bool ended_ = false;
    std::string error_;
    int result_code_ = 0;
};

/// The state of the directory as its content synchronization provider
/// tells it: from 389-ds, the Retro Changelog's last change number in the
/// root DSE; else, as OpenLDAP's syncprov keeps it, the contextCSN values
/// of the naming context that holds `base` (the only naming context when
/// `base` is empty), sorted and joined. Every write that the session would
/// report changes it, so two equal readings mean nothing was written in
/// between. Empty when it cannot be known: neither is given (no syncprov,
/// an access rule that hides it), no naming context holds `base`, or a
/// search failed.
std::string directory_state(const ldap_connection& con, const std::string& base);
