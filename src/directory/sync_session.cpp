#include "directory/sync_session.h"

#include <algorithm>
#include <sys/time.h>

#include "text/fatal_error.h"
#include "text/scan.h"

namespace {

// A BerElement over a value, freed with the scope.
struct ber_reader {
    explicit ber_reader(berval* value) : ber(value ? ber_init(value) : nullptr) {}
    ~ber_reader() {
        if (ber) ber_free(ber, 1);
    }
    ber_reader(const ber_reader&) = delete;
    ber_reader& operator=(const ber_reader&) = delete;
    BerElement* ber;
};

std::string bytes_of(const berval& v) { return v.bv_val ? std::string(v.bv_val, v.bv_len) : std::string(); }

// Whether the DN `dn` is `context` or lies below it, ignoring ASCII case
// (DNs as the server and the settings spell them, without spaces around
// the commas).
bool lies_in(const std::string& dn, const std::string& context) {
    if (context.size() > dn.size()) return false;
    const size_t at = dn.size() - context.size();
    if (at && dn[at - 1] != ',') return false;
    for (size_t i = 0; i < context.size(); i++)
        if (ascii_lower(dn[at + i]) != ascii_lower(context[i])) return false;
    return true;
}

// The values of attribute `attr` of the first entry of `res`.
std::vector<std::string> values_of(const ldap_connection& con, LDAPMessage* res, const char* attr) {
    std::vector<std::string> out;
    LDAPMessage* e = ldap_first_entry(con.handle(), res);
    if (!e) return out;
    ldap_values_ptr vals(ldap_get_values_len(con.handle(), e, attr));
    for (berval** v = vals.get(); v && *v; v++) out.push_back(bytes_of(**v));
    return out;
}

}  // namespace

sync_session::sync_session(ldap_connection con, const std::string& base, const std::string& filter,
                           const std::vector<std::string>& attrs, sync_listener& listener,
                           const std::string& cookie)
    : con_(std::move(con)), listener_(listener), base_(base), filter_(filter), attrs_(attrs), cookie_(cookie) {}

void sync_session::keep_cookie(const berval& v) {
    if (v.bv_val && v.bv_len) cookie_.assign(v.bv_val, v.bv_len);
}

sync_session::~sync_session() {
    // The persistent search would go on until the unbind; abandoning it
    // first keeps the server from sending more while the handle closes.
    if (con_ && msgid_ >= 0 && !ended_) ldap_abandon_ext(con_.handle(), msgid_, nullptr, nullptr);
}

ldap_connection sync_session::release_connection() {
    if (con_ && msgid_ >= 0 && !ended_) ldap_abandon_ext(con_.handle(), msgid_, nullptr, nullptr);
    if (!ended_) end(LDAP_USER_CANCELLED);
    return std::move(con_);
}

void sync_session::end(int code) {
    if (ended_) return;
    ended_ = true;
    result_code_ = code;
    error_ = ldap_err2string(code);
}

int sync_session::send_search() {
    // syncRequestValue ::= SEQUENCE { mode ENUMERATED, cookie OPTIONAL,
    // reloadHint BOOLEAN DEFAULT FALSE }: refreshAndPersist, from the
    // cookie when there is one, else from nothing, so that the refresh
    // sends every entry there is.
    BerElement* ber = ber_alloc_t(LBER_USE_DER);
    if (!ber) return LDAP_NO_MEMORY;
    sent_cookie_ = !cookie_.empty();
    berval cookie{static_cast<ber_len_t>(cookie_.size()), cookie_.empty() ? nullptr : &cookie_[0]};
    LDAPControl control{};
    control.ldctl_oid = const_cast<char*>(LDAP_CONTROL_SYNC);
    control.ldctl_iscritical = 1;  // a server without it must refuse, not ignore it
    int rc = ber_printf(ber, "{e", static_cast<ber_int_t>(LDAP_SYNC_REFRESH_AND_PERSIST)) < 0 ||
                     (sent_cookie_ && ber_printf(ber, "O", &cookie) < 0) || ber_printf(ber, "N}") < 0
                 ? LDAP_ENCODING_ERROR
                 : ber_flatten2(ber, &control.ldctl_value, 0);
    if (rc == 0) {
        LDAPControl* controls[] = {&control, nullptr};
        std::vector<char*> attrs;
        for (std::string& a : attrs_) attrs.push_back(&a[0]);
        attrs.push_back(nullptr);
        rc = ldap_search_ext(con_.handle(), base_.empty() ? nullptr : base_.c_str(), LDAP_SCOPE_SUBTREE,
                             filter_.c_str(), attrs_.empty() ? nullptr : attrs.data(), 0, controls, nullptr,
                             nullptr, LDAP_NO_LIMIT, &msgid_);
    } else {
        rc = LDAP_ENCODING_ERROR;
    }
    ber_free(ber, 1);
    return rc;
}

sync_start sync_session::start() {
    int rc = send_search();
    if (rc != LDAP_SUCCESS) {
        end(rc);
        return sync_start::failed;
    }
    while (!refreshed_) {
        LDAPMessage* msg = nullptr;
        int type = ldap_result(con_.handle(), msgid_, LDAP_MSG_ONE, nullptr, &msg);
        ldap_msg_ptr owned(msg);
        if (type <= 0) {
            int code = LDAP_SERVER_DOWN;
            ldap_get_option(con_.handle(), LDAP_OPT_RESULT_CODE, &code);
            end(code ? code : LDAP_SERVER_DOWN);
        } else {
            take(msg);
        }
        if (ended_ && result_code_ == LDAP_SYNC_REFRESH_REQUIRED && sent_cookie_) {
            // The server cannot resume from the cookie: from nothing, then.
            resume_refused_ = true;
            cookie_.clear();
            ended_ = false;
            result_code_ = 0;
            error_.clear();
            rc = send_search();
            if (rc != LDAP_SUCCESS) end(rc);
        }
        if (ended_) return result_code_ == LDAP_UNAVAILABLE_CRITICAL_EXTENSION ? sync_start::refused
                                                                             : sync_start::failed;
    }
    return sync_start::running;
}

bool sync_session::take_pending() {
    while (!ended_) {
        timeval none{0, 0};
        LDAPMessage* msg = nullptr;
        int type = ldap_result(con_.handle(), msgid_, LDAP_MSG_ONE, &none, &msg);
        ldap_msg_ptr owned(msg);
        if (type == 0) return true;
        if (type < 0) {
            int code = LDAP_SERVER_DOWN;
            ldap_get_option(con_.handle(), LDAP_OPT_RESULT_CODE, &code);
            end(code ? code : LDAP_SERVER_DOWN);
            break;
        }
        take(msg);
    }
    return false;
}

bool sync_session::take(LDAPMessage* msg) {
    switch (ldap_msgtype(msg)) {
    case LDAP_RES_SEARCH_ENTRY:
        take_entry(msg);
        break;
    case LDAP_RES_INTERMEDIATE:
        take_intermediate(msg);
        break;
    case LDAP_RES_SEARCH_RESULT:
        take_result(msg);
        break;
    default:
        // Referrals are not followed, as in the plain searches.
        break;
    }
    return !ended_;
}

void sync_session::take_entry(LDAPMessage* msg) {
    LDAPControl** controls = nullptr;
    if (ldap_get_entry_controls(con_.handle(), msg, &controls) != LDAP_SUCCESS || !controls) return;
    LDAPControl* state = ldap_control_find(LDAP_CONTROL_SYNC_STATE, controls, nullptr);
    // syncStateValue ::= SEQUENCE { state ENUMERATED, entryUUID OCTET
    // STRING, cookie OPTIONAL }
    ber_int_t what = -1;
    berval uuid{0, nullptr};
    if (state) {
        ber_reader r(&state->ldctl_value);
        if (!r.ber || ber_scanf(r.ber, "{em", &what, &uuid) == LBER_ERROR) what = -1;
        std::string id = bytes_of(uuid);  // uuid points into the reader's copy
        ber_len_t len = 0;
        berval cookie{0, nullptr};
        if (what >= 0 && ber_peek_tag(r.ber, &len) == LBER_OCTETSTRING && ber_scanf(r.ber, "m", &cookie) != LBER_ERROR)
            keep_cookie(cookie);
        if (!id.empty()) {
            switch (what) {
            case LDAP_SYNC_PRESENT: {
                // A present phase may name an unchanged entry without its
                // attributes: reported by its UUID alone, as in an ID set.
                BerElement* attrs = nullptr;
                char* first = ldap_first_attribute(con_.handle(), msg, &attrs);
                if (attrs) ber_free(attrs, 0);
                if (first && !refreshed_) refresh_entries_++;
                listener_.entry_changed(id, first ? msg : nullptr, sync_listener::change::present);
                ldap_memfree(first);
                break;
            }
            case LDAP_SYNC_ADD:
                if (!refreshed_) refresh_entries_++;
                listener_.entry_changed(id, msg, sync_listener::change::added);
                break;
            case LDAP_SYNC_MODIFY:
                if (!refreshed_) refresh_entries_++;
                listener_.entry_changed(id, msg, sync_listener::change::modified);
                break;
            case LDAP_SYNC_DELETE:
                listener_.entry_deleted(id);
                break;
            default:
                break;
            }
        }
    }
    ldap_controls_free(controls);
}

void sync_session::take_intermediate(LDAPMessage* msg) {
    char* oid = nullptr;
    berval* data = nullptr;
    if (ldap_parse_intermediate(con_.handle(), msg, &oid, &data, nullptr, 0) != LDAP_SUCCESS) return;
    bool ours = oid && std::string(oid) == LDAP_SYNC_INFO;
    ldap_memfree(oid);
    if (!ours || !data) {
        ber_bvfree(data);
        return;
    }
    {
        ber_reader r(data);
        ber_len_t len = 0;
        ber_tag_t tag = r.ber ? ber_peek_tag(r.ber, &len) : LBER_ERROR;
        berval cookie{0, nullptr};
        if (tag == LDAP_TAG_SYNC_NEW_COOKIE) {
            if (ber_scanf(r.ber, "m", &cookie) != LBER_ERROR) keep_cookie(cookie);
        } else if (tag == LDAP_TAG_SYNC_REFRESH_DELETE || tag == LDAP_TAG_SYNC_REFRESH_PRESENT) {
            // { cookie OPTIONAL, refreshDone BOOLEAN DEFAULT TRUE }
            if (tag == LDAP_TAG_SYNC_REFRESH_PRESENT) listed_present_ = true;
            ber_int_t done = 1;
            if (ber_scanf(r.ber, "{") != LBER_ERROR) {
                tag = ber_peek_tag(r.ber, &len);
                if (tag == LDAP_TAG_SYNC_COOKIE) {
                    if (ber_scanf(r.ber, "m", &cookie) != LBER_ERROR) keep_cookie(cookie);
                    tag = ber_peek_tag(r.ber, &len);
                }
                if (tag == LDAP_TAG_REFRESHDONE) ber_scanf(r.ber, "b", &done);
            }
            if (done && !refreshed_) {
                refreshed_ = true;
                // A server that lists every entry present after a cookie
                // could not resume from it.
                if (sent_cookie_ && listed_present_) resume_refused_ = true;
                listener_.refresh_done(!sent_cookie_ || listed_present_);
            }
        } else if (tag == LDAP_TAG_SYNC_ID_SET) {
            // { cookie OPTIONAL, refreshDeletes BOOLEAN DEFAULT FALSE,
            //   syncUUIDs SET OF OCTET STRING }
            ber_int_t deletes = 0;
            BerVarray uuids = nullptr;
            if (ber_scanf(r.ber, "{") != LBER_ERROR) {
                tag = ber_peek_tag(r.ber, &len);
                if (tag == LDAP_TAG_SYNC_COOKIE) {
                    if (ber_scanf(r.ber, "m", &cookie) != LBER_ERROR) keep_cookie(cookie);
                    tag = ber_peek_tag(r.ber, &len);
                }
                if (tag == LDAP_TAG_REFRESHDELETES) ber_scanf(r.ber, "b", &deletes);
                if (ber_scanf(r.ber, "[W]", &uuids) == LBER_ERROR) uuids = nullptr;
            }
            // Present entries listed during the refresh make it a present
            // phase, whatever message ends it.
            if (!deletes && !refreshed_) listed_present_ = true;
            for (BerVarray u = uuids; u && u->bv_val; u++) {
                if (deletes)
                    listener_.entry_deleted(bytes_of(*u));
                else
                    listener_.entry_changed(bytes_of(*u), nullptr, sync_listener::change::present);
            }
            ber_bvarray_free(uuids);
        }
    }
    ber_bvfree(data);
}

void sync_session::take_result(LDAPMessage* msg) {
    // In refreshAndPersist the server ends the search only when it refuses
    // it or stops serving it.
    int code = LDAP_OTHER;
    char* text = nullptr;
    if (ldap_parse_result(con_.handle(), msg, &code, nullptr, &text, nullptr, nullptr, 0) != LDAP_SUCCESS)
        code = LDAP_OTHER;
    if (code == LDAP_SUCCESS) code = LDAP_OTHER;  // a persistent search has no successful end
    end(code);
    if (text && *text) error_ += std::string(" (") + text + ")";
    ldap_memfree(text);
}

int sync_session::descriptor() const {
    int fd = -1;
    if (!con_ || ldap_get_option(con_.handle(), LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS) return -1;
    return fd;
}

std::string directory_state(const ldap_connection& con, const std::string& base) {
    try {
        char naming[] = "namingContexts", csn[] = "contextCSN", last[] = "lastchangenumber";
        char* root_attrs[] = {naming, last, nullptr};
        ldap_msg_ptr root = con.search("", "(objectClass=*)", root_attrs, LDAP_SCOPE_BASE);
        std::string context;
        std::vector<std::string> contexts = values_of(con, root.get(), naming);
        // 389-ds keeps no contextCSN; its content synchronization follows
        // the Retro Changelog, whose last change number the root DSE gives.
        std::vector<std::string> changes = values_of(con, root.get(), last);
        if (changes.size() == 1) return "lastchangenumber: " + changes[0];
        if (base.empty()) {
            if (contexts.size() == 1) context = contexts[0];
        } else {
            for (const std::string& c : contexts)
                if (lies_in(base, c) && c.size() > context.size()) context = c;
        }
        if (context.empty()) return {};
        char* attrs[] = {csn, nullptr};
        ldap_msg_ptr res = con.search(context, "(objectClass=*)", attrs, LDAP_SCOPE_BASE);
        std::vector<std::string> csns = values_of(con, res.get(), csn);
        std::sort(csns.begin(), csns.end());
        std::string state;
        for (const std::string& v : csns) state += v + "\n";
        return state;
    } catch (const fatal_error& e) {
        if (e.is_memory()) throw;
        return {};
    }
}
