// A FILE* for the unit tests that collects what is written to it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class memory_stream {
public:
    memory_stream() : file_(open_memstream(&buf_, &size_)) {}
    ~memory_stream() {
        std::fclose(file_);
        std::free(buf_);
    }
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;
    FILE* get() const { return file_; }
    /// Everything written so far.
    std::string text() {
        std::fflush(file_);
        return std::string(buf_, size_);
    }

private:
    char* buf_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};
