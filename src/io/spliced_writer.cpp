#include "io/spliced_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "text/fatal_error.h"

namespace {

// Pieces are gathered into writes of this size.
constexpr size_t chunk_limit = 1 << 20;

}  // namespace

spliced_writer::spliced_writer(FILE* out, std::string source) : out_(out), source_(std::move(source)) {
    if (out_) chunk_.reserve(chunk_limit);
}

spliced_writer::~spliced_writer() {
    try {
        flush();
    } catch (const fatal_error&) {
        // Unwinding already: the output set is discarded anyway.
    }
    if (source_fd_ >= 0) close(source_fd_);
}

void spliced_writer::flush() {
    if (pending_length_ > 0) {
        const uint64_t at = pending_at_, length = pending_length_;
        pending_length_ = 0;
        copy_now(at, length);
    }
    flush_chunk();
}

void spliced_writer::flush_chunk() {
    if (out_ && !chunk_.empty()) fwrite(chunk_.data(), 1, chunk_.size(), out_);
    chunk_.clear();
}

void spliced_writer::add(std::string_view piece) {
    if (!out_) return;
    if (pending_length_ > 0 && !piece.empty()) {
        const uint64_t at = pending_at_, length = pending_length_;
        pending_length_ = 0;
        copy_now(at, length);
    }
    chunk_.append(piece.data(), piece.size());
    position_ += piece.size();
    if (chunk_.size() >= chunk_limit) flush_chunk();
}

void spliced_writer::copy(uint64_t at, uint64_t length) {
    if (!out_ || length == 0) return;
    position_ += length;
    if (pending_length_ > 0 && pending_at_ + pending_length_ == at) {
        pending_length_ += length;
        return;
    }
    if (pending_length_ > 0) copy_now(pending_at_, pending_length_);
    pending_at_ = at;
    pending_length_ = length;
}

void spliced_writer::copy_now(uint64_t at, uint64_t length) {
    if (source_fd_ < 0) {
        source_fd_ = open(source_.c_str(), O_RDONLY | O_CLOEXEC);
        if (source_fd_ < 0) throw fatal_error("Unable to read '" + source_ + "' to copy from it");
    }
    flush_chunk();
    // What the stream holds goes out first, so that the copy follows it.
    fflush(out_);
    const int out_fd = fileno(out_);
    loff_t from = static_cast<loff_t>(at);
    uint64_t left = length;
    while (left > 0 && in_kernel_) {
        ssize_t n = copy_file_range(source_fd_, &from, out_fd, nullptr, left, 0);
        if (n > 0) {
            left -= static_cast<uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // Not between these files (another file system, an old kernel),
            // or a failed write, which the stream then meets and keeps.
            in_kernel_ = false;
        }
    }
    if (left > 0) {
        buffer_.resize(chunk_limit);
        while (left > 0) {
            const size_t want = left < buffer_.size() ? static_cast<size_t>(left) : buffer_.size();
            ssize_t n = pread(source_fd_, buffer_.data(), want, from);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw fatal_error("Unable to read '" + source_ + "' to copy from it");
            fwrite(buffer_.data(), 1, static_cast<size_t>(n), out_);
            from += n;
            left -= static_cast<uint64_t>(n);
        }
        fflush(out_);
    }
}
