// The parts of the outputs that each zone entry gives, kept by a daemon so
// that a change re-renders only the zone entries it touched.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "directory/connection.h"
#include "export/streams.h"
#include "export/views.h"

/// One zone name that an entry publishes when it is the name's first entry
/// in the directory's order (later ones are left out of both outputs): its
/// lines of the data file, its zone list stanza, and whether the last
/// assembly published it.
struct zone_name_part {
    std::string name;     // as exported: the zone file is "<name>.db"; duplicates are found ignoring ASCII case
    std::string tinydns;  // its lines of the data file (a daemon drops them once installed)
    // What a daemon keeps of its data lines when it drops them: their hash
    // (when a command is told what changed).
    uint64_t data_hash = 0;
    pointer_log::taken pointers;  // its PTR sets' pointers and its DNScipaddr pointers held back
    std::string stanza;   // its named.zones stanza
    // With views: its stanza in each view of the plan it was rendered with,
    // empty in a view it is not in (stanza is then empty).
    std::vector<std::string> view_stanzas;
    bool published = false;
    // Whether the Z lines of its data lines name its own name alone: a
    // daemon keeps the lines of a part whose lines hold other Z lines, for
    // the zones they publish.
    bool own_data_zone = false;
};

/// What one zone entry gives each output, in the order the export writes
/// it. The zone files are not kept: they are written when rendered.
struct zone_parts {
    std::string ldif;                  // its LDIF echo
    std::vector<zone_name_part> names;  // its published zone names, in order
    export_tally tally;                 // what its export wrote and left out
};

/// A zone file as rendered, to be written once.
struct rendered_file {
    std::string zone_name;
    std::string text;
    // With views: the view of the plan it is in, and its zone name part's
    // place in zone_parts::names.
    size_t view = 0, part = 0;
};

/// Called for each zone entry rendered: its DN, its parts and its zone
/// files (one per zone name part when BIND output is selected).
using part_sink = std::function<void(const std::string& dn, zone_parts&& parts, std::vector<rendered_file>&& files)>;

/// Renders every zone entry below the search base, as a one-shot export
/// reads them, and hands each to `sink`. With `views`, every zone name gets
/// a zone file and a stanza per view it is in, as an export with views
/// writes them. A failed search throws fatal_error.
void render_all_zones(const ldap_connection& con, const settings& options, const part_sink& sink,
                      const view_plan* views = nullptr);

/// Renders the zone entry `dn` alone (with `views` as render_all_zones);
/// `sink` is not called when the entry is not (or no longer) a zone entry.
/// A failed search throws fatal_error.
void render_zone(const ldap_connection& con, const settings& options, const std::string& dn, const part_sink& sink,
                 const view_plan* views = nullptr);

/// The location code section of the data file and its LDIF echo.
struct loccode_parts {
    std::string tinydns;
    std::string ldif;
};

/// Renders the location codes; with `members`, also gives every location
/// line's code and prefix there, as read_loccodes does. A failed search
/// throws fatal_error.
loccode_parts render_loccodes(const ldap_connection& con, const settings& options,
                              std::vector<location_member>* members = nullptr);

/// The first line of the zone section of the data file, and of
/// named.zones, as the export writes them.
extern const char tinydns_zone_header[];
extern const char zone_list_header[];
