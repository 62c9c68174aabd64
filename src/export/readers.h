// Readers of the directory entries.
#pragma once

#include <ldap.h>

/// Writes the location code section of the tinydns data file and echoes
/// every DNSloccodes entry. A failed search is fatal.
void read_loccodes();

/// Exports every DNSzone entry below the search base once per zone name.
/// A failed search or an unopenable zone file is fatal.
void read_dnszones();

/// Reads the DNSrrset entries below the zone entry `dn` and writes them for
/// zone name index `znix`. A failed search is fatal.
void read_resourcerecords(const char* dn, int znix);

/// Starts the record set search below zone entry `dn` on connection `ld`
/// ahead of time; the next read_resourcerecords for that `dn` takes its
/// result. Searches are taken in the order they were started.
void prefetch_resourcerecords(LDAP* ld, const char* dn);

/// Drops what prefetch_resourcerecords and read_resourcerecords keep
/// between calls; called when a cycle's zones are done.
void forget_resourcerecords();
