#include "directory/fetcher.h"

#include <new>
#include <sys/socket.h>

#include "text/fatal_error.h"

namespace {

// Sends the search without waiting; its message id goes to `msgid`.
int send_search(LDAP* ld, const std::string& base, const std::string& filter, int& msgid) {
    return ldap_search_ext(ld, base.empty() ? nullptr : base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                           nullptr, 0, nullptr, nullptr, nullptr, LDAP_NO_LIMIT, &msgid);
}

// Waits for the complete result of `msgid`; returns the directory's result
// code, or the connection's error when no result came.
int collect_search(LDAP* ld, int msgid, ldap_msg_ptr& out) {
    LDAPMessage* res = nullptr;
    int type = ldap_result(ld, msgid, LDAP_MSG_ALL, nullptr, &res);
    out.reset(res);
    if (type == -1 || type == 0) {
        int err = LDAP_OTHER;
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &err);
        return err == LDAP_SUCCESS ? LDAP_OTHER : err;
    }
    int err = LDAP_OTHER;
    int rc = ldap_parse_result(ld, res, &err, nullptr, nullptr, nullptr, nullptr, 0);
    return rc != LDAP_SUCCESS ? rc : err;
}

}  // namespace

search_fetcher::search_fetcher(std::vector<ldap_connection> connections, std::vector<std::string> bases,
                               const char* filter, size_t window)
    : connections_(std::move(connections)), bases_(std::move(bases)), filter_(filter), window_(window) {
    if (connections_.empty() || bases_.empty()) return;
    for (const ldap_connection& c : connections_) {
        int fd = -1;
        if (ldap_get_option(c.handle(), LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS) fd = -1;
        fds_.push_back(fd);
    }
    thread_ = std::thread([this] { run_guarded(); });
}

search_fetcher::~search_fetcher() {
    bool at_work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        at_work = !finished_;
    }
    room_.notify_all();
    // A thread still at work may wait for a server that does not answer
    // (the export is being abandoned): a blocked receive returns at once on
    // a socket shut down. The handles themselves are never touched from
    // this thread while the fetcher's thread runs.
    if (at_work && thread_.joinable())
        for (int fd : fds_)
            if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    // The connections are unbound as connections_ goes.
}

const std::string& search_fetcher::next_base() const {
    static const std::string none;
    return taken_ < bases_.size() && thread_.joinable() ? bases_[taken_] : none;
}

ldap_msg_ptr search_fetcher::take() {
    outcome o;
    bool wake;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (done_.empty()) {
            // The thread may be waiting for room: it gets it before we wait.
            room_.notify_one();
            ready_.wait(lock, [this] { return !done_.empty(); });
        }
        o = std::move(done_.front());
        done_.pop_front();
        taken_++;
        // Waking the thread for each result taken would cost a system call
        // each; a batch of free slots is enough to keep it busy.
        wake = taken_ % room_batch == 0;
    }
    if (wake) room_.notify_one();
    if (o.error != LDAP_SUCCESS) {
        // The thread ends after a failure.
        thread_.join();
        throw fatal_error(ldap_err2string(o.error));
    }
    return std::move(o.result);
}

void search_fetcher::give_back(ldap_msg_ptr result) {
    std::lock_guard<std::mutex> lock(mutex_);
    spent_.push_back(std::move(result));
}

void search_fetcher::run_guarded() {
    // The thread never throws: a failure is handed over as an outcome for
    // the caller's thread to report.
    try {
        run();
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome o;
        o.error = LDAP_NO_MEMORY;
        done_.push_back(std::move(o));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    ready_.notify_one();
}

void search_fetcher::run() {
    const size_t n = bases_.size(), limit = window_ * connections_.size();
    std::vector<int> msgids(n, -1);
    std::vector<ldap_msg_ptr> spent;
    size_t sent = 0;  // searches sent; the one at `received` is the next to wait for
    for (size_t received = 0; received < n; received++) {
        {
            // Send while fewer than `limit` searches are sent and not yet
            // taken; wait for room only when nothing is left to receive.
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [&] { return stop_ || sent > received || sent - taken_ < limit; });
            if (stop_) return;
            spent.swap(spent_);
        }
        spent.clear();  // freed here, not on the caller's thread
        int send_error = LDAP_SUCCESS;
        for (;;) {
            size_t may_send;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                may_send = sent - taken_ < limit ? limit - (sent - taken_) : 0;
            }
            if (may_send == 0 || sent == n) break;
            for (; may_send > 0 && sent < n; may_send--, sent++) {
                send_error = send_search(connections_[sent % connections_.size()].handle(), bases_[sent], filter_, msgids[sent]);
                if (send_error != LDAP_SUCCESS) break;
            }
            if (send_error != LDAP_SUCCESS) break;
        }
        outcome o;
        if (received < sent)
            o.error = collect_search(connections_[received % connections_.size()].handle(), msgids[received], o.result);
        else
            o.error = send_error;  // the search at `received` could not be sent
        bool failed = o.error != LDAP_SUCCESS;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(std::move(o));
        }
        ready_.notify_one();
        // The caller reports a failure when it takes it.
        if (failed) return;
    }
}
