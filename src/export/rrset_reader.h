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

    /// Starts the record set searches below the zone entries `dns`, in that
    /// order, on `connections` (see search_fetcher), so that the server
    /// works ahead while earlier zones are written. read then takes their
    /// results for those entries in that order; any other entry is searched
    /// on the reader's own connection.
    void fetch_ahead(std::vector<ldap_connection> connections, std::vector<std::string> dns, size_t window);

    /// Reads the record sets below the zone entry `dn` and writes them for
    /// zone name index `znix` of `zone`. A failed search throws fatal_error.
    void read(const std::string& dn, const zone_record& zone, int znix, export_streams& out);

private:
    LDAPMessage* result_for(const std::string& dn);
    void release_current();
    void read_attribute(const entry_reader& a, const zone_record& zone, const ldif_echo& echo);

    const ldap_connection& con_;
    const settings& options_;
    std::unique_ptr<search_fetcher> fetcher_;
    std::string current_dn_;
    ldap_msg_ptr current_;
    // Reused for every entry: its 256 address slots make it too large to
    // build anew each time, and only the first `ipaddresses_` of them are
    // ever read.
    std::unique_ptr<resourcerecord> rr_;
    int ipaddresses_ = 0;
};
