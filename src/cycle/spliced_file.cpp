/*
 * Builds a large output from new text and byte ranges of the installed file, and tells whether the
 * result would differ from what is installed. open_as_kept yields a descriptor only while the
 * file's identity still matches the one noted. Pieces are queued in output order with add and
 * copy; differs_from and write then walk that same list without changing it. Both need the
 * descriptor of the file that the ranges were taken from.
 */
#include "cycle/spliced_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

uint64_t file_hash(const std::string& path) {
    uint64_t h = hash64({});
    FILE* fp = fopen(path.c_str(), "r");
    if (!fp) return h;
    std::vector<char> buf(1 << 16);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), fp)) > 0) h = hash64(std::string_view(buf.data(), n), h);
    fclose(fp);
    return h;
}

file_identity file_identity::of(const struct stat& st) {
    file_identity id;
    // Anything but a regular file stays unknown, and an unknown identity equals nothing, not even
    // another unknown one.
    if (!S_ISREG(st.st_mode)) return id;
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

file_identity file_identity::of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? of(st) : file_identity();
}

bool file_identity::operator==(const file_identity& o) const {
    return known && o.known && dev == o.dev && ino == o.ino && size == o.size && mtime == o.mtime && ctime == o.ctime;
}

int open_as_kept(const std::string& path, const file_identity& kept) {
    if (!kept.known) return -1;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && file_identity::of(st) == kept) return fd;
    close(fd);
    return -1;
}

void file_pieces::add(std::string_view text) {
    if (text.empty()) return;
    pieces_.push_back(piece{text.data(), 0, text.size()});
    size_ += text.size();
}

void file_pieces::copy(uint64_t at, uint64_t length) {
    if (length == 0) return;
    // Copying 100 bytes at 0 and then 50 at 100 leaves one piece of 150 at 0; a gap or text in
    // between starts a new piece.
    if (!pieces_.empty() && !pieces_.back().text && pieces_.back().from + pieces_.back().length == at)
        pieces_.back().length += length;
    else
        pieces_.push_back(piece{nullptr, at, length});
    size_ += length;
}

namespace {

// Reads `length` bytes of `fd` at `offset` into `buf`; false when the file
// has fewer.
bool read_at(int fd, uint64_t offset, size_t length, std::vector<char>& buf) {
    buf.resize(length);
    size_t done = 0;
    while (done < length) {
        // pread may return less than asked, hence the loop; it leaves the descriptor's own offset
        // alone.
        const ssize_t n = pread(fd, buf.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool file_pieces::differs_from(int fd, uint64_t installed_size) const {
    if (size_ != installed_size) return true;
    constexpr uint64_t step = 1 << 20;
    std::vector<char> old, other;
    uint64_t at = 0;
    for (const piece& p : pieces_) {
        // A range copied to where it lies holds the same bytes.
        if (!p.text && p.from == at) {
            // Skipped ranges still advance the position, or later pieces would be compared at the
            // wrong offset.
            at += p.length;
            continue;
        }
        // A piece of 2.5 MiB is compared as 1, 1 and 0.5 MiB, which bounds both buffers.
        for (uint64_t done = 0; done < p.length; done += step) {
            const size_t n = static_cast<size_t>(std::min(step, p.length - done));
            // A failed or short read counts as a difference.
            if (!read_at(fd, at + done, n, old)) return true;
            if (p.text) {
                if (std::memcmp(old.data(), p.text + done, n) != 0) return true;
            } else if (!read_at(fd, p.from + done, n, other) || old != other) {
                return true;
            }
        }
        at += p.length;
    }
    return false;
}

// Text may still sit in the stream's buffer when copy is called, so a copy that writes to the
// descriptor directly must flush first to keep the order.
void file_pieces::write(int fd, FILE* out, const std::function<void(int, uint64_t, uint64_t)>& copy) const {
    for (const piece& p : pieces_) {
        if (p.text)
            fwrite(p.text, 1, p.length, out);
        else
            copy(fd, p.from, p.length);
    }
}
