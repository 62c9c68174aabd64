#include "export/views.h"

#include <algorithm>
#include <cstring>

namespace {

// A prefix with the location that takes its clients.
struct placed_prefix {
    ipv4_prefix prefix;
    std::string code;
    size_t order;  // of its first member
};

bool same_prefix(const ipv4_prefix& a, const ipv4_prefix& b) {
    return a.octets == b.octets && std::memcmp(a.address, b.address, static_cast<size_t>(a.octets)) == 0;
}

// Whether `inner` lies inside `outer` (or is it).
bool inside(const ipv4_prefix& inner, const ipv4_prefix& outer) {
    return inner.octets >= outer.octets &&
           std::memcmp(inner.address, outer.address, static_cast<size_t>(outer.octets)) == 0;
}

}  // namespace

bool read_tinydns_prefix(std::string_view member, ipv4_prefix& out) {
    out = ipv4_prefix{};
    size_t i = 0;
    // tinydns-data's own loop: dots are skipped, each run of digits is one
    // byte (its value modulo 256), anything else ends the prefix.
    for (;;) {
        if (i < member.size() && member[i] == '.') {
            ++i;
            continue;
        }
        if (i >= member.size() || member[i] < '0' || member[i] > '9') break;
        uint64_t value = 0;
        while (i < member.size() && member[i] >= '0' && member[i] <= '9') value = value * 10 + uint64_t(member[i++] - '0');
        if (out.octets == 4) return false;
        out.address[out.octets++] = static_cast<uint8_t>(value & 0xff);
    }
    return true;
}

std::string prefix_text(const ipv4_prefix& p) {
    std::string text;
    for (int k = 0; k < 4; k++) {
        if (k > 0) text += '.';
        text += std::to_string(k < p.octets ? p.address[k] : 0);
    }
    return text + "/" + std::to_string(8 * p.octets);
}

std::vector<bind_view> plan_views(const std::vector<location_member>& members, const std::set<std::string>& used) {
    // Every distinct prefix once, with the code of its first member: the
    // one tinydns finds.
    std::vector<placed_prefix> placed;
    for (size_t m = 0; m < members.size(); m++) {
        ipv4_prefix p;
        if (!read_tinydns_prefix(members[m].prefix, p)) continue;
        bool known = false;
        for (const placed_prefix& q : placed) known = known || same_prefix(q.prefix, p);
        if (!known) placed.push_back({p, members[m].code, m});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const placed_prefix& a, const placed_prefix& b) { return a.prefix.octets > b.prefix.octets; });

    // The views in the order of their longest prefix: `placed` is sorted
    // so, and the first prefix of a code is its longest.
    std::vector<bind_view> views;
    for (const placed_prefix& p : placed) {
        if (!used.count(p.code) || !view_name_usable(p.code)) continue;
        if (std::none_of(views.begin(), views.end(), [&](const bind_view& v) { return v.name == p.code; }))
            views.push_back(bind_view{p.code, {}});
    }
    for (bind_view& v : views) {
        // Longest first: an own prefix, or the negation of a longer prefix
        // of another location inside an own prefix.
        for (const placed_prefix& p : placed) {
            bool own = p.code == v.name;
            bool excluded = false;
            if (!own)
                for (const placed_prefix& o : placed)
                    excluded = excluded || (o.code == v.name && p.prefix.octets > o.prefix.octets && inside(p.prefix, o.prefix));
            if (own) v.match_clients.push_back(prefix_text(p.prefix));
            else if (excluded) v.match_clients.push_back("!" + prefix_text(p.prefix));
        }
    }
    views.push_back(bind_view{any_view, {"any"}});
    return views;
}

std::set<std::string> unviewable_locations(const std::vector<location_member>& members) {
    std::set<std::string> codes;
    for (const location_member& m : members) {
        ipv4_prefix p;
        if (!m.code.empty() && !view_name_usable(m.code) && read_tinydns_prefix(m.prefix, p)) codes.insert(m.code);
    }
    return codes;
}
