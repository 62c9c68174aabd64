// Shared pieces of the fuzz targets: a reader that takes structured values
// from the fuzzer's bytes, and the report of a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace fuzz {

/// Takes values from the front of the input. Every take succeeds: once the
/// input is used up, bytes read as 0 and texts as empty, so any input decodes.
class input {
public:
    input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    /// A length byte, then that many bytes (fewer when the input ends).
    std::string text() {
        size_t n = byte();
        if (n > size_ - pos_) n = size_ - pos_;
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }

    /// Everything that is left.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
        pos_ = size_;
        return s;
    }

    bool done() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

/// Opens the channel for property reports. Call it from LLVMFuzzerInitialize:
/// libFuzzer's -close_fd_mask silences standard error after that (the
/// program's warnings would flood the log), and the reports still need a way
/// out.
void open_report_channel();

/// Writes "property failed: WHAT" and the offending text (escaped) to the
/// report channel, then traps, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* what, std::string_view detail = {});

inline void require(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

/// A text with every byte outside printable ASCII as \xHH, for reports.
std::string printable(std::string_view s);

/// True when a text field of the settings ends within its width.
bool terminated(const char* field);

/// What holds for the server list of `options` however it was
/// filled: usedhosts in range, every entry terminated within its width, no
/// entry in use empty, and each URI's StartTLS flag its own.
void check_server_list(const settings& options);

}  // namespace fuzz
