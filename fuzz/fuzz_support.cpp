#include "fuzz_support.h"

#include <cstdio>
#include <unistd.h>

namespace fuzz {

namespace {
int report_fd = 2;
}

void open_report_channel() {
    static bool opened = false;
    if (opened) return;
    opened = true;
    const int fd = dup(2);
    if (fd >= 0) report_fd = fd;
}

std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

void fail(const char* what, std::string_view detail) {
    std::string message = "property failed: ";
    message += what;
    if (!detail.empty()) {
        message += "\n  in: ";
        message += printable(detail);
    }
    message += '\n';
    // write(2) straight to the channel: stdio buffers may be in any state.
    ssize_t ignored = write(report_fd, message.data(), message.size());
    (void)ignored;
    __builtin_trap();
}

}  // namespace fuzz
