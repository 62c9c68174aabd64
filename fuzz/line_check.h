// Checks that written output keeps the line structure that tinydns-data and
// named read. Each check ends the run through fuzz::fail when a line breaks
// its format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

/// Number of ':' separators of a tinydns line kind, or -1 for a kind the
/// program never writes. A comment ('#') has no fixed number: -2.
int tinydns_separators(char kind);

/// The lines of an output: it must be empty or end in a newline. No line is
/// empty.
std::vector<std::string_view> split_lines(std::string_view out, const char* what);

/// One tinydns line (without its newline): a kind the program writes, as
/// the caller allows (`kinds`), exactly that kind's separators, no control
/// byte in a name or text field, and an address field that is empty or a
/// dotted quad. Returns the fields (the first without its kind character).
std::vector<std::string_view> check_tinydns_line(std::string_view line, std::string_view kinds);

/// One zone-file record line (without its newline): owner, tab, an
/// optional TTL (decimal, at most 2147483647) and tab, "IN TYPE", tab,
/// data, with TYPE among `types` (blank-separated). The owner and the
/// names in the data are single tokens that end in '.', with no unescaped
/// white space, ';', '(', ')' or '"', and labels of 1 to 63 bytes; the line
/// does not begin with '$'; A data is a dotted quad, MX data a preference
/// of 0 to 65535 and a name, TXT data quoted strings one blank apart of at
/// most 127 bytes each. With `any_data` the data is not checked: the
/// caller reads it back (record data given as DNSrdata). Returns the type.
std::string check_zone_line(std::string_view line, std::string_view types,
                            std::string_view* owner = nullptr,
                            std::string_view* data = nullptr, bool any_data = false);

/// The bytes a tinydns name or text field stands for (\ooo decoded).
std::string tinydns_decode(std::string_view field);

/// The bytes a zone-file name stands for (\DDD and \X decoded; the final
/// dot dropped, so the root is empty).
std::string zone_name_decode(std::string_view name);

/// The bytes of zone-file quoted strings (one blank apart), quotes dropped,
/// escapes decoded and the strings joined.
std::string zone_text_decode(std::string_view quoted);

}  // namespace fuzz
