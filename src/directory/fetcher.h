// Searches run ahead of the export on read-ahead connections, each with a
// thread of its own that also works on the results as they arrive.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "directory/connection.h"

/// One search of a search_fetcher: the caller's request (its base and what
/// the caller adds in a derived type), filled in on a connection's thread
/// and handed back by take.
struct fetch_job {
    virtual ~fetch_job() = default;
    std::string base;
};

/// Runs one subtree search with `filter` and `attrs` below the base of each
/// job handed to add, spread over `connections` (which it owns) in turn, at
/// most `window` per connection in flight and at most `ahead` started and
/// not yet taken over all of them: a connection whose thread or server is
/// slow for a moment holds up the taking, not the others. Every connection
/// has a thread of its own, which alone uses it: it sends its searches,
/// waits for each complete result in turn and hands it to `digest` there,
/// then frees it, so that the caller's thread gets the work done and none
/// of the client library's messages. Jobs are taken in the order added.
/// Jobs can be added while earlier ones are being taken, so that a search
/// starts as soon as its base is known.
class search_fetcher {
public:
    /// Called on a connection's thread with `job` and its search's complete
    /// result (the entries and the final message, whose result code was
    /// success), which is freed when it returns. May throw fatal_error or
    /// bad_alloc: the take of the job throws it.
    using digest_fn = std::function<void(const ldap_connection& con, LDAPMessage* result, fetch_job& job)>;

    /// `attrs` (null for all attributes) must outlive the fetcher.
    search_fetcher(std::vector<ldap_connection> connections, const char* filter, char** attrs, size_t window,
                   size_t ahead, digest_fn digest);
    /// Stops sending and ends the threads: those still at work (an export
    /// abandoned half-way) get their sockets shut down first, so that none
    /// waits for a server that does not answer. Then the connections are
    /// unbound.
    ~search_fetcher();
    search_fetcher(const search_fetcher&) = delete;
    search_fetcher& operator=(const search_fetcher&) = delete;

    /// False when it has no connection: nothing added is searched.
    bool working() const { return !workers_.empty(); }

    /// Queues the search of `job`, after those added before.
    void add(std::unique_ptr<fetch_job> job);

    /// The base of the next job to be taken; empty when every job added
    /// has been taken.
    const std::string& next_base() const;

    /// Waits for the next job in order, digested; only when next_base is not
    /// empty. A search that failed (not sent, no answer, or a result code
    /// other than success) or a digest that threw throws fatal_error here,
    /// on the calling thread, with the client library's message.
    std::unique_ptr<fetch_job> take();

    /// Frees a job taken before, soon, on a thread of the fetcher's own.
    /// What a connection's thread allocated for it lies in that thread's
    /// malloc arena, and freeing it costs the caller's thread several
    /// microseconds a job; a batch of jobs is freed at a time.
    void retire(std::unique_ptr<fetch_job> job);

private:
    struct slot {
        std::unique_ptr<fetch_job> job;
        bool done = false;  // digested
    };
    struct worker {
        ldap_connection con;
        int fd = -1;  // its socket, for the destructor
        std::condition_variable wake;
        std::thread thread;
        bool idle = false;      // waits for a job or for room
        bool finished = false;  // has returned from its work
        size_t next;            // the next search number it sends
        int error = LDAP_SUCCESS;  // why it ended early
        std::string message;       // a digest's fatal_error text, else empty
        worker(ldap_connection c, size_t first) : con(std::move(c)), next(first) {}
    };
    void run_guarded(size_t w);
    void reap();
    void run(size_t w);
    // Search number `k` may be started: fewer than the limit are started
    // and not taken before it.
    bool may_start(size_t k) const { return k < taken_ + ahead_ && k < added_; }

    std::vector<std::unique_ptr<worker>> workers_;
    std::string filter_;
    char** attrs_;
    size_t window_;  // searches in flight on one connection
    size_t ahead_;   // searches started and not yet taken, over all connections
    digest_fn digest_;
    std::deque<std::string> bases_;  // of the jobs added and not yet taken; the caller's alone

    std::mutex mutex_;
    std::condition_variable ready_;
    // Search number taken_ + i is slots_[i]: added, then done, then taken.
    std::deque<slot> slots_;
    size_t added_ = 0;
    size_t taken_ = 0;
    bool waiting_ = false;  // the caller waits for slots_.front()
    bool stop_ = false;

    // The jobs retired and not yet freed, and the thread that frees them.
    std::mutex reap_mutex_;
    std::condition_variable reap_wake_;
    std::vector<std::unique_ptr<fetch_job>> retired_;
    bool reap_stop_ = false;
    std::thread reaper_;
};
