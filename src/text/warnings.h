// Where the export's warnings go: standard error, or, while a
// warning_capture lives, its memory.
#pragma once

#include <cstdio>
#include <string>

/// The stream the export's warnings are written to.
FILE* warning_stream();

/// Takes every warning of the export into memory while it lives (one at a
/// time, made and ended on one thread while no other export runs): for an
/// export read ahead of need, whose warnings are printed only when it is
/// used. What it took is dropped unless taken.
class warning_capture {
public:
    warning_capture();
    ~warning_capture();
    warning_capture(const warning_capture&) = delete;
    warning_capture& operator=(const warning_capture&) = delete;

    /// Ends the capture and returns the warnings taken, in their order.
    std::string end();

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* fp_ = nullptr;
};
