/*
 * Turns bytes that an output format would read as syntax into numeric codes, and tests whether a
 * name can be written in that format at all. The two name escapers share escape_bytes and differ
 * in their byte test and number base; quoted texts and messages are built byte by byte instead.
 * Three of the tests pass a rule for one label to all_labels, which does the splitting. No state
 * is kept, and the escapers do not call the tests, so a caller that needs both must ask for both.
 */
#include "export/escape.h"

#include <cstdio>

namespace {

// `format` may yield at most seven characters, as `buf` also holds the NUL; the formats used here
// give four, a backslash and three digits.
void append_code(std::string& out, unsigned char c, const char* format) {
    char buf[8];
    int n = std::snprintf(buf, sizeof buf, format, c);
    out.append(buf, static_cast<size_t>(n));
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls `each(label)` for every label of a name; stops at the first false.
// The empty name is the root and has no label.
template <typename F>
bool all_labels(std::string_view name, F each) {
    // Without this the loop would hand `each` one empty label, which the rules used here refuse.
    if (name.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        size_t end = dot == std::string_view::npos ? name.size() : dot;
        if (!each(name.substr(start, end - start))) return false;
        if (dot == std::string_view::npos) return true;
        // A final dot leaves one more, empty label: "a." gives "a" and then "", so names must come
        // without it.
        start = dot + 1;
    }
}

bool label_length_ok(std::string_view label) { return !label.empty() && label.size() <= 63; }

}  // namespace

namespace {

// `s` with every byte for which `special(i, c)` holds written as `format`
// gives it; the runs between them are copied whole, as most names have no
// such byte at all.
template <typename Special>
std::string escape_bytes(std::string_view s, const char* format, Special special) {
    std::string out;
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (!special(i, c)) continue;
        if (out.empty()) out.reserve(s.size() + 8);
        out.append(s.data() + run, i - run);
        append_code(out, c, format);
        run = i + 1;
    }
    // `run` is above zero once a byte has been escaped, so zero means `s` is unchanged. Otherwise
    // the tail is still due: for "a:b" tinydns_escape has "a\072" in `out` and `run` at 2, and
    // adds "b" below.
    if (run == 0) return std::string(s);
    out.append(s.data() + run, s.size() - run);
    return out;
}

}  // namespace

std::string tinydns_escape(std::string_view s) {
    return escape_bytes(s, "\\%03o",
                        [](size_t, unsigned char c) { return c == ':' || c == '\\' || is_control(c); });
}

std::string zonefile_name(std::string_view s) {
    return escape_bytes(s, "\\%03u", [](size_t i, unsigned char c) {
        return c <= 0x20 || c >= 0x7f || c == ';' || c == '(' || c == ')' || c == '"' || c == '\\' ||
               (i == 0 && c == '$');
    });
}

std::string zonefile_text(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            append_code(out, c, "\\%03u");
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

bool bind_zone_name_usable(std::string_view name) {
    if (name.empty() || name == "@") return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '"' || c == '\\' || is_control(c)) return false;
    }
    return all_labels(name, label_length_ok);
}

// Counts bytes since the last dot: 63 pass, the 64th fails. Empty labels pass here, unlike in the
// tests built on all_labels.
bool tinydns_name_usable(std::string_view name) {
    size_t label = 0;
    for (char c : name) {
        label = c == '.' ? 0 : label + 1;
        if (label > 63) return false;
    }
    return true;
}

// The dots stand in for all length bytes but the first, hence the 2 added: 253 bytes still fit,
// 254 do not.
bool zonefile_name_usable(std::string_view name) {
    // Wire form: a length byte per label plus the root byte; at most 255.
    if (name.size() + 2 > 255) return false;
    return all_labels(name, label_length_ok);
}

bool zonefile_hostname_usable(std::string_view name, bool owner) {
    // "*.example.org" is tested as "example.org", and "*" alone as the empty name, which passes. A
    // '*' anywhere else fails the byte test.
    if (owner && (name == "*" || name.substr(0, 2) == "*.")) name.remove_prefix(name.size() == 1 ? 1 : 2);
    return all_labels(name, [](std::string_view label) {
        if (label.empty()) return false;
        for (size_t i = 0; i < label.size(); ++i) {
            auto c = static_cast<unsigned char>(label[i]);
            // In a label of one byte that byte is both borders, so "-" alone fails.
            bool border = i == 0 || i + 1 == label.size();
            if (!is_alnum(c) && (border || c != '-')) return false;
        }
        return true;
    });
}

std::string message_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (is_control(c))
            append_code(out, c, "\\%03u");
        else
            out += ch;
    }
    return out;
}
