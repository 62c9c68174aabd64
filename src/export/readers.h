// Readers of the directory entries.
#pragma once

/// Writes the location code section of the tinydns data file and echoes
/// every DNSloccodes entry. A failed search is fatal.
void read_loccodes();

/// Exports every DNSzone entry below the search base once per zone name.
/// A failed search or an unopenable zone file is fatal.
void read_dnszones();

/// Reads the DNSrrset entries below the zone entry `dn` and writes them for
/// zone name index `znix`. A failed search is fatal.
void read_resourcerecords(const char* dn, int znix);
