// Fuzz target: the value readers of the record model: first_word,
// read_address, scan_unsigned and complete_name.
//
// Input: a width byte for first_word, a length-prefixed zone name for
// complete_name, then the value that all four read.
//
// read_address and scan_unsigned promise to read as scanf's "%d.%d.%d.%d"
// and "%u" do, so they are compared with the C library on the same text.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/names.h"
#include "text/scan.h"
#include "fuzz_support.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The text a C function sees: the value up to its first NUL.
std::string c_text(const std::string& value) { return value.substr(0, value.find('\0')); }

void check_first_word(const std::string& value, size_t width) {
    const std::string_view word = first_word(value.data(), value.size(), width);
    const std::string scanned = c_text(value);
    if (word.empty()) {
        // No word: nothing but white space before the end (or a width of 0).
        bool blank = true;
        for (char c : scanned) blank = blank && is_space(c);
        fuzz::require(blank || width == 0, "first_word found no word in a value that has one",
                      value);
        return;
    }
    fuzz::require(word.data() >= value.data() &&
                      word.data() + word.size() <= value.data() + scanned.size(),
                  "first_word reaches outside the value (or past a NUL)", value);
    fuzz::require(word.size() <= width, "first_word longer than its width", value);
    const size_t start = static_cast<size_t>(word.data() - value.data());
    for (size_t i = 0; i < start; ++i)
        fuzz::require(is_space(value[i]), "first_word skipped more than white space", value);
    for (char c : word) fuzz::require(!is_space(c), "first_word holds white space", value);
    const size_t end = start + word.size();
    if (word.size() < width && end < scanned.size())
        fuzz::require(is_space(scanned[end]), "first_word stopped inside a word", value);
}

/// The numbers of a "%d" conversion fit an int: scanf's result is defined.
bool numbers_fit_int(const std::string& text) {
    long long run = 0;
    bool in_run = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            run = in_run ? run * 10 + (c - '0') : (c - '0');
            in_run = true;
            if (run > INT_MAX) return false;
        } else {
            in_run = false;
        }
    }
    return true;
}

void check_read_address(const std::string& value) {
    text<32> out;
    out.assign("garbage");
    const bool ok = read_address(out, value.data(), value.size());
    if (!ok) fuzz::require(out.empty(), "an unreadable address left text in its field", value);

    const std::string scanned = c_text(value);
    if (!numbers_fit_int(scanned)) return;
    int a = -1, b = -1, c = -1, d = -1;
    const int n = std::sscanf(scanned.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d);
    const bool in_range = n == 4 && a >= 0 && a <= 255 && b >= 0 && b <= 255 && c >= 0 &&
                          c <= 255 && d >= 0 && d <= 255;
    fuzz::require(ok == in_range, ok ? "read_address accepted what sscanf does not read"
                                     : "read_address refused an address that sscanf reads",
                  value);
    if (ok) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d.%d.%d.%d", a, b, c, d);
        fuzz::require(out.view() == expected, "read_address re-printed another address", value);
    }
}

void check_scan_unsigned(const std::string& value) {
    unsigned long got = 12345;
    const bool ok = scan_unsigned(value.data(), value.size(), got);
    const std::string scanned = c_text(value);
    // "%u" takes what strtoul takes in base 10, as far as a conversion goes:
    // scanf allows no white space between the sign and the digits, and
    // neither does strtoul.
    char* end = nullptr;
    errno = 0;
    const unsigned long expected = std::strtoul(scanned.c_str(), &end, 10);
    const bool read = end != scanned.c_str();
    fuzz::require(ok == read, ok ? "scan_unsigned read a number that strtoul does not"
                                 : "scan_unsigned missed a number that strtoul reads",
                  value);
    if (ok) fuzz::require(got == expected, "scan_unsigned and strtoul disagree", value);
}

void check_expand(const std::string& origin, const std::string& source) {
    text<64> origin_field;  // the zone name as the records hold it
    origin_field.assign(origin);
    text<64> target;
    if (source.empty()) return;  // callers never pass an empty value
    const int r = complete_name(target, source.data(), source.size(), origin_field.view()) ? 1 : 0;

    // The rule: a source over 64 characters fails; one ending in '.' is
    // absolute and loses the dot; otherwise the zone name is appended (after
    // a '.' unless it starts with one), and a result over 64 characters or an
    // empty zone name fails.
    const std::string zone_name(origin_field.view());
    int expected_r = 0;
    std::string expected;
    if (source.size() > 64) {
        expected_r = 0;
    } else if (source.back() == '.') {
        expected_r = 1;
        expected = source.substr(0, source.size() - 1);
    } else if (!zone_name.empty()) {
        expected = source + (zone_name[0] == '.' ? "" : ".") + zone_name;
        expected_r = expected.size() <= 64 ? 1 : 0;
    }
    fuzz::require(r == expected_r, "complete_name succeeded or failed against the rule",
                  source);
    if (r == 1)
        fuzz::require(target.view() == expected, "complete_name formed another name", source);
    fuzz::require(target.size() <= 64, "complete_name overfilled its target", source);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::open_report_channel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::input in(data, size);
    const size_t width = in.byte() % 70;
    const std::string origin = in.text();
    const std::string value = in.rest();

    check_first_word(value, width);
    check_read_address(value);
    check_scan_unsigned(value);
    check_expand(origin, value);
    return 0;
}
