// Zone files written by a thread of their own while the main thread goes on
// reading the directory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/output_file.h"

/// A file's whole content, handed to the writer.
struct write_job {
    file_names names;
    uint32_t id = 0;  // the caller's number for the file, reported back in written()
    char* memory = nullptr;  // malloc'ed; the writer frees it once written
    size_t size = 0;
    const char* open_error = nullptr;  // the fatal error when the file cannot be created
    enum class outcome { pending, unchanged, written, created, open_failed, write_failed, dropped };
    outcome result = outcome::pending;

    write_job() = default;
    ~write_job();
    write_job(const write_job&) = delete;
    write_job& operator=(const write_job&) = delete;
    bool failed() const { return result == outcome::open_failed || result == outcome::write_failed; }
    /// The file as the failure message names it: the one that was written.
    const std::string& failed_label() const;
};

/// A file the writer has put on disk: under its temporary name (to be
/// renamed), or, when no file of its final name existed, created directly
/// under that name.
struct written_file {
    uint32_t id;
    bool in_place;
};

/// Thousands of zone files each cost an open, a write and a close; one
/// thread does that while the main thread goes on reading the directory.
/// Jobs run in the order handed over: each is left alone when the installed
/// file already holds exactly its bytes (its time stamp too, so named
/// reloads only the zones that changed); a file that does not exist yet is
/// created under its final name (there is nothing to replace, and a
/// rename saved); any other is written to its temporary file. A job is
/// freed as soon as it has run; only the id of each file written is kept.
/// The thread never throws; the main thread learns the outcomes through
/// first_failure, wait_all and written and reports failures itself.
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

    /// The first job that failed so far, or null. A failed job's own
    /// partial file is already removed.
    const write_job* first_failure();

    /// Waits until every job handed over has run (or, with `drop`, the
    /// running one has, and the rest are dropped unwritten) and ends the
    /// thread. Afterwards written() and first_failure() are final.
    void wait_all(bool drop);

    /// The files written, in the order handed over; read only after
    /// wait_all.
    const std::vector<written_file>& written() const { return written_; }

    /// True when memory ran out for written(): a file is on disk that it
    /// does not list. Read only after wait_all.
    bool untracked() const { return untracked_; }

private:
    static constexpr size_t max_unwritten = 64;
    static constexpr size_t write_batch = 8;

    void work();

    std::mutex mutex_;
    std::condition_variable work_, room_, idle_;
    std::deque<std::unique_ptr<write_job>> jobs_;  // handed over, not yet run
    bool busy_ = false;
    bool dropping_ = false;
    bool quit_ = false;  // set by wait_all: run what is left, then end
    std::unique_ptr<write_job> failure_;
    std::vector<written_file> written_;
    bool untracked_ = false;
    std::thread thread_;
};
