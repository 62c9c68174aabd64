// One verdict per record set and per zone, for both outputs: every value
// is read here once, into what both writers publish, or the record (for
// SOA values the zone) is left out of both with one warning naming the DN
// and the value.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "export/records.h"
#include "export/views.h"

/// The warnings of the verdicts on the record sets of one zone entry: each
/// goes to standard error once, however many zone names the entry has.
class warning_log {
public:
    /// Warnings go to standard error; with `kept`, each line (its newline
    /// included) is appended to `kept` instead, for a caller that judges on
    /// another thread to write them in the export's order.
    explicit warning_log(std::vector<std::string>* kept = nullptr) : kept_(kept) {}

    /// Writes "Warning - `what` in `dn`, `left_out` left out" unless it was
    /// written since the last clear.
    void say(std::string_view what, std::string_view dn, std::string_view left_out);
    /// Writes "Warning - `what` in `dn`, `then`" for a value that is
    /// published all the same, unless it was written since the last clear.
    void note(std::string_view what, std::string_view dn, std::string_view then);
    /// Forgets what was written: the next zone entry begins.
    void clear() { said_.clear(); }

private:
    void put(std::string line);

    std::unordered_set<std::string> said_;
    std::vector<std::string>* kept_;
};

/// Whether `line`, a warning of warning_log, leaves out a single record
/// (an address, a value) rather than a whole record set.
bool warns_of_record(std::string_view line);

/// Reads the values `v` of one record set entry for the zone name `origin`
/// into `rr`: the owner, TTL and tinydns fields, then the rest by the judge
/// of the set's kind (NS and MX, A and AAAA, PTR, CNAME, TXT, and the types
/// DNSrdata gives). Returns false when the whole set is left out of both
/// outputs, after one warning in `log`; an unusable address or DNSrdata
/// value leaves out only its own record, with a warning of its own.
bool judge_rrset(const rrset_values& v, std::string_view origin, resourcerecord& rr, warning_log& log);

/// Leaves out of both outputs, each with a warning, the record sets of the
/// zone name `zone_name` that would make named refuse the zone: a CNAME at a name that has other data (the SOA of the zone
/// entry `zone_dn` at the zone name, or a record of another set; a later
/// CNAME where an earlier one is), and an NS set at the zone name whose
/// target lies in the zone and gets no address there. A delegation (an NS
/// set below the zone name) whose target lies in the zone without an
/// address is kept, with a warning that names the missing glue, as named
/// loads it. Sets are erased from `sets`, the others keep their order.
/// Then every set without a TTL gets the zone's DNSttl `zone_ttl` (as
/// zone_ttl_of gives it), when it has one,
/// and records of one name and type that sets give different TTLs (named
/// would give them all the first one) all get the lowest TTL given.
/// Returns false, after one warning, when NS sets at the zone name were
/// given and none is left: named refuses a zone without one, so both
/// outputs leave the zone out.
bool resolve_conflicts(std::vector<resourcerecord>& sets, std::string_view zone_name, std::string_view zone_ttl,
                       std::string_view zone_dn, warning_log& log);

/// The TTL both outputs give for the DNSttl word `word` of a zone: the
/// digits as written, a unit form in seconds; empty when `word` is no TTL
/// (judge_zone then leaves the zone out).
std::string zone_ttl_of(std::string_view word);

/// Reads the SOA values of `zone` (of the zone entry `dn`) as both outputs
/// publish them: a TTL in a unit form becomes seconds. Returns false, after
/// one warning, when the zone is left out of both outputs: a zone name that
/// is not a usable name or cannot name a zone file, a serial that is absent
/// or not a number of 32 bits, a refresh, retry, expire or minimum that is
/// given but not one, a TTL that is given but not usable, an SOA master
/// that is not a host name or a mailbox that is not a mailbox name, a
/// DNStimestamp that is not 16 hex digits or fewer, a DNSlocation longer
/// than 2 characters.
bool judge_zone(zone_record& zone, std::string_view dn);

/// Sets the signing policy that the named.zones stanza of `zone` names:
/// none when `default_policy` (--bind-dnssec-policy) is empty, whatever
/// the entry says; else the zone entry's own DNSdnssecpolicy `own` when it
/// has one (`has_own`), else `default_policy`. An own value that is not a
/// policy name (dnssec_policy_name_usable) gives "none", which leaves the
/// zone unsigned, after a warning naming the value, the entry `dn` and the
/// zone.
void judge_dnssec_policy(zone_record& zone, std::string_view default_policy, bool has_own, std::string_view own,
                         std::string_view dn);

/// The TTLs of resolve_conflicts, its last step: every set without a TTL
/// gets the zone's DNSttl `zone_ttl` (as zone_ttl_of gives it), when it has
/// one, and records of one name and type that sets give different TTLs all
/// get the lowest TTL given.
void settle_ttls(std::vector<resourcerecord>& sets, std::string_view zone_ttl);

/// With BIND views, instead of resolve_conflicts: in a zone of location
/// `zone_location` (which is in that location's view alone), a set of no
/// location takes the zone's location, so that tinydns too answers it to
/// that location alone, and a set of another location is left out; so is a
/// set whose location takes clients but names no view (plan.unviewable).
/// Then resolve_conflicts judges each view of `plan` that the zone is in on
/// the sets its zone file holds, those of no location and those of the
/// view's location (none for the last, any_view); a set it leaves out in
/// one view goes from every view and from the data file, which serves it
/// alike. Last, settle_ttls over all sets. Returns false, after a warning,
/// when the zone is to be left out of both outputs: resolve_conflicts
/// leaves it out in some view, or NS sets at the zone name were given and
/// some view gets none of them (named refuses that view's zone).
bool resolve_view_conflicts(std::vector<resourcerecord>& sets, std::string_view zone_name, std::string_view zone_ttl,
                            std::string_view zone_dn, std::string_view zone_location, const view_plan& plan,
                            warning_log& log);
