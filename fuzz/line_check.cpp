/*
 * Checks lines of tinydns data and of zone files against the form each must have, and stops at the
 * first breach through require. split_lines cuts an output into lines; check_tinydns_line and
 * check_zone_line each take one line apart into fields. The tinydns side finds separator counts
 * and field positions in the layouts table, while the zone side walks names and texts byte by byte
 * and passes back a reason on failure. The decoders undo the escapes of each format, and the
 * length checks rely on them to count real bytes. Views handed back point into the caller's text,
 * which must outlive them.
 */
#include "line_check.h"

#include "text/ipv6.h"

#include <cstring>

#include "fuzz_support.h"

namespace fuzz {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Takes an unsigned char because a byte from 0x80 up would be negative in a signed char and fall
// below 0x20. Such bytes do not count as control bytes here.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

/// Empty, or four numbers of 0 to 255 of one to three digits joined by dots.
bool dotted_quad(std::string_view s) {
    if (s.empty()) return false;
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s[pos] != '.') return false;
            ++pos;
        }
        size_t digits = 0;
        int value = 0;
        // Reads up to four digits, one more than allowed, so that 1234 is refused by the digits >
        // 3 test. The cap also keeps value at 9999 or less, so a long run of digits cannot
        // overflow it.
        while (pos < s.size() && is_digit(s[pos]) && digits < 4) {
            value = value * 10 + (s[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
    }
    return pos == s.size();
}

/// Where a tinydns kind keeps its domain names, its text and its address
/// field (field indexes after the kind character; -1 none).
struct kind_layout {
    char kind;
    // The ':' count after the kind character; a line has one field more than this, so the indexes
    // below must not exceed it.
    int separators;
    int names[3];
    int text;
    int address;
};

const kind_layout layouts[] = {
    {'&', 5, {0, 2, -1}, -1, 1},   // &fqdn:ip:x:ttl:timestamp:lo
    {'@', 6, {0, 2, -1}, -1, 1},   // @fqdn:ip:x:dist:ttl:timestamp:lo
    {'=', 4, {0, -1, -1}, -1, 1},  // =fqdn:ip:ttl:timestamp:lo
    {'+', 4, {0, -1, -1}, -1, 1},  // +fqdn:ip:ttl:timestamp:lo
    {'^', 4, {0, 1, -1}, -1, -1},  // ^fqdn:p:ttl:timestamp:lo
    {'C', 4, {0, 1, -1}, -1, -1},  // Cfqdn:p:ttl:timestamp:lo
    {'\'', 4, {0, -1, -1}, 1, -1}, // 'fqdn:s:ttl:timestamp:lo
    {'Z', 10, {0, 1, 2}, -1, -1},  // Zfqdn:mname:rname:ser:ref:ret:exp:min:ttl:timestamp:lo
    {'%', 1, {-1, -1, -1}, -1, -1},  // %lo:ipprefix
    {':', 5, {0, -1, -1}, 2, -1},  // :fqdn:n:rdata:ttl:timestamp:lo
};

/// tinydns-data refuses the whole data file ("protocol error") for a name
/// with a label of more than 63 bytes, counted after its escapes are
/// decoded. Empty labels it drops.
bool tinydns_labels_ok(std::string_view field) {
    const std::string name = tinydns_decode(field);
    // Counts bytes since the last dot. An escape such as \101 adds one byte, not four, because the
    // field is decoded first; a label of 63 bytes passes and the 64th fails.
    size_t label = 0;
    for (char c : name) {
        if (c == '.') {
            label = 0;
        } else if (++label > 63) {
            return false;
        }
    }
    return true;
}

const kind_layout* layout_of(char kind) {
    for (const kind_layout& k : layouts)
        if (k.kind == kind) return &k;
    return nullptr;
}

/// Walks one zone-file name token that must end in '.'; returns false with
/// `why` set when it is not one loadable name.
bool zone_name_ok(std::string_view name, const char** why) {
    if (name.empty() || name.back() != '.') {
        *why = "a zone-file name without its final dot";
        return false;
    }
    if (name == ".") return true;  // the root
    size_t label = 0;
    bool after_dot = false;  // the last byte walked was an unescaped '.'
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\\') {
            if (i + 1 >= name.size()) {
                *why = "a backslash at the end of a zone-file name";
                return false;
            }
            if (is_digit(name[i + 1])) {
                if (i + 3 >= name.size() || !is_digit(name[i + 2]) || !is_digit(name[i + 3])) {
                    *why = "a \\DDD escape without three digits";
                    return false;
                }
                const int value = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 +
                                  (name[i + 3] - '0');
                if (value > 255) {
                    *why = "a \\DDD escape above 255";
                    return false;
                }
                // Skips the digits only up to the last one, since the loop's own ++i makes the
                // final step.
                i += 3;
            } else {
                if (is_control(static_cast<unsigned char>(name[i + 1])) || name[i + 1] == ' ') {
                    *why = "a backslash before a control byte or blank";
                    return false;
                }
                i += 1;
            }
            // An escape is one byte of the label, however it is spelled. An escaped dot therefore
            // joins the label instead of ending it: in a\.b. the first label has 3 bytes.
            ++label;
            after_dot = false;
            continue;
        }
        if (c == '.') {
            if (label == 0) {
                *why = "an empty label in a zone-file name";
                return false;
            }
            if (label > 63) {
                *why = "a label over 63 bytes in a zone-file name";
                return false;
            }
            label = 0;
            after_dot = true;
            continue;
        }
        after_dot = false;
        if (is_control(c) || c == ' ' || c == ';' || c == '(' || c == ')' || c == '"') {
            *why = "an unescaped white space, control byte, ';', '(', ')' or '\"' in a zone-file "
                   "name";
            return false;
        }
        ++label;
    }
    // The check at the top sees only that the last byte is a dot. For a\. that dot was consumed as
    // part of an escape, so after_dot is still false here and the name is refused.
    if (!after_dot) {
        *why = "a zone-file name whose final dot is escaped (a relative name)";
        return false;
    }
    return true;
}

/// One quoted string and nothing after it.
// One quoted string at the start of `s`; its length in `end`.
bool zone_string_ok(std::string_view s, size_t& end, const char** why);

// One or more quoted strings, one blank between them, each of at most 127
// bytes once decoded: the strings tinydns-data cuts a text into.
bool zone_text_ok(std::string_view s, const char** why) {
    // Each round takes one string off the front. For "a" "b" the first round gets end = 3, finds
    // the blank there and drops 4 bytes; the second ends exactly at the end of the text.
    for (;;) {
        size_t end = 0;
        if (!zone_string_ok(s, end, why)) return false;
        // Decoding comes after zone_string_ok, so the slice is known to be one well-formed string.
        // The limit applies to decoded bytes: \065 counts as one.
        if (zone_text_decode(s.substr(0, end)).size() > 127) {
            *why = "a TXT string of more than 127 bytes";
            return false;
        }
        if (end == s.size()) return true;
        // A blank must be followed by something, so a trailing blank is refused here too.
        if (s[end] != ' ' || end + 1 >= s.size()) {
            *why = "TXT data that is not quoted strings one blank apart";
            return false;
        }
        s.remove_prefix(end + 1);
    }
}

bool zone_string_ok(std::string_view s, size_t& end, const char** why) {
    if (s.size() < 2 || s.front() != '"') {
        *why = "TXT data that is not a quoted string";
        return false;
    }
    size_t i = 1;
    // Only an unescaped quote ends the walk, because the escape branches step over the byte after
    // a backslash. The bounds tests before each step keep i from passing the end of s.
    while (i < s.size() && s[i] != '"') {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (is_control(c)) {
            *why = "a raw control byte in a TXT string";
            return false;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) {
                *why = "a backslash at the end of a TXT string";
                return false;
            }
            if (is_digit(s[i + 1])) {
                if (i + 3 >= s.size() || !is_digit(s[i + 2]) || !is_digit(s[i + 3]) ||
                    (s[i + 1] - '0') * 100 + (s[i + 2] - '0') * 10 + (s[i + 3] - '0') > 255) {
                    *why = "a bad \\DDD escape in a TXT string";
                    return false;
                }
                i += 4;
                continue;
            }
            if (is_control(static_cast<unsigned char>(s[i + 1]))) {
                *why = "a backslash before a control byte in a TXT string";
                return false;
            }
            i += 2;
            continue;
        }
        ++i;
    }
    if (i >= s.size()) {
        *why = "a TXT string without its closing quote";
        return false;
    }
    // One past the closing quote, so the empty string "" gives 2. It is set only on success; on
    // failure the caller's value stays as it was.
    end = i + 1;
    return true;
}

}  // namespace

// Returns the ':' count a line of this kind must have, -2 for a '#' comment line, whose count is
// free, and -1 for a kind that is not in the table.
int tinydns_separators(char kind) {
    if (kind == '#') return -2;
    const kind_layout* k = layout_of(kind);
    return k ? k->separators : -1;
}

// Lines come back without their newline, and an empty output gives an empty list. Otherwise the
// last byte must be a newline: "a\nb\n" gives a and b, while "a\nb" fails with the caller's
// message.
std::vector<std::string_view> split_lines(std::string_view out, const char* what) {
    std::vector<std::string_view> lines;
    if (out.empty()) return lines;
    require(out.back() == '\n', what, out);
    size_t start = 0;
    while (start < out.size()) {
        // Always finds a newline, because the text was required to end in one and start is still
        // inside it.
        const size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        require(end > start, "an empty output line (a newline the format did not ask for)", out);
        start = end + 1;
    }
    return lines;
}

// Returns the fields after the kind character, still escaped. The kind must occur in kinds, which
// is a plain set of characters.
std::vector<std::string_view> check_tinydns_line(std::string_view line, std::string_view kinds) {
    require(!line.empty(), "an empty tinydns line");
    const char kind = line[0];
    require(kinds.find(kind) != std::string_view::npos,
            "a tinydns line of a kind this record does not write", line);
    std::vector<std::string_view> fields;
    // Comment lines have no layout, so they return no fields and skip the checks below.
    if (kind == '#') return fields;
    const kind_layout* k = layout_of(kind);
    require(k != nullptr, "a tinydns line of an unknown kind", line);

    std::string_view rest = line.substr(1);
    size_t start = 0;
    while (true) {
        const size_t colon = rest.find(':', start);
        fields.push_back(rest.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // Must come before the lookups below: the table's field indexes are within fields only once
    // the count matches.
    require(static_cast<int>(fields.size()) - 1 == k->separators,
            "a tinydns line with the wrong number of ':' separators", line);
    for (int n : k->names) {
        if (n < 0) continue;
        // Looks at the raw bytes before decoding, so a control byte written as an octal escape is
        // accepted.
        for (unsigned char c : fields[n])
            require(!is_control(c), "a raw control byte in a tinydns name field", line);
        require(tinydns_labels_ok(fields[n]),
                "a tinydns name with a label over 63 bytes (tinydns-data refuses the file)", line);
    }
    if (k->text >= 0)
        for (unsigned char c : fields[k->text])
            require(!is_control(c), "a raw control byte in a tinydns text field", line);
    if (k->address >= 0)
        require(fields[k->address].empty() || dotted_quad(fields[k->address]),
                "a tinydns address field that is neither empty nor an address", line);
    for (const std::string_view& f : fields)
        for (unsigned char c : f)
            require(c != '\r' && c != '\0', "a carriage return or NUL in a tinydns line", line);
    return fields;
}

// Takes a line of the form owner, optional TTL, class and type, data, separated by tabs, and
// returns the type. The owner and data views are written only when their pointers are not null,
// and after every check has passed.
std::string check_zone_line(std::string_view line, std::string_view types, std::string_view* owner_out,
                            std::string_view* data_out, bool any_data) {
    require(!line.empty() && line[0] != '$', "a zone-file line that is a directive", line);
    size_t tab1 = line.find('\t');
    require(tab1 != std::string_view::npos, "a zone-file line without a tab", line);
    size_t tab2 = line.find('\t', tab1 + 1);
    require(tab2 != std::string_view::npos, "a zone-file line with one tab", line);
    const std::string_view owner = line.substr(0, tab1);
    // The optional TTL field: decimal seconds of at most 2147483647, with
    // leading zeros if the directory gave them (named and tinydns-data both
    // read those as the number).
    if (line.substr(tab1 + 1, 3) != "IN ") {
        std::string_view ttl = line.substr(tab1 + 1, tab2 - tab1 - 1);
        require(!ttl.empty(), "a zone-file TTL field that is no TTL", line);
        while (ttl.size() > 1 && ttl[0] == '0') ttl.remove_prefix(1);
        unsigned long long seconds = 0;
        // With leading zeros gone, ten digits are enough for 2147483647. The length is limited
        // before the sum is built, so seconds cannot overflow.
        require(ttl.size() <= 10, "a zone-file TTL field that is no TTL", line);
        for (char c : ttl) {
            require(is_digit(c), "a zone-file TTL field that is not decimal", line);
            seconds = seconds * 10 + static_cast<unsigned>(c - '0');
        }
        require(seconds <= 2147483647ULL, "a zone-file TTL above 2147483647", line);
        // Moves both marks one field on, so that the code below finds the class and type between
        // them whether or not there was a TTL.
        tab1 = tab2;
        tab2 = line.find('\t', tab1 + 1);
        require(tab2 != std::string_view::npos, "a zone-file line with a TTL and no data", line);
    }
    require(line.find('\t', tab2 + 1) == std::string_view::npos,
            "a zone-file line with more tabs than its fields", line);
    const std::string_view class_type = line.substr(tab1 + 1, tab2 - tab1 - 1);
    const std::string_view data = line.substr(tab2 + 1);

    require(class_type.substr(0, 3) == "IN ", "a zone-file line whose class is not IN", line);
    const std::string type(class_type.substr(3));
    bool allowed = false;
    // Compares whole words of the blank-separated list, so A does not match AAAA. After the last
    // word pos becomes size + 1, which ends the loop.
    for (size_t pos = 0; pos <= types.size();) {
        size_t end = types.find(' ', pos);
        if (end == std::string_view::npos) end = types.size();
        if (types.substr(pos, end - pos) == type) allowed = true;
        pos = end + 1;
    }
    require(allowed, "a zone-file line of a type this record does not write", line);

    const char* why = nullptr;
    require(zone_name_ok(owner, &why), why, line);
    // With any_data set, only the presence of data is checked; the form that belongs to the type
    // is checked in the other branches.
    if (any_data) {
        // An APL set may list no prefix at all (RFC 3123); named reads and
        // prints it with empty data. Every other type has data.
        require(!data.empty() || type == "APL", "a zone-file line without data", line);
    } else if (type == "A") {
        require(dotted_quad(data), "zone-file A data that is not an address", line);
    } else if (type == "AAAA") {
        ipv6_address a;
        // Parsing alone would also accept longer spellings of the same address. Printing it again
        // and comparing admits just the one form that format_ipv6 writes.
        require(parse_ipv6(data, a) && format_ipv6(a) == data,
                "zone-file AAAA data that is not an address in its RFC 5952 form", line);
    } else if (type == "MX") {
        const size_t blank = data.find(' ');
        require(blank != std::string_view::npos && blank > 0,
                "zone-file MX data without a preference", line);
        long pref = 0;
        for (size_t i = 0; i < blank; ++i) {
            require(is_digit(data[i]), "a zone-file MX preference that is not decimal", line);
            // Stops adding once the value is over the limit, so a long run of digits cannot
            // overflow pref while each byte is still checked. 00010 reads as 10.
            if (pref <= 65535) pref = pref * 10 + (data[i] - '0');  // leading zeros are fine
        }
        require(pref <= 65535, "a zone-file MX preference above 65535", line);
        require(zone_name_ok(data.substr(blank + 1), &why), why, line);
    } else if (type == "TXT") {
        require(zone_text_ok(data, &why), why, line);
    } else {
        require(zone_name_ok(data, &why), why ? why : "zone-file data that is not a name", line);
    }
    if (owner_out) *owner_out = owner;
    if (data_out) *data_out = data;
    return type;
}

// Undoes octal escapes: \101 is 64 + 1 = 65, the letter A, and in \1012 the 2 stays a character of
// its own. A backslash that ends the field is kept as it is.
std::string tinydns_decode(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 >= field.size()) {
            out += field[i];
            continue;
        }
        // As tinydns-data reads it: up to three octal digits, else the
        // character itself.
        ++i;
        if (field[i] >= '0' && field[i] <= '7') {
            int value = 0, digits = 0;
            while (i < field.size() && digits < 3 && field[i] >= '0' && field[i] <= '7') {
                value = value * 8 + (field[i] - '0');
                ++i;
                ++digits;
            }
            // The digit loop stops one past the escape; stepping back leaves that byte for the for
            // loop's ++i to reach.
            --i;
            out += static_cast<char>(value & 0xff);
        } else {
            out += field[i];
        }
    }
    return out;
}

namespace {

// The zone-file counterpart of tinydns_decode, with decimal escapes of exactly three digits: \065
// is A here, while the same text in octal would be 53, the digit 5.
std::string zone_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        // With fewer than three digits the backslash is simply dropped, so \06 gives the two
        // characters 0 and 6. Range is not checked here; zone_name_ok and zone_string_ok refuse
        // values above 255.
        if (i + 3 < s.size() && is_digit(s[i + 1]) && is_digit(s[i + 2]) && is_digit(s[i + 3])) {
            out += static_cast<char>((s[i + 1] - '0') * 100 + (s[i + 2] - '0') * 10 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i + 1];
            i += 1;
        }
    }
    return out;
}

}  // namespace

// Expects a name that zone_name_ok accepts, where the final dot is unescaped and can be cut off
// before decoding. The root name gives an empty string.
std::string zone_name_decode(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return zone_decode(name);
}

std::string zone_text_decode(std::string_view quoted) {
    // Quoted strings one blank apart (as zone_text_ok checks): their bytes
    // in a row.
    std::string out;
    for (;;) {
        size_t end = 0;
        const char* why = nullptr;
        // Text that is not a quoted string is decoded as it stands and ends the result, so this
        // function never reports an error.
        if (!zone_string_ok(quoted, end, &why)) return out + zone_decode(quoted);
        out += zone_decode(quoted.substr(1, end - 2));
        // Ends after the last string. Otherwise the single byte after the closing quote is dropped
        // without being looked at, so "a" "b" gives ab.
        if (end + 1 >= quoted.size()) return out;
        quoted.remove_prefix(end + 1);
    }
}

}  // namespace fuzz
