// Writers of the tinydns data file and the BIND zone files.
#pragma once

#include "export/records.h"

/// Writes the header of the current zone to every open stream: the Z line,
/// the named.zones stanza (only while the zone file is open), the zone
/// file's comment, $TTL and SOA lines, then the LDIF separator.
void write_zone();

/// Writes the lines of record set `rr` for address index `ipdx` (-1: the set
/// has no address) and zone name index `znix` to tinyfile and namedzone.
void write_rr(const resourcerecord& rr, int ipdx, int znix);

/// Writes location line `lidx` of locrec to tinyfile, then the LDIF
/// separator.
void write_loccode(int lidx);
