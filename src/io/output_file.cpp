#include "io/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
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

void output_track(output_file& f) {
    forget_tracked(f.temp_path);
    tracked.push_back({f.path, f.temp_path, f.label, f.final_label});
}

void output_finish(output_file& f, bool queue) {
    if (!f.fp) return;
    FILE* fp = f.fp;
    f.fp = nullptr;
    // A full disk or an I/O error shows in the stream's error flag, in the
    // final flush or in the close; any of them means the file is incomplete.
    bool ok = fflush(fp) == 0 && !ferror(fp);
    if (fclose(fp) != 0) ok = false;
    if (!ok) {
        std::string message = "Unable to write file '" + f.label + "'";
        die_exit(message.c_str());
    }
    forget_tracked(f.temp_path);
    if (!queue) return;
    // The same file may be written twice in one cycle (two zone entries with
    // one zone name); the later content wins, and it is renamed once.
    for (const auto& q : queued)
        if (q.temp_path == f.temp_path) return;
    queued.push_back({f.path, f.temp_path, f.label, f.final_label});
}

void output_unqueue(const output_file& f) {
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
}
