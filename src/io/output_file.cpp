#include "io/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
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

}  // namespace

bool output_open(output_file& f) {
    f.fp = fopen(f.temp_path.c_str(), "w");
    if (!f.fp) return false;
    output_track(f);
    return true;
}

bool output_open_in_memory(output_file& f, const char* open_error) {
    f.in_memory = true;
    f.memory = nullptr;
    f.memory_size = 0;
    f.open_error = open_error;
    f.fp = open_memstream(&f.memory, &f.memory_size);
    return f.fp != nullptr;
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

[[noreturn]] void die_write(const output_file& f) {
    std::string message = "Unable to write file '" + f.label + "'";
    die_exit(message.c_str());
}

// Writes the in-memory content of `f` to its temporary file.
void write_temp_from_memory(output_file& f) {
    int fd = open(f.temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) die_exit(f.open_error);
    output_track(f);
    size_t done = 0;
    while (done < f.memory_size) {
        ssize_t n = write(fd, f.memory + done, f.memory_size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            die_write(f);
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) die_write(f);
}

void finish_in_memory(output_file& f, bool queue) {
    FILE* fp = f.fp;
    f.fp = nullptr;
    bool ok = fflush(fp) == 0 && !ferror(fp);
    if (fclose(fp) != 0 || !ok) die_exit(nullptr);
    struct release {
        output_file& f;
        ~release() {
            free(f.memory);
            f.memory = nullptr;
            f.memory_size = 0;
        }
    } guard{f};
    // A file written twice in one cycle must end with its later content,
    // whatever the installed file holds.
    bool already_queued = queued_temp_paths.count(f.temp_path) > 0;
    if (!already_queued && file_holds(f.path, f.memory, f.memory_size)) return;
    write_temp_from_memory(f);
    forget_tracked(f.temp_path);
    if (!queue || already_queued) return;
    queued_temp_paths.insert(f.temp_path);
    queued.push_back({f.path, f.temp_path, f.label, f.final_label});
}

}  // namespace

void output_track(output_file& f) {
    forget_tracked(f.temp_path);
    tracked.push_back({f.path, f.temp_path, f.label, f.final_label});
}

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
    if (!ok) {
        die_write(f);
    }
    forget_tracked(f.temp_path);
    if (!queue) return;
    // The same file may be written twice in one cycle (two zone entries with
    // one zone name); the later content wins, and it is renamed once.
    if (!queued_temp_paths.insert(f.temp_path).second) return;
    queued.push_back({f.path, f.temp_path, f.label, f.final_label});
}

void output_unqueue(const output_file& f) {
    queued_temp_paths.erase(f.temp_path);
    queued.erase(std::remove_if(queued.begin(), queued.end(),
                                [&](const pending_file& p) { return p.temp_path == f.temp_path; }),
                 queued.end());
}

size_t output_queued() { return queued.size(); }

void output_install_all() {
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
    auto remove_all = [&](std::vector<pending_file>& list) {
        for (const auto& p : list)
            if (!keep || p.temp_path != keep) unlink(p.temp_path.c_str());
        list.clear();
    };
    remove_all(tracked);
    remove_all(queued);
    queued_temp_paths.clear();
}
