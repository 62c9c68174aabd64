#include "export/verdict.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <string>
#include <unordered_map>

#include "text/escape.h"
#include "text/names.h"
#include "text/scan.h"
#include "text/warnings.h"

namespace {

// A value for a warning: escaped, and cut when long, so that a value of
// megabytes is not written out whole.
std::string shown(std::string_view v) {
    constexpr size_t most = 80;
    if (v.empty()) return "\"\"";
    if (v.size() <= most) return message_text(v);
    return message_text(v.substr(0, most)) + "... (" + std::to_string(v.size()) + " bytes)";
}

// "Warning - WHAT in DN, THEN".
std::string note_line(std::string_view what, std::string_view dn, std::string_view then) {
    std::string line = "Warning - ";
    line.append(what.data(), what.size());
    line += " in " + message_text(dn) + ", ";
    line.append(then.data(), then.size());
    return line + "\n";
}

std::string warning(std::string_view what, std::string_view dn, std::string_view left_out) {
    return note_line(what, dn, std::string(left_out) + " left out");
}

// Why a DNStimestamp or DNSlocation cannot be written to tinydns, which
// reads 16 lower-case hex digits and 2 characters and would silently take
// a longer value's start (a record for location abc served to ab), or
// empty. A timestamp in upper case is written in lower case.
std::string tinydns_field_problem(std::string_view timestamp, std::string_view location) {
    if (timestamp.size() > 16 ||
        std::any_of(timestamp.begin(), timestamp.end(), [](char c) { return hex_value(c) < 0; }))
        return "DNStimestamp " + shown(timestamp) + " not 16 hex digits or fewer";
    if (location.size() > 2) return "DNSlocation " + shown(location) + " longer than 2 characters";
    return {};
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

enum class name_use { any, host, host_owner, ns_owner };

// Why `name` cannot be written where `use` puts it, or empty.
std::string name_problem(std::string_view name, name_use use) {
    if (!dns_name_usable(name)) {
        if (name.size() > max_name_length)
            return "name " + shown(name) + " over " + std::to_string(max_name_length) + " characters";
        return "name " + shown(name) + " not usable (an empty label or one over 63 characters)";
    }
    // named refuses a zone with a delegation at a wildcard.
    if (use == name_use::ns_owner) return is_wildcard(name) ? "wildcard name " + shown(name) + " as NS owner" : "";
    // named's check-names, which refuses the whole zone.
    if (use != name_use::any && !zonefile_hostname_usable(name, use == name_use::host_owner))
        return "name " + shown(name) + " not a host name";
    return {};
}

// Completes a name value; on failure says why.
bool read_name(std::string& out, std::string_view raw, std::string_view origin, std::string& why) {
    if (complete_name(out, raw, origin)) return true;
    if (raw.empty())
        why = "empty name";
    else if (raw.size() > max_name_length + 1)
        why = "name " + shown(raw) + " over " + std::to_string(max_name_length) + " characters";
    else
        why = "relative name " + shown(raw) + " without a zone name";
    return false;
}

bool ends_with_zone(std::string_view name, std::string_view zone) {
    if (zone.empty()) return true;
    if (name.size() == zone.size()) return lower(name) == lower(zone);
    return name.size() > zone.size() && name[name.size() - zone.size() - 1] == '.' &&
           lower(name.substr(name.size() - zone.size())) == lower(zone);
}

// The record sets (type and owner names) that each set adds records to.
template <typename F>
void rrsets_of(const resourcerecord& rr, F each) {
    each(lower(rr.owner) + " " + type_name(rr));
    if ((rr.type == rr_type::ns || rr.type == rr_type::mx) && !rr.target.empty()) {
        if (!rr.ipaddr.empty() || !rr.cipaddr.empty()) each(lower(rr.target) + " A");
        if (!rr.ip6addr.empty() || rr.has_cip6addr) each(lower(rr.target) + " AAAA");
    }
}

// named gives all records of one name and type the TTL of the first it
// reads, tinydns each its own: where record sets of the zone add records of
// one name and type with different TTLs (or one with a TTL and one without),
// all of them get the lowest TTL given, as RFC 2181 has a resolver read
// such records. A set's TTL holds for all its records, so this runs until
// nothing changes; TTLs only go down. It is a rule of the export, stated in
// the README, not a fault of the directory, so it says nothing.
void same_ttls(std::vector<resourcerecord>& sets) {
    for (bool changed = true; changed;) {
        changed = false;
        std::unordered_map<std::string, std::vector<size_t>> members;
        for (size_t i = 0; i < sets.size(); ++i)
            rrsets_of(sets[i], [&](const std::string& key) { members[key].push_back(i); });
        for (const auto& m : members) {
            const std::vector<size_t>& ids = m.second;
            bool differ = false;
            unsigned long lowest = ULONG_MAX;
            for (size_t i : ids) {
                differ = differ || sets[i].ttl != sets[ids[0]].ttl;
                if (!sets[i].ttl.empty()) lowest = std::min(lowest, std::stoul(sets[i].ttl));
            }
            if (!differ || lowest == ULONG_MAX) continue;
            const std::string ttl = std::to_string(lowest);
            for (size_t i : ids) {
                if (sets[i].ttl == ttl) continue;
                sets[i].ttl = ttl;
                sets[i].ttl_from_zone = false;
                changed = true;
            }
        }
    }
}

}  // namespace

void warning_log::say(std::string_view what, std::string_view dn, std::string_view left_out) {
    put(warning(what, dn, left_out));
}

void warning_log::note(std::string_view what, std::string_view dn, std::string_view then) {
    put(note_line(what, dn, then));
}

void warning_log::put(std::string line) {
    if (!said_.insert(line).second) return;
    if (kept_)
        kept_->push_back(std::move(line));
    else
        std::fputs(line.c_str(), warning_stream());
}

std::string zone_ttl_of(std::string_view word) {
    uint32_t seconds = 0;
    if (word.empty() || !read_ttl(word, seconds)) return {};
    return plain_decimal(word, max_ttl) ? std::string(word) : std::to_string(seconds);
}

bool warns_of_record(std::string_view line) {
    static constexpr std::string_view tail = ", record left out\n";
    return line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail;
}

namespace {

// One record set being judged: the entry's values, the zone name, the set
// being filled and the warnings.
struct judging {
    const rrset_values& v;
    std::string_view origin;
    resourcerecord& rr;
    warning_log& log;

    // Leaves the whole set out, after its warning.
    bool refuse(const std::string& what) {
        log.say(what, v.dn, "record set");
        return false;
    }
    // The set, unless `why` says what is wrong with it.
    bool unless(const std::string& why) { return why.empty() || refuse(why); }
};

// The DNScname of a set whose target is a name (NS, MX, PTR, CNAME).
bool read_target(judging& j) {
    if (!j.v.has_cname) return j.refuse("no DNScname");
    std::string why;
    if (!read_name(j.rr.target, j.v.cname, j.origin, why)) return j.refuse(why);
    j.rr.target_relative = j.v.cname.back() != '.';
    return true;
}

// The addresses of an A or AAAA set (the owner's, of its own family) or of
// an NS or MX set (its target's, either family): each one that does not
// read leaves out its own record, with a warning.
void read_addresses(judging& j) {
    resourcerecord& rr = j.rr;
    const bool server = rr.type == rr_type::ns || rr.type == rr_type::mx;
    const bool root_target = server && rr.target.empty();
    const bool v4 = rr.type != rr_type::aaaa, v6 = rr.type != rr_type::a;
    auto take = [&](std::string_view raw, bool pointer, const char* attribute) {
        if (root_target) {
            j.log.say(std::string(attribute) + " " + shown(raw) + " for the root as target", j.v.dn, "record");
            return;
        }
        std::string address;
        ipv6_address a6;
        if (v4 && read_ipv4(raw, address)) {
            (pointer ? rr.cipaddr : rr.ipaddr.emplace_back()) = address;
            return;
        }
        if (v6 && read_ipv6(raw, a6)) {
            if (pointer) {
                rr.has_cip6addr = true;
                rr.cip6addr = a6;
            } else {
                rr.ip6addr.push_back(a6);
            }
            return;
        }
        std::string family;
        if (!v4 && read_ipv4(raw, address)) family = " (an IPv4 address in an AAAA set)";
        if (!v6 && read_ipv6(raw, a6)) family = " (an IPv6 address in an A set)";
        j.log.say(std::string(attribute) + " " + shown(raw) + " not usable" + family, j.v.dn, "record");
    };
    for (std::string_view raw : j.v.ipaddr) take(raw, false, "address");
    if (j.v.has_cipaddr) take(j.v.cipaddr, true, "DNScipaddr");
}

// NS and MX: a target (a host name, as named's check-names has it), MX's
// preference, the target's addresses; an NS owner is no wildcard, an MX
// owner a host name.
bool judge_server_set(judging& j) {
    resourcerecord& rr = j.rr;
    if (!read_target(j)) return false;
    if (rr.type == rr_type::mx) {
        const std::string& pref = j.v.preference;
        if (!read_preference(pref))
            return j.refuse(pref.empty() ? "no DNSpreference"
                                         : "MX preference " + shown(pref) + " not a number from 0 to 65535");
        rr.preference = pref;
    }
    read_addresses(j);
    std::string why = name_problem(rr.owner, rr.type == rr_type::ns ? name_use::ns_owner : name_use::host_owner);
    if (why.empty()) why = name_problem(rr.target, name_use::host);
    return j.unless(why);
}

// A and AAAA: at least one usable address; the owner a host name.
bool judge_address_set(judging& j) {
    resourcerecord& rr = j.rr;
    read_addresses(j);
    if (rr.ipaddr.empty() && rr.cipaddr.empty() && rr.ip6addr.empty() && !rr.has_cip6addr) {
        if (j.v.ipaddr.empty() && !j.v.has_cipaddr) return j.refuse("no DNSipaddr");
        return false;  // each address has had its warning
    }
    return j.unless(name_problem(rr.owner, name_use::host_owner));
}

// PTR: a target, a host name in a reverse tree; a set with an address is
// named by its first one (in-addr.arpa or ip6.arpa), the others unused.
bool judge_pointer_set(judging& j) {
    resourcerecord& rr = j.rr;
    if (!read_target(j)) return false;
    if (!j.v.ipaddr.empty()) {
        std::string address;
        ipv6_address a6;
        if (read_ipv4(j.v.ipaddr[0], address)) {
            rr.owner = in_addr_arpa_name(address);
            rr.ipaddr.push_back(address);
        } else if (read_ipv6(j.v.ipaddr[0], a6)) {
            rr.owner = ip6_arpa_name(a6);
        } else {
            return j.refuse("address " + shown(j.v.ipaddr[0]) + " not usable");
        }
    }
    std::string why = name_problem(rr.owner, name_use::any);
    if (why.empty()) why = name_problem(rr.target, in_reverse_tree(rr.owner) ? name_use::host : name_use::any);
    return j.unless(why);
}

// CNAME: a target, any usable name.
bool judge_alias_set(judging& j) {
    if (!read_target(j)) return false;
    std::string why = name_problem(j.rr.owner, name_use::any);
    if (why.empty()) why = name_problem(j.rr.target, name_use::any);
    return j.unless(why);
}

// TXT from DNScname: a text up to the bound, completed like a name.
bool judge_text_set(judging& j) {
    const rrset_values& v = j.v;
    resourcerecord& rr = j.rr;
    if (!v.has_cname) return j.refuse("no DNScname");
    if (v.cname_size > max_text_length + 1 || v.cname.size() > max_text_length + 1)
        return j.refuse("text of " + std::to_string(std::max(v.cname_size, v.cname.size())) + " bytes over " +
                        std::to_string(max_text_length));
    if (!complete_name(rr.target, v.cname, j.origin, max_text_length + 1))
        return j.refuse(v.cname.empty() ? "empty text" : "relative text " + shown(v.cname) + " without a zone name");
    if (rr.target.size() > max_text_length)
        return j.refuse("text of " + std::to_string(rr.target.size()) + " bytes over " + std::to_string(max_text_length));
    // The final-dot rule of names, which stored directories rely on, makes
    // a text of its own a different one: said every time.
    if (v.cname.back() != '.')
        j.log.note("TXT text \"" + message_text(v.cname) + "\" without a final dot", v.dn,
                   "completed with the zone name as \"" + message_text(rr.target) +
                       "\" (end the DNScname with a dot to publish it as written, or give the text as DNSrdata)");
    return j.unless(name_problem(rr.owner, name_use::any));
}

// A type whose records DNSrdata gives: each value that is not usable
// leaves out its own record; no DS at the zone's apex.
bool judge_data_set(judging& j) {
    resourcerecord& rr = j.rr;
    for (const std::string& raw : j.v.rdata) {
        parsed_rdata r;
        std::string problem = parse_rdata(rr.data_type, raw, j.origin, r);
        // named's check-names for the names inside (SRV's target, RP's
        // mailbox, ...), which refuses the whole zone.
        for (const std::string& host : r.host_names)
            if (problem.empty()) problem = name_problem(host, name_use::host);
        for (const std::string& mailbox : r.mailbox_names)
            if (problem.empty() && !zonefile_mailbox_usable(mailbox))
                problem = "name " + shown(mailbox) + " not a mailbox name";
        // DNAME is a type of one record per name.
        if (problem.empty() && rr.data_type == 39 && !rr.rdata.empty()) problem = "a second DNAME at one name";
        if (!problem.empty()) {
            j.log.say("DNSrdata " + shown(raw) + ": " + problem, j.v.dn, "record");
            continue;
        }
        rr.rdata.push_back(std::move(r));
    }
    if (rr.rdata.empty()) {
        if (j.v.rdata.empty()) return j.refuse("no DNSrdata");
        return false;  // each value has had its warning
    }
    std::string why = name_problem(rr.owner, name_use::any);
    // The DS of a zone lies in its parent.
    if (why.empty() && rr.data_type == 43 && lower(rr.owner) == lower(j.origin))
        why = "DS at the apex of zone " + shown(j.origin) + " (its parent zone holds it)";
    return j.unless(why);
}

// The kinds of record set, each with its judge; the last is every type
// whose records DNSrdata gives.
const struct set_kind {
    const char* word;
    rr_type type;
    bool (*judge)(judging&);
} set_kinds[] = {
    {"NS", rr_type::ns, judge_server_set},       {"MX", rr_type::mx, judge_server_set},
    {"A", rr_type::a, judge_address_set},        {"AAAA", rr_type::aaaa, judge_address_set},
    {"PTR", rr_type::ptr, judge_pointer_set},    {"CNAME", rr_type::cname, judge_alias_set},
    {"TXT", rr_type::txt, judge_text_set},       {nullptr, rr_type::data, judge_data_set},
};

// The kind of the set `v` gives, its type in `rr`; null, after a warning,
// for a type not written.
const set_kind* kind_of(judging& j) {
    const rrset_values& v = j.v;
    j.rr.data_type = 0;
    const set_kind* kind = nullptr;
    for (const set_kind& k : set_kinds)
        if (k.word && same_word(v.type, k.word)) kind = &k;
    // A TXT set may give its strings as DNSrdata, in presentation form.
    if (kind && kind->type == rr_type::txt && !v.rdata.empty()) {
        j.rr.data_type = 16;
        kind = &set_kinds[std::size(set_kinds) - 1];
        if (v.has_cname) j.log.say("DNScname on a TXT set with DNSrdata", v.dn, "DNScname");
    }
    if (!kind && (j.rr.data_type = rdata_type_number(v.type)) != 0) kind = &set_kinds[std::size(set_kinds) - 1];
    if (kind) {
        j.rr.type = kind->type;
        return kind;
    }
    const unsigned number = type_number_of(v.type);
    if (number == 1 || number == 2 || number == 5 || number == 12 || number == 15 || number == 28)
        j.refuse("type " + shown(v.type) + " not written by number (give it by name, with its own attributes)");
    else if (known_type_number(number))
        j.refuse("type " + shown(v.type) + " not written by number (named knows it; zonarium does not write it, see the README)");
    else
        j.refuse("type " + shown(v.type) +
                 " not written (NS, MX, A, AAAA, PTR, CNAME, TXT, the types of DNSrdata and TYPE<n> are)");
    return nullptr;
}

}  // namespace

bool judge_rrset(const rrset_values& v, std::string_view origin, resourcerecord& rr, warning_log& log) {
    judging j{v, origin, rr, log};
    rr.dn = v.dn;
    if (v.type.empty()) return j.refuse("no DNStype");
    if (!same_word(v.class_, "IN")) return j.refuse("class " + shown(v.class_) + " not written (only IN is)");
    const set_kind* kind = kind_of(j);
    if (!kind) return false;
    if (rr.type != rr_type::data && !v.rdata.empty()) log.say("DNSrdata on a set of type " + type_name(rr), v.dn, "DNSrdata");

    // A PTR set with an address is named by it instead (its judge).
    std::string why;
    if (!v.has_domainname || (rr.type == rr_type::ptr && !v.ipaddr.empty()))
        rr.owner.assign(origin.data(), origin.size());
    else if (!read_name(rr.owner, v.domainname, origin, why))
        return j.refuse(why);

    // The TTL both servers give: seconds, a unit form converted; digits are
    // kept as written, as both read them alike.
    rr.ttl.clear();
    if (!v.ttl.empty()) {
        uint32_t seconds = 0;
        if (!read_ttl(v.ttl, seconds))
            return j.refuse("DNSttl " + shown(v.ttl) + " not a TTL (seconds up to 2147483647, or a form like 1h30m)");
        rr.ttl = plain_decimal(v.ttl, max_ttl) ? v.ttl : std::to_string(seconds);
    }
    rr.ttl_from_zone = false;
    if (std::string problem = tinydns_field_problem(v.timestamp, v.location); !problem.empty()) return j.refuse(problem);
    rr.timestamp = lower(v.timestamp);
    rr.location = v.location;

    // What the judges fill, empty for a set that gives none of it.
    rr.target.clear();
    rr.target_relative = false;
    rr.preference.clear();
    rr.ipaddr.clear();
    rr.cipaddr.clear();
    rr.ip6addr.clear();
    rr.has_cip6addr = false;
    rr.rdata.clear();
    return kind->judge(j);
}

bool resolve_conflicts(std::vector<resourcerecord>& sets, std::string_view zone_name, std::string_view zone_ttl,
                       std::string_view zone_dn, warning_log& log) {
    const std::string apex = lower(zone_name);
    // The first DN that gives a name data other than a CNAME, and the names
    // that get an address, in lower case.
    std::unordered_map<std::string, std::string> other, addressed;
    other.emplace(lower(zone_name), std::string(zone_dn));
    // The in-zone targets of the apex NS sets: named refuses a zone where
    // one lies at or below a DNAME.
    std::vector<std::string> apex_servers;
    for (const resourcerecord& rr : sets) {
        if (rr.type == rr_type::ns && lower(rr.owner) == lower(zone_name) && ends_with_zone(rr.target, zone_name))
            apex_servers.push_back(rr.target);
        // named would let a CNAME share its name with a KEY, but tinydns
        // would then answer a KEY question with the CNAME too: a KEY is
        // other data here.
        if (rr.type == rr_type::cname) continue;
        const bool glue = (rr.type == rr_type::ns || rr.type == rr_type::mx) && !rr.target.empty() &&
                          (!rr.ipaddr.empty() || !rr.cipaddr.empty() || !rr.ip6addr.empty() || rr.has_cip6addr);
        other.emplace(lower(rr.owner), rr.dn);
        if (rr.type == rr_type::a || rr.type == rr_type::aaaa) addressed.emplace(lower(rr.owner), rr.dn);
        if (glue) {
            other.emplace(lower(rr.target), rr.dn);
            addressed.emplace(lower(rr.target), rr.dn);
        }
    }
    std::unordered_map<std::string, std::string> aliases, dnames;
    std::vector<resourcerecord> kept;
    kept.reserve(sets.size());
    bool apex_ns_given = false, apex_ns_kept = false;
    for (resourcerecord& rr : sets) {
        std::string why;
        const bool at_apex = rr.type == rr_type::ns && lower(rr.owner) == apex;
        apex_ns_given = apex_ns_given || at_apex;
        if (rr.type == rr_type::cname) {
            std::string key = lower(rr.owner);
            if (auto o = other.find(key); o != other.end())
                why = "CNAME " + shown(rr.owner) + " at a name with other data (" + message_text(o->second) + ")";
            else if (auto a = aliases.find(key); a != aliases.end())
                why = "CNAME " + shown(rr.owner) + " at a name with a CNAME already (" + message_text(a->second) + ")";
            else
                aliases.emplace(key, rr.dn);
        } else if (rr.type == rr_type::data && rr.data_type == 39) {
            std::string key = lower(rr.owner);
            if (auto d = dnames.find(key); d != dnames.end())
                why = "DNAME " + shown(rr.owner) + " at a name with a DNAME already (" + message_text(d->second) + ")";
            for (const std::string& server : apex_servers)
                if (why.empty() && ends_with_zone(server, rr.owner))
                    why = "DNAME " + shown(rr.owner) + " at or above the name server " + shown(server) +
                          " of the zone's apex";
            if (why.empty()) dnames.emplace(key, rr.dn);
        } else if (rr.type == rr_type::ns && !rr.target.empty() && ends_with_zone(rr.target, zone_name) &&
                   !addressed.count(lower(rr.target))) {
            // named refuses a zone whose own name server inside it has no
            // address; a delegation without its glue only makes it warn.
            if (at_apex)
                why = "NS target " + shown(rr.target) + " in zone " + shown(zone_name) + " without an address there";
            else
                log.note("NS target " + shown(rr.target) + " of the delegation " + shown(rr.owner) + " in zone " +
                             shown(zone_name) + " without an address there",
                         rr.dn, "delegation written without its glue (give the set the address in DNSipaddr)");
        }
        if (why.empty()) {
            apex_ns_kept = apex_ns_kept || at_apex;
            kept.push_back(std::move(rr));
        } else {
            log.say(why, rr.dn, "record set");
        }
    }
    sets.swap(kept);
    if (apex_ns_given && !apex_ns_kept) {
        log.say("no NS set left at the zone name " + shown(zone_name) + " (named refuses a zone without one)", zone_dn,
                "zone " + message_text(zone_name));
        return false;
    }
    settle_ttls(sets, zone_ttl);
    return true;
}

void settle_ttls(std::vector<resourcerecord>& sets, std::string_view zone_ttl) {
    if (!zone_ttl.empty())
        for (resourcerecord& rr : sets)
            if (rr.ttl.empty()) {
                rr.ttl.assign(zone_ttl.data(), zone_ttl.size());
                rr.ttl_from_zone = true;
            }
    same_ttls(sets);
}

bool judge_zone(zone_record& zone, std::string_view dn) {
    std::string name(zone.domainname.view());
    auto refuse = [&](const std::string& what) {
        std::fputs(warning(what, dn, "zone " + message_text(name)).c_str(), warning_stream());
        return false;
    };
    // A zone name also names a file and a named.conf string.
    if (!dns_name_usable(name) || !bind_zone_name_usable(name)) {
        std::fputs(warning("zone name " + shown(name) + " not usable", dn, "zone").c_str(), warning_stream());
        return false;
    }
    struct {
        const char* attribute;
        text<number_field>& value;
    } numbers[] = {{"DNSserial", zone.serial},
                   {"DNSrefresh", zone.refresh},
                   {"DNSretry", zone.retry},
                   {"DNSexpire", zone.expire},
                   {"DNSminimum", zone.minimum}};
    if (zone.serial.empty()) return refuse("no DNSserial");
    for (const auto& n : numbers) {
        uint32_t value = 0;
        if (!n.value.empty() && !read_soa_number(n.value.view(), value))
            return refuse(std::string(n.attribute) + " " + shown(n.value.view()) +
                          " not a number from 0 to 4294967295");
    }
    if (!zone.ttl.empty()) {
        uint32_t seconds = 0;
        if (!read_ttl(zone.ttl.view(), seconds))
            return refuse("DNSttl " + shown(zone.ttl.view()) +
                          " not a TTL (seconds up to 2147483647, or a form like 1h30m)");
        zone.ttl.assign(zone_ttl_of(zone.ttl.view()));
    }
    if (std::string problem = tinydns_field_problem(zone.timestamp.view(), zone.location.view()); !problem.empty())
        return refuse(problem);
    zone.timestamp.assign(lower(zone.timestamp.view()));
    // Stored with at most one final dot; both outputs read them absolute.
    auto absolute = [](std::string_view n) {
        if (!n.empty() && n.back() == '.') n.remove_suffix(1);
        return n;
    };
    std::string_view master = absolute(zone.zonemaster.view()), mailbox = absolute(zone.adminmailbox.view());
    if (!dns_name_usable(master) || !zonefile_hostname_usable(master, false))
        return refuse("DNSzonemaster " + shown(zone.zonemaster.view()) + " not a host name");
    if (!dns_name_usable(mailbox) || !zonefile_mailbox_usable(mailbox))
        return refuse("DNSadminmailbox " + shown(zone.adminmailbox.view()) + " not a mailbox name");
    return true;
}

void judge_dnssec_policy(zone_record& zone, std::string_view default_policy, bool has_own, std::string_view own,
                         std::string_view dn) {
    if (default_policy.empty() || !has_own) {
        zone.dnssec_policy.assign(default_policy);
        return;
    }
    if (dnssec_policy_name_usable(own)) {
        zone.dnssec_policy.assign(own);
        return;
    }
    // Written out as "none" rather than left out: a policy that named.conf
    // sets for all zones would otherwise sign the zone after all.
    zone.dnssec_policy.assign("none");
    // Quoted: the value is the whole attribute, blanks and all.
    std::fprintf(warning_stream(),
                 "Warning - DNSdnssecpolicy \"%s\" not a policy name (letters, digits, - and _) in %s, zone %s left "
                 "unsigned\n",
                 message_text(own).c_str(), message_text(dn).c_str(), message_text(zone.domainname.view()).c_str());
}
