// Writers of the tinydns data file and the BIND zone files.
#pragma once

#include "export/records.h"
#include "export/streams.h"

/// Writes the header of `zone` to every open stream of `out`: the Z line,
/// the named.zones stanza (only while the zone file is open), the zone
/// file's comment, $TTL and SOA lines, then the LDIF separator.
void write_zone(const zone_record& zone, const export_streams& out);

/// Writes the lines of record set `rr` for address index `ipdx` (-1: the set
/// has no address) and zone name index `znix` to the tinydns data file and
/// the zone file of `out`.
void write_rr(const resourcerecord& rr, int ipdx, int znix, const export_streams& out);

/// Writes location line `lidx` of `loc` to the tinydns data file, then the
/// LDIF separator.
void write_loccode(const loc_rec& loc, int lidx, const export_streams& out);

/// Warns that `name` has a label over 63 characters, which tinydns-data
/// refuses, so the tinydns line of `where` (a DN, or "zone <name>") is left
/// out.
void warn_long_label(std::string_view name, std::string_view where);
