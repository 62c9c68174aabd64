#include "io/output_file.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unordered_set>
#include <unistd.h>
#include <vector>

#include "config/fatal.h"

namespace {

// Files of the current cycle: open ones (tracked) and finished ones waiting
// for their rename (queued). Both lists hold copies of the names only.
struct pending_file {
    std::string path, temp_path, label, final_label;
};
std::vector<pending_file> queued;
std::unordered_set<std::string> queued_temp_paths;
std::vector<pending_file> tracked;

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void forget_tracked(const std::string& temp_path) {
    tracked.erase(std::remove_if(tracked.begin(), tracked.end(),
                                 [&](const pending_file& p) { return p.temp_path == temp_path; }),
                  tracked.end());
}

// Registers an open output so that output_discard_all can remove it.
void output_track(const output_file& f) {
    forget_tracked(f.temp_path);
    tracked.push_back({f.path, f.temp_path, f.label, f.final_label});
}

// Only the main thread writes to an output stream; without this, every
// fprintf would take the stream's lock once the writer thread exists.
void unlocked(FILE* fp) { __fsetlocking(fp, FSETLOCKING_BYCALLER); }

}  // namespace

void output_name(output_file& f, const std::string& path) {
    f.path = path;
    f.temp_path = path + ".temp";
    f.label = f.temp_path;
    f.final_label = path;
}

bool output_open(output_file& f) {
    f.fp = fopen(f.temp_path.c_str(), "w");
    if (!f.fp) return false;
    unlocked(f.fp);
    output_track(f);
    return true;
}

bool output_open_in_memory(output_file& f, const char* open_error) {
    f.in_memory = true;
    f.memory = nullptr;
    f.memory_size = 0;
    f.open_error = open_error;
    f.fp = open_memstream(&f.memory, &f.memory_size);
    if (!f.fp) return false;
    unlocked(f.fp);
    return true;
}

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

[[noreturn]] void die_write(const std::string& label) {
    std::string message = "Unable to write file '" + label + "'";
    die_exit(message.c_str());
}

// An in-memory file handed to the background writer.
struct write_job {
    pending_file names;
    char* memory = nullptr;
    size_t size = 0;
    const char* open_error = nullptr;
    bool compare = true;  // may stay unwritten when the installed file holds it
    bool queue = true;
    enum class outcome { pending, unchanged, written, open_failed, write_failed, dropped };
    outcome result = outcome::pending;
    bool temp_created = false;
    bool failed() const { return result == outcome::open_failed || result == outcome::write_failed; }
};

// Writes `job` to its temporary file; never ends the process, as it runs on
// the writer thread: the outcome says what went wrong.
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

// Thousands of zone files each cost an open, a write and a close; one
// thread does that while the main thread goes on reading the directory.
// Jobs run in the order handed over; the main thread learns their outcomes
// only through wait_all, and reports any failure itself.
class background_writer {
public:
    // Hands `job` over, waiting while too many are still unwritten (each
    // holds a whole zone file in memory).
    void submit(std::unique_ptr<write_job> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
        room_.wait(lock, [this] { return jobs_.size() - next_ < max_unwritten; });
        jobs_.push_back(std::move(job));
        // The thread is woken for a batch, not for each file: a wake-up is
        // a system call.
        if (jobs_.size() - next_ == write_batch) work_.notify_one();
    }

    // The first job that failed so far, or null.
    const write_job* first_failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

    // Waits until every job handed over has run (or, with `drop`, the
    // running one has, and the rest are dropped unwritten), then gives
    // the jobs back in their order.
    std::vector<std::unique_ptr<write_job>> wait_all(bool drop) {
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

private:
    static constexpr size_t max_unwritten = 64;
    static constexpr size_t write_batch = 8;

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (next_ == jobs_.size()) {
                if (quit_) return;
                work_.wait(lock, [this] { return jobs_.size() - next_ >= write_batch || quit_; });
                if (next_ == jobs_.size()) return;
            }
            write_job& job = *jobs_[next_];
            // After a failure the process is about to end: write no more.
            bool drop = dropping_ || failure_ != nullptr;
            busy_ = true;
            lock.unlock();
            if (drop) job.result = write_job::outcome::dropped;
            else run_job(job);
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

// Never destroyed, so that no destructor runs at exit.
background_writer& writer() {
    static background_writer* w = new background_writer;
    return *w;
}

// Temporary paths handed to the writer this cycle.
std::unordered_set<std::string> submitted_temp_paths;

[[noreturn]] void die_job(const write_job& job) {
    if (job.result == write_job::outcome::open_failed) die_exit(job.open_error);
    die_write(job.names.label);
}

void finish_in_memory(output_file& f, bool queue) {
    FILE* fp = f.fp;
    f.fp = nullptr;
    bool ok = fflush(fp) == 0 && !ferror(fp);
    if (fclose(fp) != 0 || !ok) {
        free(f.memory);
        f.memory = nullptr;
        die_exit(nullptr);
    }
    auto job = std::make_unique<write_job>();
    job->names = {f.path, f.temp_path, f.label, f.final_label};
    job->memory = f.memory;
    job->size = f.memory_size;
    job->open_error = f.open_error;
    job->queue = queue;
    // A file written twice in one cycle must end with its later content,
    // whatever the installed file holds.
    job->compare = submitted_temp_paths.insert(f.temp_path).second;
    f.memory = nullptr;
    f.memory_size = 0;
    // A failure of an earlier file ends the process now rather than after
    // the whole export.
    if (const write_job* failed = writer().first_failure()) die_job(*failed);
    writer().submit(std::move(job));
}

// Takes the writer's finished jobs into the install queue, in their order;
// ends the process at the first that failed.
void collect_written() {
    auto jobs = writer().wait_all(false);
    submitted_temp_paths.clear();
    for (const auto& job : jobs) {
        if (!job->failed()) continue;
        // Every temporary file the writer made goes when the process ends.
        for (const auto& made : jobs)
            if (made->temp_created) tracked.push_back(made->names);
        die_job(*job);
    }
    for (const auto& job : jobs) {
        if (job->result != write_job::outcome::written || !job->queue) continue;
        if (queued_temp_paths.insert(job->names.temp_path).second) queued.push_back(job->names);
    }
}

}  // namespace

void output_finish(output_file& f, bool queue) {
    if (!f.fp) return;
    if (f.in_memory) {
        finish_in_memory(f, queue);
        return;
    }
    FILE* fp = f.fp;
    f.fp = nullptr;
    // A full disk or an I/O error shows in the stream's error flag, in the
    // final flush or in the close; any of them means the file is incomplete.
    bool ok = fflush(fp) == 0 && !ferror(fp);
    if (fclose(fp) != 0) ok = false;
    if (!ok) die_write(f.label);
    forget_tracked(f.temp_path);
    if (!queue) return;
    // The same file may be written twice in one cycle (two zone entries with
    // one zone name); the later content wins, and it is renamed once.
    if (!queued_temp_paths.insert(f.temp_path).second) return;
    queued.push_back({f.path, f.temp_path, f.label, f.final_label});
}

void output_install_all() {
    collect_written();
    // One sync per file system makes every finished file durable before any
    // of them replaces its predecessor; far cheaper than one fsync per zone
    // file when there are thousands of them.
    std::vector<std::string> dirs;
    for (const auto& q : queued) {
        std::string d = directory_of(q.temp_path);
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    }
    for (const auto& d : dirs) {
        int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || syncfs(fd) != 0) {
            if (fd >= 0) close(fd);
            std::string message = "Unable to write file '" + queued.front().label + "'";
            die_exit(message.c_str());
        }
        close(fd);
    }
    for (const auto& q : queued) {
        if (rename(q.temp_path.c_str(), q.path.c_str()) != 0) {
            std::string message = "Unable to move '" + q.label + "' to '" + q.final_label + "'";
            die_exit(message.c_str());
        }
    }
    queued.clear();
    queued_temp_paths.clear();
    for (const auto& d : dirs) {
        // Make the renames themselves durable.
        int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
}

void output_discard_all(const char* keep) {
    // Whatever the writer made, finished or not, goes too.
    for (const auto& job : writer().wait_all(true))
        if (job->temp_created) tracked.push_back(job->names);
    submitted_temp_paths.clear();
    auto remove_all = [&](std::vector<pending_file>& list) {
        for (const auto& p : list)
            if (!keep || p.temp_path != keep) unlink(p.temp_path.c_str());
        list.clear();
    };
    remove_all(tracked);
    remove_all(queued);
    queued_temp_paths.clear();
}
