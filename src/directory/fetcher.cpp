#include "directory/fetcher.h"

#include <algorithm>
#include <new>
#include <sys/socket.h>

#include "text/fatal_error.h"

namespace {

// Sends the search without waiting; its message id goes to `msgid`.
int send_search(LDAP* ld, const std::string& base, const std::string& filter, char** attrs, int& msgid) {
    return ldap_search_ext(ld, base.empty() ? nullptr : base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs,
                           0, nullptr, nullptr, nullptr, LDAP_NO_LIMIT, &msgid);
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
    return result_code(ld, res);
}

}  // namespace

search_fetcher::search_fetcher(std::vector<ldap_connection> connections, const char* filter, char** attrs,
                               size_t window)
    : connections_(std::move(connections)), filter_(filter), attrs_(attrs),
      limit_(window * connections_.size()) {
    if (connections_.empty() || limit_ == 0) return;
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

void search_fetcher::add(std::string base) {
    if (!working()) return;
    bases_.push_back(base);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back(std::move(base));
        // A thread at work sends it after its current receive; only an
        // idle one needs the system call of a wake-up.
        wake = idle_ && may_send();
    }
    if (wake) room_.notify_one();
}

const std::string& search_fetcher::next_base() const {
    static const std::string none;
    return !bases_.empty() && thread_.joinable() ? bases_.front() : none;
}

ldap_msg_ptr search_fetcher::take() {
    outcome o;
    bool wake;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (done_.empty()) {
            // The thread may be waiting for room: it gets it before we wait.
            if (idle_ && may_send()) room_.notify_one();
            // Woken for a few results at once rather than for each: every
            // wake-up is a system call on both sides and a switch of
            // threads, and the searches still in flight keep the server
            // busy meanwhile. Every search started gives a result or ends
            // the thread, so the count is reached or the thread finishes.
            wanted_ = std::min(ready_batch, sent_ - taken_);
            if (wanted_ == 0) wanted_ = 1;
            ready_.wait(lock, [this] { return done_.size() >= wanted_ || (finished_ && !done_.empty()); });
            wanted_ = 0;
        }
        o = std::move(done_.front());
        done_.pop_front();
        taken_++;
        for (ldap_msg_ptr& r : given_) spent_.push_back(std::move(r));
        // Waking the thread for each result taken would cost a system call
        // each; a batch of free slots is enough to keep it busy.
        wake = idle_ && may_send() && taken_ % room_batch == 0;
    }
    given_.clear();
    bases_.pop_front();
    if (wake) room_.notify_one();
    if (o.error != LDAP_SUCCESS) {
        // The thread ends after a failure.
        thread_.join();
        throw fatal_error(ldap_err2string(o.error));
    }
    return std::move(o.result);
}

void search_fetcher::give_back(ldap_msg_ptr result) {
    // Kept here until the next take, which holds the lock anyway.
    given_.push_back(std::move(result));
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
    const size_t n = connections_.size();
    std::deque<int> msgids;  // of the searches sent and not yet received, in order
    std::vector<std::string> batch;
    std::vector<ldap_msg_ptr> spent;
    size_t sent = 0, received = 0;  // searches sent, and results received, by this thread
    int send_error = LDAP_SUCCESS;  // the search at `sent` could not be sent
    for (;;) {
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With a search in flight the thread goes on to receive it; it
            // waits only when there is nothing else to do.
            if (received == sent && send_error == LDAP_SUCCESS) {
                idle_ = true;
                room_.wait(lock, [this] { return stop_ || may_send(); });
                idle_ = false;
            }
            if (stop_) return;
            if (send_error == LDAP_SUCCESS)
                while (may_send()) {
                    batch.push_back(std::move(queued_.front()));
                    queued_.pop_front();
                    sent_++;
                }
            spent.swap(spent_);
        }
        spent.clear();  // freed here, not on the caller's thread
        for (const std::string& base : batch) {
            int msgid = -1;
            send_error = send_search(connections_[sent % n].handle(), base, filter_, attrs_, msgid);
            if (send_error != LDAP_SUCCESS) break;
            msgids.push_back(msgid);
            sent++;
        }
        outcome o;
        if (received < sent) {
            o.error = collect_search(connections_[received % n].handle(), msgids.front(), o.result);
            msgids.pop_front();
            received++;
        } else if (send_error != LDAP_SUCCESS) {
            o.error = send_error;
        } else {
            continue;
        }
        bool failed = o.error != LDAP_SUCCESS;
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.push_back(std::move(o));
            wake = wanted_ > 0 && done_.size() >= wanted_;
        }
        if (wake) ready_.notify_one();
        // The caller reports a failure when it takes it.
        if (failed) return;
    }
}
