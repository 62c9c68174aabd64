#include "io/file_writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the file at `path` holds exactly `size` bytes equal to `data`.
bool file_holds(const std::string& path, const char* data, size_t size) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == size;
    std::vector<char> buf(same ? size : 0);
    size_t got = 0;
    while (same && got < size) {
        ssize_t n = read(fd, buf.data() + got, size - got);
        if (n <= 0) same = false;
        else got += static_cast<size_t>(n);
    }
    close(fd);
    return same && std::memcmp(buf.data(), data, size) == 0;
}

// Writes `job` to its temporary file; the outcome says what went wrong.
void run_job(write_job& job) {
    if (job.compare && file_holds(job.names.path, job.memory, job.size)) {
        job.result = write_job::outcome::unchanged;
        return;
    }
    int fd = open(job.names.temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        job.result = write_job::outcome::open_failed;
        return;
    }
    job.temp_created = true;
    size_t done = 0;
    while (done < job.size) {
        ssize_t n = write(fd, job.memory + done, job.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            job.result = write_job::outcome::write_failed;
            return;
        }
        done += static_cast<size_t>(n);
    }
    job.result = close(fd) == 0 ? write_job::outcome::written : write_job::outcome::write_failed;
}

}  // namespace

write_job::~write_job() { free(memory); }

file_writer::~file_writer() { wait_all(true); }

void file_writer::submit(std::unique_ptr<write_job> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    room_.wait(lock, [this] { return jobs_.size() - next_ < max_unwritten; });
    jobs_.push_back(std::move(job));
    // The thread is woken for a batch, not for each file: a wake-up is a
    // system call.
    if (jobs_.size() - next_ == write_batch) work_.notify_one();
}

const write_job* file_writer::first_failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

std::vector<std::unique_ptr<write_job>> file_writer::wait_all(bool drop) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (drop) dropping_ = true;
    quit_ = true;
    work_.notify_one();
    idle_.wait(lock, [this] { return !busy_ && next_ == jobs_.size(); });
    // The thread ends with the cycle's files: none idles while a daemon
    // sleeps, and none is left running when the process ends.
    if (thread_.joinable()) {
        lock.unlock();
        thread_.join();
        lock.lock();
    }
    quit_ = false;
    dropping_ = false;
    failure_ = nullptr;
    next_ = 0;
    std::vector<std::unique_ptr<write_job>> done;
    done.swap(jobs_);
    return done;
}

void file_writer::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (next_ == jobs_.size()) {
            if (quit_) return;
            work_.wait(lock, [this] { return jobs_.size() - next_ >= write_batch || quit_; });
            if (next_ == jobs_.size()) return;
        }
        write_job& job = *jobs_[next_];
        // After a failure the run is about to end: write no more.
        bool drop = dropping_ || failure_ != nullptr;
        busy_ = true;
        lock.unlock();
        if (drop) {
            job.result = write_job::outcome::dropped;
        } else {
            // The thread never throws: memory that runs out while a file is
            // compared counts as a file that could not be written.
            try {
                run_job(job);
            } catch (const std::bad_alloc&) {
                job.result = write_job::outcome::write_failed;
            }
        }
        free(job.memory);
        job.memory = nullptr;
        lock.lock();
        busy_ = false;
        if (!failure_ && job.failed()) failure_ = &job;
        ++next_;
        room_.notify_one();
        if (next_ == jobs_.size()) idle_.notify_all();
    }
}
