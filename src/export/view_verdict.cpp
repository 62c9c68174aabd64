// The verdicts of a zone name's record sets when BIND serves them by view.
#include <algorithm>
#include <string>
#include <strings.h>
#include <unordered_set>

#include "export/verdict.h"
#include "text/escape.h"

// Judges a zone's record sets once per distinct view, since sets that clash in one view may never
// meet in another. Sets the zone's location or the plan rules out go first, each with a warning;
// the rest are copied view by view into resolve_conflicts, and what it removes from a copy is
// removed from `sets` at the end. False means that some view failed, and `sets` then has lost only
// the misplaced ones.
bool resolve_view_conflicts(std::vector<resourcerecord>& sets, std::string_view zone_name, std::string_view zone_ttl,
                            std::string_view zone_dn, std::string_view zone_location, const view_plan& plan,
                            warning_log& log) {
    std::vector<resourcerecord> placed;
    placed.reserve(sets.size());
    for (resourcerecord& rr : sets) {
        if (!zone_location.empty() && rr.location.empty()) rr.location = std::string(zone_location);
        if (rr.location != zone_location && !zone_location.empty()) {
            log.say("DNSlocation " + message_text(rr.location) + " in a zone of location " + message_text(zone_location),
                    rr.dn, "record set");
        } else if (plan.unviewable.count(rr.location)) {
            log.say("DNSlocation " + message_text(rr.location) +
                        " names no BIND view (one or two letters, digits, '-' or '_')",
                    rr.dn, "record set");
        } else {
            placed.push_back(std::move(rr));
        }
    }
    sets.swap(placed);

    // The views whose zone files differ: that of each location the sets
    // give, and any_view's, which every other view's equals. A zone of a
    // location is in that view alone.
    std::vector<std::string> judged;
    // The last view, any_view, is left out of the search, so plan.views must hold at least that
    // one.
    auto has_view = [&](const std::string& code) {
        return std::any_of(plan.views.begin(), plan.views.end() - 1,
                           [&](const bind_view& v) { return v.name == code; });
    };
    if (!zone_location.empty()) {
        if (has_view(std::string(zone_location))) judged.emplace_back(zone_location);
    } else {
        // The empty code stands for any_view and matches only sets without a location. Sets at "",
        // "ab" and "ab" give the codes "" and "ab", and view "ab" is judged with all three sets.
        judged.emplace_back();
        for (const resourcerecord& rr : sets)
            if (!rr.location.empty() && has_view(rr.location) &&
                std::find(judged.begin(), judged.end(), rr.location) == judged.end())
                judged.push_back(rr.location);
    }
    auto apex_ns = [&](const resourcerecord& rr) {
        return rr.type == rr_type::ns && rr.owner.size() == zone_name.size() &&
               strncasecmp(rr.owner.data(), zone_name.data(), zone_name.size()) == 0;
    };
    // Taken over all views: a zone with no NS set at its name anywhere passes the check below
    // without a message.
    const bool apex_ns_given = std::any_of(sets.begin(), sets.end(), apex_ns);
    std::unordered_set<std::string> refused;  // DNs: one set per entry
    for (const std::string& code : judged) {
        std::vector<resourcerecord> view;
        for (const resourcerecord& rr : sets)
            if (rr.location.empty() || rr.location == code) view.push_back(rr);
        if (apex_ns_given && std::none_of(view.begin(), view.end(), apex_ns)) {
            log.say("no NS set at the zone name " + message_text(zone_name) + " for the view " +
                        (code.empty() ? std::string(any_view) : code) + " (named refuses a zone without one)",
                    zone_dn, "zone " + message_text(zone_name));
            return false;
        }
        // The view holds copies, so a refusal shows only as a DN that is gone after the call.
        std::unordered_set<std::string> before;
        for (const resourcerecord& rr : view) before.insert(rr.dn);
        if (!resolve_conflicts(view, zone_name, zone_ttl, zone_dn, log)) return false;
        for (const resourcerecord& rr : view) before.erase(rr.dn);
        refused.insert(before.begin(), before.end());
    }
    // One refusal is enough: a set without a location that loses only in view "ab" leaves every
    // view.
    if (!refused.empty())
        sets.erase(std::remove_if(sets.begin(), sets.end(),
                                  [&](const resourcerecord& rr) { return refused.count(rr.dn) > 0; }),
                   sets.end());
    settle_ttls(sets, zone_ttl);
    return true;
}
