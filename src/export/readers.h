// Readers of the directory entries: each reads its entries and hands them
// to the writers.
#pragma once

#include "config/settings.h"
#include "directory/connection.h"
#include "export/streams.h"
#include "io/output_set.h"

/// Writes the location code section of the tinydns data file and echoes
/// every DNSloccodes entry. A failed search throws fatal_error.
void read_loccodes(const ldap_connection& con, const settings& options, export_streams& out);

/// Exports every DNSzone entry below the search base once per zone name,
/// with its record sets; the zone files are opened in `files`. A failed
/// search throws fatal_error.
void read_dnszones(const ldap_connection& con, const settings& options, export_streams& out, output_set& files);
