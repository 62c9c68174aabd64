#include "directory/fetcher.h"

#include <new>
#include <system_error>
#include <sys/socket.h>

#include "text/fatal_error.h"

namespace {

// Jobs retired before the reaper is woken: a wake-up is a system call, and
// a few jobs more or less held do not count.
constexpr size_t reap_batch = 16;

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
                               size_t window, size_t ahead, digest_fn digest)
    : filter_(filter), attrs_(attrs), window_(window), ahead_(ahead), digest_(std::move(digest)) {
    if (connections.empty() || window_ == 0 || ahead_ == 0) return;
    // The two lists of retired jobs trade places in the reaper: neither
    // grows once both have room for a batch.
    retired_.reserve(2 * reap_batch);
    for (ldap_connection& c : connections) {
        auto w = std::make_unique<worker>(std::move(c), workers_.size());
        if (ldap_get_option(w->con.handle(), LDAP_OPT_DESC, &w->fd) != LDAP_OPT_SUCCESS) w->fd = -1;
        workers_.push_back(std::move(w));
    }
    // Each thread allocates from a malloc arena of its own, as glibc gives
    // it: with the arenas limited to two, the threads queued on their locks
    // for more CPU time than the rendering itself took.
    for (size_t i = 0; i < workers_.size(); i++) workers_[i]->thread = std::thread([this, i] { run_guarded(i); });
}

search_fetcher::~search_fetcher() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // A thread still at work may wait for a server that does not answer
        // (the export is being abandoned): a blocked receive returns at once
        // on a socket shut down. An idle one only needs waking. The handles
        // themselves are never touched from this thread while the threads
        // run.
        for (const auto& w : workers_)
            if (!w->finished && !w->idle && w->fd >= 0) shutdown(w->fd, SHUT_RDWR);
    }
    for (const auto& w : workers_) w->wake.notify_all();
    for (const auto& w : workers_)
        if (w->thread.joinable()) w->thread.join();
    {
        std::lock_guard<std::mutex> lock(reap_mutex_);
        reap_stop_ = true;
    }
    reap_wake_.notify_one();
    if (reaper_.joinable()) reaper_.join();
    // The connections are unbound as workers_ goes.
}

void search_fetcher::add(std::unique_ptr<fetch_job> job) {
    if (!working()) return;
    bases_.push_back(job->base);
    worker* w;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.emplace_back();
        slots_.back().job = std::move(job);
        const size_t k = added_++;
        const size_t n = workers_.size();
        w = workers_[k % n].get();
        // A thread at work sends it after its current receive; only an
        // idle one needs the system call of a wake-up, and it gets one for
        // a window's worth of searches, or for one that the caller takes
        // soon.
        wake = w->idle && may_start(k) && (k < taken_ + n || (k - w->next) / n + 1 >= window_);
    }
    if (wake) w->wake.notify_one();
}

const std::string& search_fetcher::next_base() const {
    static const std::string none;
    return !bases_.empty() && working() ? bases_.front() : none;
}

std::unique_ptr<fetch_job> search_fetcher::take() {
    std::unique_ptr<fetch_job> job;
    worker* room_for = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t n = workers_.size();
        worker& w = *workers_[taken_ % n];
        if (!slots_.front().done && !w.finished) {
            // Its thread may wait for more searches to send.
            if (w.idle && may_start(taken_)) w.wake.notify_one();
            waiting_ = true;
            ready_.wait(lock, [&] { return slots_.front().done || w.finished; });
            waiting_ = false;
        }
        if (!slots_.front().done) {
            // The thread of this search ended after a failure.
            const std::string message = w.message.empty() ? ldap_err2string(w.error) : w.message;
            lock.unlock();
            if (w.error == LDAP_NO_MEMORY) throw fatal_error::out_of_memory();
            throw fatal_error(message);
        }
        job = std::move(slots_.front().job);
        slots_.pop_front();
        taken_++;
        // One more search may start now, the last one ahead; and one more
        // is near enough to be sent whatever else its thread has to send.
        for (const size_t k : {taken_ + ahead_ - 1, taken_ + n - 1}) {
            worker* v = workers_[k % n].get();
            if (v->idle && may_start(k) && !room_for) room_for = v;
        }
    }
    bases_.pop_front();
    if (room_for) room_for->wake.notify_one();
    return job;
}

void search_fetcher::retire(std::unique_ptr<fetch_job> job) {
    if (!job) return;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(reap_mutex_);
        // Without a thread (none could be started) the caller frees it.
        if (!reaper_.joinable()) {
            try {
                reaper_ = std::thread([this] { reap(); });
            } catch (const std::system_error&) {
                return;
            }
        }
        retired_.push_back(std::move(job));
        wake = retired_.size() == reap_batch;
    }
    if (wake) reap_wake_.notify_one();
}

void search_fetcher::reap() {
    std::vector<std::unique_ptr<fetch_job>> freeing;
    std::unique_lock<std::mutex> lock(reap_mutex_);
    for (;;) {
        reap_wake_.wait(lock, [this] { return reap_stop_ || retired_.size() >= reap_batch; });
        freeing.swap(retired_);
        const bool last = reap_stop_;
        lock.unlock();
        freeing.clear();
        if (last) return;
        lock.lock();
    }
}

void search_fetcher::run_guarded(size_t i) {
    worker& w = *workers_[i];
    // The thread never throws: a failure is handed over for the caller's
    // thread to report when it takes the search that failed.
    try {
        run(i);
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(mutex_);
        w.error = LDAP_NO_MEMORY;
    }
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        w.finished = true;
        wake = waiting_;
    }
    if (wake) ready_.notify_one();
}

void search_fetcher::run(size_t i) {
    worker& w = *workers_[i];
    const size_t n = workers_.size();
    struct in_flight {
        size_t k;
        fetch_job* job;
        int msgid;
    };
    std::deque<in_flight> sent;  // sent and not yet received, in order
    std::vector<std::pair<size_t, fetch_job*>> batch;
    size_t next = i;  // the next search number this thread sends (w.next, under the lock)
    int send_error = LDAP_SUCCESS;  // a search could not be sent: the thread ends once the earlier ones are in
    auto fail = [&](int error, std::string message) {
        std::lock_guard<std::mutex> lock(mutex_);
        w.error = error;
        w.message = std::move(message);
    };
    for (;;) {
        if (sent.empty() && send_error != LDAP_SUCCESS) return fail(send_error, std::string());
        batch.clear();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With a search in flight the thread goes on to receive it; it
            // waits only when there is nothing else to do.
            if (sent.empty() && !stop_ && !may_start(next)) {
                w.idle = true;
                w.wake.wait(lock, [&] { return stop_ || may_start(next); });
                w.idle = false;
            }
            if (stop_) return;
            // The jobs stay where they are until taken, after they are done.
            if (send_error == LDAP_SUCCESS)
                for (; may_start(next) && sent.size() + batch.size() < window_; next += n)
                    batch.emplace_back(next, slots_[next - taken_].job.get());
            w.next = next;
        }
        for (const auto& [k, job] : batch) {
            int msgid = -1;
            send_error = send_search(w.con.handle(), job->base, filter_, attrs_, msgid);
            // That search, and those after it, are never done: the caller
            // reaches it first and takes this thread's failure.
            if (send_error != LDAP_SUCCESS) break;
            sent.push_back({k, job, msgid});
        }
        if (sent.empty()) continue;
        const in_flight f = sent.front();
        sent.pop_front();
        {
            ldap_msg_ptr result;
            const int rc = collect_search(w.con.handle(), f.msgid, result);
            if (rc != LDAP_SUCCESS) return fail(rc, std::string());
            try {
                digest_(w.con, result.get(), *f.job);
            } catch (const fatal_error& e) {
                return fail(LDAP_OTHER, e.what());
            }
            // The result is freed here, on this thread.
        }
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[f.k - taken_].done = true;
            wake = waiting_ && f.k == taken_;
        }
        if (wake) ready_.notify_one();
    }
}
