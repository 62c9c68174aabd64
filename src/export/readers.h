// Readers of the directory entries: each reads its entries and hands them
// to the writers.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "directory/connection.h"
#include "export/streams.h"
#include "export/views.h"
#include "io/output_set.h"

/// Writes the location code section of the tinydns data file and echoes
/// every DNSloccodes entry; with `members` given, also adds the code and
/// prefix of every location line to it, in order. A failed search throws
/// fatal_error.
void read_loccodes(const ldap_connection& con, const settings& options, export_streams& out,
                   std::vector<location_member>* members = nullptr);

/// The location codes that the record set and zone entries below the
/// search base give (the first word of DNSlocation, two characters at most,
/// as the readers take it). A failed search throws fatal_error.
std::set<std::string> read_used_locations(const ldap_connection& con, const settings& options);

/// The BIND views for the location lines `members` (plan_views), with the
/// codes in use read from the directory, and the codes that name none.
view_plan read_bind_views(const ldap_connection& con, const settings& options,
                                       const std::vector<location_member>& members);

/// Exports every DNSzone entry below the search base once per zone name,
/// with its record sets; the zone files are opened in `files`. With `views`
/// (named.zones in the views form), every zone name gets a zone file per
/// view it is in (all of them, or the one of the zone's location), each
/// with the record sets of no location and those of the view's, and
/// named.zones gets the views after the last zone. Warns when no zone
/// entry was found. A failed search throws fatal_error.
void read_dnszones(const ldap_connection& con, const settings& options, export_streams& out, output_set& files,
                   const view_plan* views = nullptr);

/// Where the zone entries are searched, for the warnings that none was
/// found: "below BASE (filter objectclass=DNSzone)".
std::string zone_search_place(const settings& options);

/// Takes an export apart zone entry by zone entry (see render_dnszones).
class zone_part_observer {
public:
    /// Takes `zone_name` for the zone entry being exported, before anything
    /// of that zone name is written; false when the name, in any case, is
    /// taken already (given twice): both outputs then leave it out.
    virtual bool claim_zone_name(std::string_view zone_name) = 0;
    /// Starts the zone file "<zone_name>.db" of the zone name claimed last
    /// in memory and returns its stream; null, starting nothing, when it is
    /// not to get one.
    virtual FILE* open_zone_file(std::string_view zone_name) = 0;
    /// The zone file opened last is complete.
    virtual void finish_zone_file() = 0;
    /// With views: starts the zone name `zone_name` (false, starting
    /// nothing, when it is not to get zone files), then the file of one
    /// view of it, which finish_zone_file completes (`tag`: as
    /// output_set::open_view_file).
    virtual bool start_view_zone(std::string_view) { return false; }
    virtual FILE* open_view_file(size_t /*view*/, uint32_t /*tag*/) { return nullptr; }
    /// Everything of the zone entry `dn` has been written (an empty `dn`:
    /// the lines before the first zone entry).
    virtual void entry_done(const std::string& dn) = 0;

protected:
    ~zone_part_observer() = default;
};

/// Exports as read_dnszones does, but for the parts that a daemon keeps per
/// zone entry: the zone files go to `parts`, which also hears where each
/// entry ends and decides which zone names are published (only it sees
/// every entry when it renders a few). With `only_dn` set, only the zone
/// entry of that DN is exported, with no header lines. With `views`, each
/// view file's stanza (in its view) is written to the zone list just
/// before the file is finished. A failed search throws fatal_error.
void render_dnszones(const ldap_connection& con, const settings& options, export_streams& out,
                     zone_part_observer& parts, const std::string& only_dn = std::string(),
                     const view_plan* views = nullptr);
