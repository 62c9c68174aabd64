// The streams the readers and writers of one cycle write to.
#pragma once

#include <cstdio>

#include "export/ldif.h"

/// Each stream is open or null; every writer tests its stream before it
/// writes.
struct export_streams {
    FILE* tinydns = nullptr;    // the tinydns data file, under its temporary name
    FILE* zone_list = nullptr;  // named.zones, under its temporary name
    FILE* zone_file = nullptr;  // the zone file of the zone name being written
    ldif_echo ldif;             // the LDIF echo
};
