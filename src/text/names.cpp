#include "text/names.h"

#include <cstdio>
#include <string>

#include "text/scan.h"

namespace {

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Calls `each(label)` for every label of a name; stops at the first false.
// The empty name is the root and has no label.
template <typename F>
bool all_labels(std::string_view name, F each) {
    if (name.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        size_t end = dot == std::string_view::npos ? name.size() : dot;
        if (!each(name.substr(start, end - start))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool label_length_ok(std::string_view label) { return !label.empty() && label.size() <= max_label_length; }

// named's test of a host name label: letters, digits and inner hyphens.
bool hostname_label(std::string_view label) {
    if (label.empty()) return false;
    for (size_t i = 0; i < label.size(); ++i) {
        auto c = static_cast<unsigned char>(label[i]);
        bool border = i == 0 || i + 1 == label.size();
        if (!is_alnum(c) && (border || c != '-')) return false;
    }
    return true;
}

bool ends_with_label(std::string_view name, std::string_view suffix) {
    if (name.size() == suffix.size()) return same_word(name, suffix);
    if (name.size() < suffix.size() + 1) return false;
    return name[name.size() - suffix.size() - 1] == '.' && same_word(name.substr(name.size() - suffix.size()), suffix);
}

}  // namespace

bool complete_name(std::string& target, std::string_view source, std::string_view origin, size_t max_source) {
    // A source without a character has no last character to decide by.
    if (source.empty() || source.size() > max_source) return false;
    if (source.back() == '.') {
        target.assign(source.data(), source.size() - 1);
        return true;
    }
    if (origin.empty()) return false;
    target.assign(source.data(), source.size());
    if (origin.front() != '.') target += '.';
    target.append(origin.data(), origin.size());
    return true;
}

bool dns_name_usable(std::string_view name) {
    return name.size() <= max_name_length && all_labels(name, label_length_ok);
}

bool is_wildcard(std::string_view name) { return name == "*" || name.substr(0, 2) == "*."; }

bool in_reverse_tree(std::string_view name) {
    return ends_with_label(name, "IN-ADDR.ARPA") || ends_with_label(name, "IP6.ARPA") ||
           ends_with_label(name, "IP6.INT");
}

bool bind_zone_name_usable(std::string_view name) {
    if (name.empty() || name == "@") return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '"' || c == '\\' || is_control(c)) return false;
    }
    return all_labels(name, label_length_ok);
}

bool zonefile_name_usable(std::string_view name) {
    // Wire form: a length byte per label plus the root byte; at most 255.
    if (name.size() + 2 > 255) return false;
    return all_labels(name, label_length_ok);
}

bool zonefile_hostname_usable(std::string_view name, bool owner) {
    if (owner && is_wildcard(name)) name.remove_prefix(name.size() == 1 ? 1 : 2);
    return all_labels(name, hostname_label);
}

bool zonefile_mailbox_usable(std::string_view name) {
    if (name.empty()) return true;
    size_t dot = name.find('.');
    const std::string_view first = name.substr(0, dot);
    auto digit = [&](size_t i) { return i < first.size() && first[i] >= '0' && first[i] <= '9'; };
    for (size_t i = 0; i < first.size(); ++i) {
        int c = static_cast<unsigned char>(first[i]);
        // A name in presentation form, as a record's data gives it, writes
        // the bytes that named judges as \DDD.
        if (c == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            c = (first[i + 1] - '0') * 100 + (first[i + 2] - '0') * 10 + (first[i + 3] - '0');
            i += 3;
        }
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return dot == std::string_view::npos || all_labels(name.substr(dot + 1), hostname_label);
}

namespace {

// 1 to `most` letters, digits, '-' and '_': a name that can neither end a
// quoted named.conf string nor hold an escape, nor leave its directory.
bool plain_word(std::string_view name, size_t most) {
    if (name.empty() || name.size() > most) return false;
    for (char ch : name) {
        // The C locale's classes, written out: no locale may widen them.
        const bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                          ch == '-' || ch == '_';
        if (!word) return false;
    }
    return true;
}

}  // namespace

bool dnssec_policy_name_usable(std::string_view name) { return plain_word(name, max_policy_name_length); }

bool view_name_usable(std::string_view code) { return plain_word(code, 2); }

std::string in_addr_arpa_name(std::string_view address) {
    int quad[4] = {};
    parse_address(address.data(), address.size(), quad);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%d.%d.%d.%d.in-addr.arpa", quad[3], quad[2], quad[1], quad[0]);
    return std::string(buf, static_cast<size_t>(n));
}
