// What one export published and left out, counted as it goes.
#pragma once

#include <cstdint>

/// The counts of an export, or of one zone entry of it. A record set is
/// counted once per zone name it is written for; what is left out is
/// counted once per warning.
struct export_tally {
    uint32_t record_sets = 0;       // record sets written to an output
    uint32_t left_out_records = 0;  // single records (an address, a value) left out
    uint32_t left_out_sets = 0;     // whole record sets left out
    uint32_t left_out_zones = 0;    // zones, and zone entries without a zone name, left out

    void add(const export_tally& o) {
        record_sets += o.record_sets;
        left_out_records += o.left_out_records;
        left_out_sets += o.left_out_sets;
        left_out_zones += o.left_out_zones;
    }
};
