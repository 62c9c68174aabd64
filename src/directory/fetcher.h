// Record set searches run ahead of the export on a thread of their own.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "directory/connection.h"

/// Runs one subtree search with `filter` and `attrs` below each base handed
/// to add, in that order, on a thread of its own, spread over `connections`
/// (which it owns and alone uses) with at most `window` searches per
/// connection started and not yet taken. Results are taken in the same
/// order; taking them parses nothing, so the caller reads the entries with
/// its own connection. The thread writes nothing but its own queue. Bases
/// can be added while earlier results are being taken, so that a search
/// starts as soon as its base is known.
class search_fetcher {
public:
    /// `attrs` (null for all attributes) must outlive the fetcher.
    search_fetcher(std::vector<ldap_connection> connections, const char* filter, char** attrs, size_t window);
    /// Stops sending and ends the thread: when it is still at work (an
    /// export abandoned half-way) its sockets are shut down first, so that
    /// it does not wait for a server that does not answer. Then the
    /// connections are unbound.
    ~search_fetcher();
    search_fetcher(const search_fetcher&) = delete;
    search_fetcher& operator=(const search_fetcher&) = delete;

    /// False when it has no connection: nothing added is searched.
    bool working() const { return thread_.joinable(); }

    /// Queues the search below `base`, after those added before.
    void add(std::string base);

    /// The base of the next result to be taken; empty when every base added
    /// has been taken.
    const std::string& next_base() const;

    /// Waits for the next result in order; only when next_base is not
    /// empty. A search that failed (not sent, no answer, or a result code
    /// other than success) throws fatal_error here, on the calling thread,
    /// with the client library's message.
    ldap_msg_ptr take();

    /// Hands a result taken back once it has been read: the thread frees
    /// it (it gets it with the next take), so that the caller's thread does
    /// not spend its time on that. Results still held when the fetcher goes
    /// are freed by the caller's thread.
    void give_back(ldap_msg_ptr result);

private:
    struct outcome {
        ldap_msg_ptr result;
        int error = LDAP_SUCCESS;
    };
    void run_guarded();
    void run();
    bool may_send() const { return !queued_.empty() && sent_ - taken_ < limit_; }
    static constexpr size_t room_batch = 4;
    static constexpr size_t ready_batch = 4;

    std::vector<ldap_connection> connections_;
    std::vector<int> fds_;  // the connections' sockets, for the destructor
    std::string filter_;
    char** attrs_;
    size_t limit_;  // searches started and not yet taken, over all connections
    std::deque<std::string> bases_;  // added and not yet taken; the caller's alone
    std::vector<ldap_msg_ptr> given_;  // given back since the last take; the caller's alone

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::string> queued_;  // added, not yet sent
    std::deque<outcome> done_;        // finished, in order, not yet taken
    std::vector<ldap_msg_ptr> spent_;  // given back, to be freed by the thread
    size_t sent_ = 0;    // searches sent (or failed to send) by the thread
    size_t taken_ = 0;   // results taken by the caller
    size_t wanted_ = 0;  // results the caller waits for; 0 while it does not wait
    bool idle_ = false;  // the thread waits for a base or for room
    bool stop_ = false;
    bool finished_ = false;  // the thread has returned from its work
    std::thread thread_;
};
