// The assembly of a push daemon's outputs from what it keeps: the data
// file, the LDIF echo and named.zones from the kept parts of every zone
// entry, and the zone files that this regeneration rendered.
#pragma once

#include <cstdint>
#include <string>

#include "cycle/push_rendering.h"
#include "cycle/zone_model.h"
#include "io/output_set.h"

/// The hashes of the data file and named.zones as written.
struct output_hashes {
    uint64_t data = 0, zone_list = 0;
};

/// Finds which entry publishes each zone name (when `r` says the owners may
/// have moved; a moved owner sets r.names_changed), warns of each name left
/// out as given more than once, and writes the outputs of `m` into `out`:
/// the kept parts of every live zone entry in the directory's order, and
/// the zone files held in `r` (taken from it). Returns the hashes of what
/// it wrote to the data file and named.zones.
output_hashes write_outputs(zone_model& m, rendering& r, output_set& out);

/// The hash that write_outputs gives of content equal to the file `path`'s;
/// that of no content when it does not exist or cannot be read.
uint64_t file_hash(const std::string& path);
