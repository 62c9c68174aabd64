#include "io/writer_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "io/output_file.h"
#include "io/output_paths.h"
#include "text/fatal_error.h"

long flock_holder(unsigned long dev, unsigned long ino) {
    FILE* locks = fopen("/proc/locks", "r");
    if (!locks) return 0;
    char line[512];
    long holder = 0;
    while (!holder && fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are
        // listed as "1: -> FLOCK ..." and are not holders.
        char kind[16], mode[16], access[16];
        long pid;
        unsigned int major_no, minor_no;
        unsigned long inode;
        if (sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &major_no, &minor_no,
                   &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && inode == ino && makedev(major_no, minor_no) == dev) holder = pid;
    }
    fclose(locks);
    return holder;
}

writer_lock::writer_lock(const settings& options) {
    std::vector<std::string> dirs;
    if (options.output & output_tinydns) dirs.push_back(directory_of(options.tinydns_textfile));
    if (options.output & output_bind) dirs.push_back(".");
    if (options.ldifname[0] && options.ldifname[0] != '-') dirs.push_back(directory_of(options.ldifname));
    std::vector<std::pair<dev_t, ino_t>> held;
    try {
        for (const std::string& dir : dirs) {
            int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st;
            if (fstat(fd, &st) != 0) {
                close(fd);
                continue;
            }
            bool seen = false;
            for (const auto& h : held) seen = seen || (h.first == st.st_dev && h.second == st.st_ino);
            // Two locks of one process on one directory would refuse each
            // other.
            if (seen) {
                close(fd);
                continue;
            }
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int err = errno;
                close(fd);
                const std::string where = resolved_path(dir);
                if (err == EWOULDBLOCK) {
                    const long pid = flock_holder(st.st_dev, st.st_ino);
                    throw fatal_error("another zonarium " + (pid ? "(pid " + std::to_string(pid) + ") " : std::string()) +
                                      "writes in '" + where + "'");
                }
                throw fatal_error("Unable to lock '" + where + "': " + strerror(err));
            }
            fds_.push_back(fd);
            held.emplace_back(st.st_dev, st.st_ino);
        }
    } catch (...) {
        for (int fd : fds_) close(fd);
        throw;
    }
}

writer_lock::~writer_lock() {
    for (int fd : fds_) close(fd);
}

pid_file::pid_file(std::string path) : path_(std::move(path)) {
    const std::string text = std::to_string(getpid()) + "\n";
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
        if (fd >= 0) unlink(path_.c_str());
        throw fatal_error("Unable to write pid file '" + path_ + "'");
    }
}

pid_file::~pid_file() { unlink(path_.c_str()); }
