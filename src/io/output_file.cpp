#include "io/output_file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "text/fatal_error.h"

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
    if (fp_) fclose(fp_);
    if (created_ && !installed_ && !keep_temp_) unlink(names_.temp_path.c_str());
}

bool output_file::open() {
    fp_ = fopen(names_.temp_path.c_str(), "w");
    if (!fp_) return false;
    created_ = true;
    // Only the main thread writes to an output stream; without this, every
    // fprintf would take the stream's lock once a helper thread exists.
    __fsetlocking(fp_, FSETLOCKING_BYCALLER);
    // A data file of many MiB goes out in a few dozen writes instead of
    // thousands, each a system call on the export's thread.
    setvbuf(fp_, nullptr, _IOFBF, 256 * 1024);
    return true;
}

void output_file::finish() {
    if (!fp_) return;
    FILE* fp = fp_;
    fp_ = nullptr;
    // A full disk or an I/O error shows in the stream's error flag, in the
    // final flush or in the close; any of them means the file is incomplete.
    bool ok = fflush(fp) == 0 && !ferror(fp);
    if (fclose(fp) != 0) ok = false;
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
    for (const auto& d : dirs)
        if (!sync_directory(d)) throw fatal_error("Unable to sync directory '" + d + "'");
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
