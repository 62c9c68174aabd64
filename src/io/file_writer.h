// Zone files written by a thread of their own while the main thread goes on
// reading the directory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/output_file.h"

/// A file's whole content, handed to the writer.
struct write_job {
    file_names names;
    char* memory = nullptr;  // malloc'ed; the writer frees it once written
    size_t size = 0;
    const char* open_error = nullptr;  // the fatal error when the file cannot be created
    bool compare = true;  // may stay unwritten when the installed file holds it
    enum class outcome { pending, unchanged, written, open_failed, write_failed, dropped };
    outcome result = outcome::pending;
    bool temp_created = false;

    write_job() = default;
    ~write_job();
    write_job(const write_job&) = delete;
    write_job& operator=(const write_job&) = delete;
    bool failed() const { return result == outcome::open_failed || result == outcome::write_failed; }
};

/// Thousands of zone files each cost an open, a write and a close; one
/// thread does that while the main thread goes on reading the directory.
/// Jobs run in the order handed over: each is left alone when the installed
/// file already holds exactly its bytes (its time stamp too, so named
/// reloads only the zones that changed), else written to its temporary
/// file. The thread never throws; the main thread learns the outcomes
/// through first_failure and wait_all and reports failures itself.
class file_writer {
public:
    file_writer() = default;
    /// Drops what is not yet written and ends the thread.
    ~file_writer();
    file_writer(const file_writer&) = delete;
    file_writer& operator=(const file_writer&) = delete;

    /// Hands `job` over, waiting while too many are still unwritten (each
    /// holds a whole zone file in memory).
    void submit(std::unique_ptr<write_job> job);

    /// The first job that failed so far, or null.
    const write_job* first_failure();

    /// Waits until every job handed over has run (or, with `drop`, the
    /// running one has, and the rest are dropped unwritten), ends the
    /// thread, then gives the jobs back in their order.
    std::vector<std::unique_ptr<write_job>> wait_all(bool drop);

private:
    static constexpr size_t max_unwritten = 64;
    static constexpr size_t write_batch = 8;

    void work();

    std::mutex mutex_;
    std::condition_variable work_, room_, idle_;
    std::vector<std::unique_ptr<write_job>> jobs_;
    size_t next_ = 0;  // jobs_[next_] is the next to run
    bool busy_ = false;
    bool dropping_ = false;
    bool quit_ = false;  // set by wait_all: run what is left, then end
    const write_job* failure_ = nullptr;
    std::thread thread_;
};
