// The writing of a push daemon's large outputs: in large writes, and, for
// the data file and the LDIF echo, from new bytes and ranges of the
// installed file, which stay in the kernel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

/// FNV-1a of `s`, continuing from `h`.
inline uint64_t hash64(std::string_view s, uint64_t h = 0xcbf29ce484222325ULL) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

/// Gathers small pieces into large writes to `out` (none when it is null):
/// the data file of 30,000 zones is then a few dozen writes instead of
/// thousands. Hashes what it is given when asked to. A short write shows as
/// the stream's error, for whoever closes it to report.
class chunked_writer {
public:
    chunked_writer(FILE* out, bool hashed) : out_(out), hashed_(hashed) {
        if (out_) chunk_.reserve(limit);
    }
    ~chunked_writer() { flush(); }
    chunked_writer(const chunked_writer&) = delete;
    chunked_writer& operator=(const chunked_writer&) = delete;
    void add(std::string_view piece) {
        if (!out_) return;
        if (hashed_) hash_ = hash64(piece, hash_);
        chunk_.append(piece.data(), piece.size());
        total_ += piece.size();
        if (chunk_.size() >= limit) flush();
    }
    void flush() {
        if (out_ && !chunk_.empty()) fwrite(chunk_.data(), 1, chunk_.size(), out_);
        chunk_.clear();
    }

    /// A hash of everything added (with `hashed`).
    uint64_t hash() const { return hash_; }
    /// The bytes added.
    uint64_t total() const { return total_; }

private:
    static constexpr size_t limit = 1 << 20;
    FILE* out_;
    bool hashed_;
    std::string chunk_;
    uint64_t hash_ = hash64({});
    uint64_t total_ = 0;
};

/// The hash that chunked_writer gives of content equal to the file
/// `path`'s; that of no content when it does not exist or cannot be read.
uint64_t file_hash(const std::string& path);

/// What identifies an installed file's content as this daemon left it: a
/// program that writes it, renames another over it or edits it in place
/// changes its inode, size or times.
struct file_identity {
    bool known = false;  // false: no regular file, or none noted
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime = 0, ctime = 0;

    static file_identity of(const struct stat& st);
    /// That of the file `path`; unknown when there is none.
    static file_identity of(const std::string& path);
    /// Both known and equal.
    bool operator==(const file_identity& o) const;
};

/// Opens the file `path` when it is the one `kept` identifies (checked on
/// the descriptor opened, so that a file renamed over it in between is not
/// taken for it): its descriptor, for the caller to close; else -1.
int open_as_kept(const std::string& path, const file_identity& kept);

/// A new content of a file put together, in order, from new bytes and
/// ranges of the installed file (which the caller keeps open while the
/// pieces are compared and written). A range that follows the one before it
/// in the installed file joins it: an unchanged run of zones is one copy.
class file_pieces {
public:
    /// Appends new bytes, which the caller keeps until written.
    void add(std::string_view text);
    /// Appends the `length` bytes of the installed file at `at`.
    void copy(uint64_t at, uint64_t length);
    /// The bytes so far: where the next piece starts.
    uint64_t size() const { return size_; }

    /// Whether the content differs from the installed file `fd` of
    /// `installed_size` bytes: reads it where new bytes go, and where a copied
    /// range lands elsewhere than it came from, up to the first difference.
    bool differs_from(int fd, uint64_t installed_size) const;

    /// Writes the content to `out`: the new bytes through the stream, the
    /// ranges through `copy(fd, offset, length)`, which appends them.
    void write(int fd, FILE* out, const std::function<void(int, uint64_t, uint64_t)>& copy) const;

private:
    struct piece {
        const char* text;  // null: copied from the installed file at `from`
        uint64_t from, length;
    };
    std::vector<piece> pieces_;
    uint64_t size_ = 0;
};
