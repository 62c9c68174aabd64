// Fuzz target: the value readers of the record model: first_word,
// read_ipv4, read_ttl, read_soa_number, scan_unsigned and complete_name.
//
// Input: a width byte for first_word, a length-prefixed zone name for
// complete_name, then the value that all of them read.
//
// scan_unsigned promises to read as scanf's "%u" does, so it is compared
// with the C library on the same text; read_ipv4 and read_ttl with plain
// restatements of the forms both DNS servers read alike.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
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

void check_read_ipv4(const std::string& value) {
    std::string out = "garbage";
    const bool ok = read_ipv4(value, out);
    if (!ok) fuzz::require(out == "garbage", "an unusable address changed its output", value);
    // Blanks, four runs of 1 to 3 digits of at most 255 with dots, blanks.
    size_t i = 0;
    auto blank = [&](size_t k) { return k < value.size() && (value[k] == ' ' || value[k] == '\t'); };
    while (blank(i)) ++i;
    std::string expected;
    bool usable = true;
    for (int part = 0; part < 4 && usable; ++part) {
        if (part > 0) {
            usable = i < value.size() && value[i] == '.';
            ++i;
        }
        size_t start = i;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
        usable = usable && i > start && i - start <= 3 && std::stoi(value.substr(start, i - start)) <= 255;
        if (usable) expected += (part ? "." : "") + std::to_string(std::stoi(value.substr(start, i - start)));
    }
    while (blank(i)) ++i;
    usable = usable && i == value.size();
    fuzz::require(ok == usable, ok ? "read_ipv4 accepted what is no address" : "read_ipv4 refused an address",
                  value);
    if (ok) fuzz::require(out == expected, "read_ipv4 re-printed another address", value);
}

void check_numbers(const std::string& value) {
    uint32_t n = 0;
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    // Past 20 digits the value is over every limit whatever its leading zeros.
    const std::string trimmed = digits ? value.substr(std::min(value.find_first_not_of('0'), value.size())) : "";
    const bool fits32 = digits && (trimmed.size() < 10 || (trimmed.size() == 10 && trimmed <= "4294967295"));
    fuzz::require(read_soa_number(value, n) == fits32, "read_soa_number against the decimal rule", value);
    if (fits32) fuzz::require(n == std::strtoull(value.c_str(), nullptr, 10), "read_soa_number misread", value);
    uint32_t seconds = 0;
    if (read_ttl(value, seconds)) {
        fuzz::require(seconds <= max_ttl, "read_ttl beyond the largest TTL", value);
        if (digits) fuzz::require(seconds == std::strtoull(value.c_str(), nullptr, 10), "read_ttl misread", value);
    } else if (digits) {
        fuzz::require(!(trimmed.size() < 10 || (trimmed.size() == 10 && trimmed <= "2147483647")),
                      "read_ttl refused a number of seconds", value);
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
    std::string target = "untouched";
    if (source.empty()) return;  // callers never pass an empty value
    const int r = complete_name(target, source, origin) ? 1 : 0;

    // The rule: a source over 254 characters fails (it cannot make a name
    // of 253); one ending in '.' is absolute and loses the dot; otherwise
    // the zone name is appended (after a '.' unless it starts with one), and
    // an empty zone name fails. The result's length is not checked here.
    int expected_r = 0;
    std::string expected;
    if (source.size() > max_name_length + 1) {
        expected_r = 0;
    } else if (source.back() == '.') {
        expected_r = 1;
        expected = source.substr(0, source.size() - 1);
    } else if (!origin.empty()) {
        expected = source + (origin[0] == '.' ? "" : ".") + origin;
        expected_r = 1;
    }
    fuzz::require(r == expected_r, "complete_name succeeded or failed against the rule", source);
    if (r == 1) fuzz::require(target == expected, "complete_name formed another name", source);
    if (r == 1 && dns_name_usable(target))
        fuzz::require(target.size() <= max_name_length, "dns_name_usable took a name over 253", source);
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
    check_read_ipv4(value);
    check_numbers(value);
    check_scan_unsigned(value);
    check_expand(origin, value);
    return 0;
}
