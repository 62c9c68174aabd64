// Fuzz target: the server list parser (parse_hosts).
//
// Input: up to two lists separated by a NUL byte, parsed one after the other
// (as two URI or HOST lines of a client file would be), each cut at the 512
// characters that the file step hands on.
#include <cstdint>
#include <cstring>
#include <string>

#include "config/hosts.h"
#include "config/options.h"
#include "fuzz_support.h"

namespace {

constexpr size_t max_list_length = 512;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// The words of a list, as far as the server list can hold them.
size_t count_words(const std::string& list) {
    size_t words = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (!is_space(list[i]) && (i == 0 || is_space(list[i - 1]))) ++words;
    return words;
}

bool in_list_set(const std::string& list) {
    for (unsigned char c : list)
        if (!in_uri_set(c)) return false;
    return true;
}

void check_entries(const settings& o, const std::string& list) {
    fuzz::check_server_list(o);
    for (int i = 0; i < max_servers; ++i) {
        for (const char* p = o.hostname[i]; *p != '\0'; ++p)
            fuzz::require(!is_space(*p), "a host entry holds white space", o.hostname[i]);
        for (const char* p = o.urildap[i]; *p != '\0'; ++p)
            fuzz::require(!is_space(*p), "a URI entry holds white space", o.urildap[i]);
    }
    // The parser never finds more servers than the list has words. (It may
    // find fewer: the rest after a word ends at the first character outside
    // the word's set, and over-long words are not taken.)
    if (!list.empty() && !is_space(list[0]) && in_list_set(list))
        fuzz::require(static_cast<size_t>(o.usedhosts) <= count_words(list),
                      "more server list entries than words", list);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::open_report_channel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    std::string first = input.substr(0, nul);
    std::string second = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    if (first.size() > max_list_length) first.resize(max_list_length);
    if (second.size() > max_list_length) second.resize(max_list_length);

    settings options = default_settings();
    parse_hosts(options, first.c_str());
    check_entries(options, first);
    if (nul != std::string::npos) {
        parse_hosts(options, second.c_str());  // a NUL inside ends the text
        check_entries(options, second.substr(0, second.find('\0')));
    }
    return 0;
}
