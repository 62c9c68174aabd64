#include "io/file_writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the open file `fd` holds exactly `size` bytes equal to `data`;
// closes it.
bool file_holds(int fd, const char* data, size_t size) {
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

// Writes `size` bytes of `data` to `fd` and closes it; false when any of
// that fails.
bool write_all(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return close(fd) == 0;
}

// Writes `job` to disk; the outcome says where, or what went wrong. A file
// that could not be written whole is removed again.
void run_job(write_job& job) {
    int fd = -1;
    const std::string* made = &job.names.temp_path;
    int installed = open(job.names.path.c_str(), O_RDONLY);
    if (installed >= 0) {
        if (file_holds(installed, job.memory, job.size)) {
            job.result = write_job::outcome::unchanged;
            return;
        }
    } else if (errno == ENOENT) {
        // Nothing is installed under this name, so nothing can be replaced
        // half-way: the file goes straight to its final name. It is synced
        // with the others before anything that names it is installed, and
        // removed when the cycle fails. O_EXCL: a name that appeared
        // meanwhile is left alone and the file goes the usual way.
        fd = open(job.names.path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) made = &job.names.path;
    }
    if (fd < 0) fd = open(job.names.temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        job.result = write_job::outcome::open_failed;
        return;
    }
    if (!write_all(fd, job.memory, job.size)) {
        job.result = write_job::outcome::write_failed;
        unlink(made->c_str());
        if (made == &job.names.path) job.names.temp_path.clear();  // names the file in failed_label
        return;
    }
    job.result = made == &job.names.path ? write_job::outcome::created : write_job::outcome::written;
}

}  // namespace

write_job::~write_job() { free(memory); }

const std::string& write_job::failed_label() const {
    return names.temp_path.empty() ? names.final_label : names.label;
}

file_writer::~file_writer() { wait_all(true); }

void file_writer::submit(std::unique_ptr<write_job> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    room_.wait(lock, [this] { return jobs_.size() < max_unwritten; });
    jobs_.push_back(std::move(job));
    // The thread is woken for a batch, not for each file: a wake-up is a
    // system call.
    if (jobs_.size() == write_batch) work_.notify_one();
}

const write_job* file_writer::first_failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_.get();
}

void file_writer::wait_all(bool drop) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (drop) dropping_ = true;
    quit_ = true;
    work_.notify_one();
    idle_.wait(lock, [this] { return !busy_ && (jobs_.empty() || !thread_.joinable()); });
    // The thread ends with the cycle's files: none idles while a daemon
    // sleeps, and none is left running when the process ends.
    if (thread_.joinable()) {
        lock.unlock();
        thread_.join();
        lock.lock();
    }
    jobs_.clear();
}

void file_writer::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (quit_) break;
            work_.wait(lock, [this] { return jobs_.size() >= write_batch || quit_; });
            if (jobs_.empty()) break;
        }
        std::unique_ptr<write_job> job = std::move(jobs_.front());
        jobs_.pop_front();
        // After a failure the run is about to end: write no more.
        bool drop = dropping_ || failure_ != nullptr;
        busy_ = true;
        room_.notify_one();
        lock.unlock();
        if (drop) {
            job->result = write_job::outcome::dropped;
        } else {
            // The thread never throws: memory that runs out while a file is
            // compared counts as a file that could not be written.
            try {
                run_job(*job);
            } catch (const std::bad_alloc&) {
                job->result = write_job::outcome::write_failed;
            }
        }
        const write_job::outcome result = job->result;
        const uint32_t id = job->id;
        // Only the first failure is kept, for its message; every other job
        // is freed here, outside the lock.
        bool keep = job->failed();
        if (!keep) job.reset();
        lock.lock();
        busy_ = false;
        if (keep && !failure_) failure_ = std::move(job);
        if (result == write_job::outcome::written || result == write_job::outcome::created) {
            try {
                written_.push_back({id, result == write_job::outcome::created});
            } catch (const std::bad_alloc&) {
                untracked_ = true;
            }
        }
        if (jobs_.empty()) idle_.notify_all();
    }
    idle_.notify_all();
}
