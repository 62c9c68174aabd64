// One writer at a time per output directory, and the daemon's pid file.
#pragma once

#include <string>
#include <vector>

#include "config/settings.h"

/// An exclusive lock (flock) on each directory the settings install files
/// in: that of the tinydns data file, the working directory for the BIND
/// files, that of the LDIF file. The lock is on the directory itself, so no
/// file appears for it; it holds until the object is destroyed or the
/// process ends, and the -e command does not inherit it. A directory that
/// cannot be opened is passed over (opening the output there fails later
/// with its own message).
class writer_lock {
public:
    /// Takes every lock at once. Throws fatal_error "another zonarium (pid
    /// N) writes in 'DIR'" (the pid left out when it cannot be found) when
    /// another process holds one, or "Unable to lock 'DIR': reason".
    explicit writer_lock(const settings& options);
    ~writer_lock();
    writer_lock(const writer_lock&) = delete;
    writer_lock& operator=(const writer_lock&) = delete;

private:
    std::vector<int> fds_;
};

/// The pid of the process that holds a flock lock on the file with device
/// `dev` and inode `ino`, as /proc/locks lists it; 0 when none is listed.
long flock_holder(unsigned long dev, unsigned long ino);

/// A file holding this process's pid and a newline, removed by the
/// destructor.
class pid_file {
public:
    /// Writes the file; throws fatal_error "Unable to write pid file
    /// 'PATH'" when it cannot.
    explicit pid_file(std::string path);
    ~pid_file();
    pid_file(const pid_file&) = delete;
    pid_file& operator=(const pid_file&) = delete;

private:
    std::string path_;
};
