/*
 * Reports broken properties on a descriptor of its own, and checks a settings server list through
 * the same report. A condition that fails in require reaches fail, which escapes the offending
 * text, writes one message and traps. Until open_report_channel has run, reports go to descriptor
 * 2.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "config/hosts.h"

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
        // The backslash is escaped as well, so a literal \x41 in the text prints as \x5cx41 and
        // cannot be mistaken for an escaped byte.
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

bool terminated(const char* field) { return std::memchr(field, '\0', option_text_size) != nullptr; }

void check_server_list(const settings& options) {
    const settings& o = options;
    require(o.usedhosts >= 0 && o.usedhosts <= max_servers, "usedhosts out of range");
    // Unused slots must be terminated too, and carry the right flag if they hold a URI; only slots
    // below usedhosts must be filled.
    for (int i = 0; i < max_servers; ++i) {
        require(terminated(o.hostname[i]) && terminated(o.urildap[i]),
                "a server list entry is not terminated within its width");
        if (i < o.usedhosts)
            require(o.hostname[i][0] != '\0' || o.urildap[i][0] != '\0', "a server list entry in use is empty");
        if (o.urildap[i][0] != '\0')
            require(o.use_tls[i] == uri_wants_starttls(o.urildap[i]),
                    "a StartTLS flag that does not belong to its URI", o.urildap[i]);
    }
}

}  // namespace fuzz
