// Readers of the directory entries.
#pragma once

#include <ldap.h>
#include <memory>
#include <string>
#include <vector>

#include "directory/fetcher.h"

/// Writes the location code section of the tinydns data file and echoes
/// every DNSloccodes entry. A failed search is fatal.
void read_loccodes();

/// Exports every DNSzone entry below the search base once per zone name.
/// A failed search or an unopenable zone file is fatal.
void read_dnszones();

/// Reads the DNSrrset entries below the zone entry `dn` and writes them for
/// zone name index `znix`. A failed search is fatal.
void read_resourcerecords(const char* dn, int znix);

/// Starts the record set searches below the zone entries `dns`, in that
/// order, on `handles` (see search_fetcher), so that the server works ahead
/// while earlier zones are written. While the returned fetcher lives and
/// until forget_resourcerecords, read_resourcerecords takes its results for
/// those entries in that order (any other entry is searched on ldap_con).
std::unique_ptr<search_fetcher> fetch_resourcerecords_ahead(std::vector<LDAP*> handles,
                                                            std::vector<std::string> dns, size_t window);

/// Drops what read_resourcerecords keeps between calls, the fetcher
/// included; called when a cycle's zones are done, before the fetcher goes.
void forget_resourcerecords();
