#include "io/output_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <unistd.h>

#include "text/fatal_error.h"

namespace {

// The stdio buffer of an output file.
constexpr size_t stream_buffer = 256 * 1024;

}  // namespace

file_names names_for(const std::string& path) {
    file_names n;
    n.path = path;
    n.temp_path = path + ".temp";
    n.label = n.temp_path;
    n.final_label = path;
    return n;
}

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

output_file::output_file(file_names names, bool keep_temp) : names_(std::move(names)), keep_temp_(keep_temp) {}

output_file::~output_file() {
    // Before the stream's buffer goes.
    if (fp_) fclose(fp_);
    release_buffer();
    if (created_ && !installed_ && !keep_temp_) unlink(names_.temp_path.c_str());
}

void output_file::release_buffer() {
    if (buffer_) munmap(buffer_, stream_buffer);
    buffer_ = nullptr;
}

bool output_file::open() {
    fp_ = fopen(names_.temp_path.c_str(), "w");
    if (!fp_) return false;
    created_ = true;
    // Only the main thread writes to an output stream; without this, every
    // fprintf would take the stream's lock once a helper thread exists.
    __fsetlocking(fp_, FSETLOCKING_BYCALLER);
    // A data file of many MiB goes out in a few dozen writes instead of
    // thousands, each a system call on the export's thread. glibc takes the
    // size only with a buffer given: with none it allocates one of the
    // file system's block size (4 KiB).
    // Mapped rather than taken from the heap: it leaves nothing resident
    // behind once unmapped, cycle after cycle of a daemon.
    void* buffer = mmap(nullptr, stream_buffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buffer != MAP_FAILED) {
        buffer_ = static_cast<char*>(buffer);
        setvbuf(fp_, buffer_, _IOFBF, stream_buffer);
    }
    return true;
}

void output_file::finish() {
    if (!fp_) return;
    FILE* fp = fp_;
    fp_ = nullptr;
    // A full disk or an I/O error shows in the stream's error flag, in the
    // final flush or in the close; any of them means the file is incomplete.
    bool ok = fflush(fp) == 0 && !ferror(fp);
    // Written out from now on, while the cycle checks its outputs: the
    // sync before the install then has less left to wait for.
    if (ok) sync_file_range(fileno(fp), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (fclose(fp) != 0) ok = false;
    release_buffer();
    if (!ok) throw fatal_error("Unable to write file '" + names_.label + "'");
}

FILE* open_scratch_file(const std::string& dir) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, "w+");
    if (!fp) {
        close(fd);
        return nullptr;
    }
    __fsetlocking(fp, FSETLOCKING_BYCALLER);
    return fp;
}

namespace {

// The most bytes copied before their writing out is started.
constexpr uint64_t copy_chunk = 8 << 20;

}  // namespace

void output_file::copy_from(int from, uint64_t offset, uint64_t length) {
    if (!fp_ || fflush(fp_) != 0) throw fatal_error("Unable to write file '" + names_.label + "'");
    const int to = fileno(fp_);
    loff_t at = static_cast<loff_t>(offset);
    bool in_kernel = true;
    std::vector<char> buf;
    while (length > 0) {
        ssize_t n = -1;
        if (in_kernel) {
            n = copy_file_range(from, &at, to, nullptr, std::min<uint64_t>(length, copy_chunk), 0);
            // Across file systems, or where the kernel cannot: through
            // memory.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
        } else {
            if (buf.empty()) buf.resize(1 << 20);
            n = pread(from, buf.data(), std::min<uint64_t>(length, buf.size()), at);
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = write(to, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
            if (n > 0) at += n;
        }
        if (n < 0 && errno == EINTR) continue;
        // The installed file ended early: it is not what was copied from.
        if (n <= 0) throw fatal_error("Unable to write file '" + names_.label + "'");
        // Written out while the rest is copied: the sync before the install
        // then has less left to wait for.
        const off_t end = lseek(to, 0, SEEK_CUR);
        if (end >= n) sync_file_range(to, end - n, n, SYNC_FILE_RANGE_WRITE);
        length -= static_cast<uint64_t>(n);
    }
    // The stream's next write goes after what the copy appended.
    if (fseeko(fp_, 0, SEEK_END) != 0) throw fatal_error("Unable to write file '" + names_.label + "'");
}

bool sync_file_system(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}

void install_files(const install_list& files, const std::function<bool(const std::string&)>& sync_directory,
                   size_t* installed) {
    if (installed) *installed = 0;
    // One sync per file system makes every finished file durable before any
    // of them replaces its predecessor; far cheaper than one fsync per zone
    // file when there are thousands of them.
    file_names f;
    std::vector<std::string> dirs;
    for (size_t i = 0; i < files.count; i++) {
        files.at(i, f);
        std::string d = directory_of(f.path);
        if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
    }
    if (files.each_file) {
        for (size_t i = 0; i < files.count; i++) {
            files.at(i, f);
            const std::string& made = f.in_place ? f.path : f.temp_path;
            int fd = open(made.c_str(), O_RDONLY);
            const bool ok = fd >= 0 && fdatasync(fd) == 0;
            if (fd >= 0) close(fd);
            if (!ok) throw fatal_error("Unable to sync file '" + (f.in_place ? f.final_label : f.label) + "'");
        }
    } else {
        for (const auto& d : dirs)
            if (!sync_directory(d)) throw fatal_error("Unable to sync directory '" + d + "'");
    }
    for (size_t i = 0; i < files.count; i++) {
        files.at(i, f);
        if (!f.in_place && rename(f.temp_path.c_str(), f.path.c_str()) != 0)
            throw fatal_error("Unable to move '" + f.label + "' to '" + f.final_label + "'");
        if (installed) *installed = i + 1;
    }
    for (const auto& d : dirs) {
        // Make the renames themselves durable.
        int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
}

void install_files(const std::vector<file_names>& files,
                   const std::function<bool(const std::string&)>& sync_directory) {
    install_files(install_list{files.size(), [&](size_t i, file_names& out) { out = files[i]; }}, sync_directory);
}
