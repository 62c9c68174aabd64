#include "cycle/spliced_file.h"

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

int open_as_kept(const std::string& path, const segmented_file& kept) {
    if (!kept.id.known) return -1;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && file_identity::of(st) == kept.id) return fd;
    close(fd);
    return -1;
}

namespace {

// Whether the `length` bytes of `fd` at `offset` are `pieces`, one after
// the other.
bool holds(int fd, uint64_t offset, uint64_t length, const std::vector<std::string_view>& pieces) {
    uint64_t size = 0;
    for (std::string_view p : pieces) size += p.size();
    if (size != length) return false;
    std::string old(length, '\0');
    if (pread(fd, &old[0], length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) return false;
    uint64_t at = 0;
    for (std::string_view p : pieces) {
        if (old.compare(at, p.size(), p) != 0) return false;
        at += p.size();
    }
    return true;
}

}  // namespace

bool splice_changes(int fd, const segmented_file& kept, const file_splice& s) {
    const std::vector<uint64_t>& at = kept.starts;
    const uint64_t size = static_cast<uint64_t>(kept.id.size), suffix = at.back();
    if (!holds(fd, 0, at[0], s.prefix)) return true;
    for (size_t k = 0; k < s.slots.size(); k++)
        if (!holds(fd, at[s.slots[k]], at[s.slots[k] + 1] - at[s.slots[k]], {s.segments[k]})) return true;
    return s.new_suffix && !holds(fd, suffix, size - suffix, {s.suffix});
}

std::vector<uint64_t> write_splice(int fd, const segmented_file& kept, const file_splice& s, FILE* out,
                                   const std::function<void(int, uint64_t, uint64_t)>& copy) {
    const std::vector<uint64_t>& at = kept.starts;
    const uint64_t size = static_cast<uint64_t>(kept.id.size), suffix = at.back();
    uint64_t prefix = 0;
    for (std::string_view p : s.prefix) {
        fwrite(p.data(), 1, p.size(), out);
        prefix += p.size();
    }
    uint64_t from = at[0];
    for (size_t k = 0; k < s.slots.size(); k++) {
        const size_t i = s.slots[k];
        if (at[i] > from) copy(fd, from, at[i] - from);
        fwrite(s.segments[k].data(), 1, s.segments[k].size(), out);
        from = at[i + 1];
    }
    if (s.new_suffix) {
        if (suffix > from) copy(fd, from, suffix - from);
        fwrite(s.suffix.data(), 1, s.suffix.size(), out);
    } else if (size > from) {
        copy(fd, from, size - from);
    }
    // Every segment after a rewritten one moves by what that grew or shrank.
    std::vector<uint64_t> starts(at.size());
    int64_t shift = static_cast<int64_t>(prefix) - static_cast<int64_t>(at[0]);
    size_t k = 0;
    for (size_t i = 0; i < at.size(); i++) {
        starts[i] = at[i] + shift;
        if (k < s.slots.size() && s.slots[k] == i) {
            shift += static_cast<int64_t>(s.segments[k].size()) - static_cast<int64_t>(at[i + 1] - at[i]);
            k++;
        }
    }
    return starts;
}
