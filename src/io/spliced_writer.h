// A new output put together from pieces given and byte ranges of the
// installed file it replaces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

/// Writes pieces and ranges copied from a source file (the installed
/// predecessor of the output) to a stream, in order, and counts the bytes:
/// a range stays in the kernel (copy_file_range) where the file systems
/// allow it, else it is read and written. A failed write shows as the
/// stream's error, as with fwrite.
class spliced_writer {
public:
    /// Writes to `out`; null writes nothing. The ranges come from `source`,
    /// opened at the first copy.
    spliced_writer(FILE* out, std::string source);
    ~spliced_writer();
    spliced_writer(const spliced_writer&) = delete;
    spliced_writer& operator=(const spliced_writer&) = delete;

    /// Appends `piece`.
    void add(std::string_view piece);

    /// Appends the `length` bytes of the source from offset `at`: ranges
    /// that follow each other in the source are copied as one, when the
    /// next piece or the end comes. Throws fatal_error when the source
    /// cannot be opened or holds fewer.
    void copy(uint64_t at, uint64_t length);

    /// Writes what is pending: a range not copied yet, and the gathered
    /// pieces. The destructor does it too, but cannot report a failed read.
    void flush();

    /// The bytes appended so far.
    uint64_t position() const { return position_; }

private:
    void flush_chunk();
    void copy_now(uint64_t at, uint64_t length);

    FILE* out_;
    std::string source_;
    int source_fd_ = -1;
    bool in_kernel_ = true;  // copy_file_range works between the two
    std::string chunk_;
    std::vector<char> buffer_;
    uint64_t position_ = 0;
    uint64_t pending_at_ = 0, pending_length_ = 0;  // the range not copied yet
};
