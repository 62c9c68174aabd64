// The record set reader: the DNSrrset entries below one zone entry.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/settings.h"
#include "directory/connection.h"
#include "directory/fetcher.h"
#include "export/records.h"
#include "export/streams.h"
#include "export/verdict.h"

/// The attribute list a reader asks the server for: `used` (the attributes
/// it reads, spelt as the schema spells them), or null, all attributes,
/// when the LDIF echo is on. The echo writes attributes in the order the
/// server sends them, and some servers (389 Directory Server) send the
/// asked-for attributes in the order of the list rather than the entry's;
/// all attributes come in the entry's order everywhere, and the echo stays
/// the same on every server.
inline char** wanted_attributes(const settings& options, char** used) {
    return options.ldifname[0] ? nullptr : used;
}

/// Reads the record set entries below zone entries and writes them. The
/// entries of one zone entry are read, judged and formatted for every zone
/// name of it at once, apart from the outputs: on a read-ahead
/// connection's thread as their search's result arrives, or else on the
/// caller's. read then writes what one zone name got, in the export's
/// order: the LDIF echo and verbose lines, the warnings, the lines.
class rrset_reader {
public:
    /// `tinydns` and `bind`: whether the data file and the zone files are
    /// written at all (when neither is, the record sets are only echoed);
    /// `echo`: whether the LDIF echo is on; `views`: BIND views, for
    /// which the sets are judged by view (resolve_view_conflicts) and the
    /// lines of each view's zone file rendered apart.
    rrset_reader(const ldap_connection& con, const settings& options, bool tinydns, bool bind, bool echo,
                 const view_plan* views = nullptr);
    /// Lets go of the searches running ahead.
    ~rrset_reader();
    rrset_reader(const rrset_reader&) = delete;
    rrset_reader& operator=(const rrset_reader&) = delete;

    /// Lets the record set searches run ahead on `connections` (see
    /// search_fetcher), at most `window` in flight per connection and
    /// `ahead` started and not yet read over all, so that the server and the
    /// connections' threads work ahead while earlier zones are written.
    /// Without connections nothing runs ahead.
    void fetch_ahead(std::vector<ldap_connection> connections, size_t window, size_t ahead);

    /// True when searches handed to ahead run ahead.
    bool fetching() const { return fetcher_ && fetcher_->working(); }

    /// Starts the record set search below the zone entry `dn`, after those
    /// started before, for its zone names `names` (in the entry's order) and
    /// its DNSttl `zone_ttl` as judge_zone gives it (see zone_ttl_of), and
    /// with views its DNSlocation `location`: read takes the results for
    /// those entries in the order they were handed over; any other entry is
    /// searched on the reader's own connection.
    void ahead(std::string dn, std::vector<std::string> names, std::string zone_ttl,
               std::string location = std::string());

    /// Takes what the record sets below the zone entry `dn` give zone name
    /// index `znix` of `zone` (judged by judge_zone): each is judged
    /// (judge_rrset) and the conflicts that named would refuse the zone for
    /// are resolved (resolve_conflicts). Writes the LDIF echo and verbose
    /// lines, and, with `judging`, the warnings. Returns false when the zone
    /// is to be left out of both outputs (see resolve_conflicts). A failed
    /// search throws fatal_error.
    bool read(const std::string& dn, const zone_record& zone, int znix, bool judging, export_streams& out);

    /// Writes the lines that the last read took to the data file and the
    /// zone file of `out`, and its pointers to `out`'s pointer log.
    void write(export_streams& out) const;

    /// With views: the record set lines that the last read took for each
    /// view's zone file, by view index (empty for a view the zone is not
    /// in, and when it rendered none).
    const std::vector<std::string>& view_lines() const;

private:
    // A line of the LDIF echo, or a verbose line.
    struct echo_item {
        enum class kind { dn, attribute, separator, verbose } what;
        std::string name;   // the attribute's
        std::string value;  // the DN, the value or the verbose line
    };
    // What one zone name of a zone entry gets from its record sets.
    struct rendered {
        std::string tinydns;                // its data file lines
        std::string zone_file;              // its zone file lines
        std::vector<std::string> views;     // with views: each view's zone file lines
        std::vector<std::string> warnings;  // in order, each line once
        std::vector<echo_item> echo;        // the LDIF echo and verbose lines, in order
        pointer_log::taken pointers;        // its PTR sets' pointers and its DNScipaddr pointers
        bool zone_left_out = false;         // resolve_conflicts left the zone out
        uint32_t record_sets = 0;           // written, after the conflicts are resolved
    };
    struct job;
    class echo_recorder;
    static void read_attribute(const entry_reader& a, std::string_view origin, rrset_values& v,
                               const echo_recorder& echo);
    void render(const ldap_connection& con, LDAPMessage* result, const std::string& dn, std::string_view origin,
                std::string_view zone_ttl, std::string_view location, int znix, rendered& out) const;
    // The zone's location as the record sets are judged for it: none
    // without views.
    std::string_view location_of(const zone_record& zone) const {
        return views_ ? zone.location.view() : std::string_view();
    }

    const ldap_connection& con_;
    const settings& options_;
    const bool tinydns_, bind_, echo_;
    const view_plan* views_;
    std::unique_ptr<search_fetcher> fetcher_;
    std::string current_dn_;
    std::unique_ptr<fetch_job> current_;  // the fetched record sets of current_dn_
    ldap_msg_ptr current_result_;        // or the result read here
    std::unordered_set<std::string> said_;  // warnings written for current_dn_
    rendered local_;                        // what read rendered here, not ahead
    const rendered* taken_ = nullptr;       // what the last read took
};
