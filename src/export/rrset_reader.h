// The record set reader: the DNSrrset entries below one zone entry.
#pragma once

#include <memory>
#include <string>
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
/// result for one zone entry is kept while its later zone names are
/// written: they find the same entries.
class rrset_reader {
public:
    rrset_reader(const ldap_connection& con, const settings& options);
    /// Lets go of the kept result, then of the searches running ahead.
    ~rrset_reader();
    rrset_reader(const rrset_reader&) = delete;
    rrset_reader& operator=(const rrset_reader&) = delete;

    /// Lets the record set searches run ahead on `connections` (see
    /// search_fetcher), at most `window` per connection, so that the server
    /// works ahead while earlier zones are written. Without connections
    /// nothing runs ahead.
    void fetch_ahead(std::vector<ldap_connection> connections, size_t window);

    /// True when searches handed to ahead run ahead.
    bool fetching() const { return fetcher_ && fetcher_->working(); }

    /// Starts the record set search below the zone entry `dn`, after those
    /// started before: read takes the results for those entries in the
    /// order they were handed over; any other entry is searched on the
    /// reader's own connection.
    void ahead(std::string dn);

    /// Reads the record sets below the zone entry `dn` and writes them for
    /// zone name index `znix` of `zone`: each is judged (judge_rrset), the
    /// conflicts that named would refuse the zone for are resolved
    /// (resolve_conflicts), then both outputs get the same sets. With
    /// neither output open the entries are only echoed. A failed search
    /// throws fatal_error.
    void read(const std::string& dn, const zone_record& zone, int znix, export_streams& out);

private:
    LDAPMessage* result_for(const std::string& dn);
    void release_current();
    void read_attribute(const entry_reader& a, const zone_record& zone, const ldif_echo& echo);
    void judge_current(const zone_record& zone, bool writing, bool verbose);

    const ldap_connection& con_;
    const settings& options_;
    std::unique_ptr<search_fetcher> fetcher_;
    std::string current_dn_;
    ldap_msg_ptr current_;
    // Reused for every entry and zone name: the values of the entry being
    // read, and the judged record sets of the zone name being written.
    rrset_values values_;
    std::vector<resourcerecord> sets_;
    warning_log log_;  // of the zone entry being read
};
