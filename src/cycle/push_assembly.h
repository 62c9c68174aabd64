// The assembly of a push daemon's outputs from what it keeps: the data
// file, the LDIF echo and named.zones from the kept parts of every zone
// entry, and the zone files that this regeneration rendered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/settings.h"
#include "cycle/push_rendering.h"
#include "cycle/spliced_file.h"
#include "cycle/zone_model.h"
#include "io/output_set.h"

/// What a push daemon knows of the outputs it installed last, and the
/// writing of the next ones. A regeneration that changes a few zones of an
/// unchanged zone set copies the unchanged zones' bytes of the installed
/// data file and LDIF echo (they stay in the kernel) and writes only the
/// rendered zones' bytes; named.zones is written only when a zone's stanza
/// or the zone set may have changed. What it knows holds only while the
/// installed files are as its last install left them (device, inode,
/// size, times): another program's write makes the next assembly write
/// everything. One per daemon, owned by push_regeneration.
class output_assembly {
public:
    explicit output_assembly(const settings& options) : options_(options) {}

    /// What the outputs written change against the installed ones.
    struct result {
        bool zone_list_changed = false;
        bool data_changed = false;
    };

    /// Finds which entry publishes each zone name (when `r` says the owners
    /// may have moved; a moved owner sets r.names_changed), warns of each
    /// name left out as given more than once, and writes the outputs of `m`
    /// into `out`: the kept parts of every live zone entry in the
    /// directory's order, and the zone files held in `r` (taken from it).
    /// An output whose bytes equal the installed file's is left installed
    /// (named.zones always; data when that is known without reading it
    /// whole). With `compare`, the result says what changed; without, it is
    /// not worked out where that costs. Throws fatal_error as the output
    /// set does.
    result write(zone_model& m, rendering& r, output_set& out, bool compare);

    /// After write: whether the installed named.zones and data (those
    /// selected) were as the last install left them, so that what was
    /// kept of them (the zones they publish) still holds.
    bool installed_as_left() const { return as_left_; }

    /// The outputs of the last write are installed: what is known of them
    /// is taken from it. Without this call, the next write copies nothing.
    void installed(const zone_model& m);

    /// A regeneration rendered zones and installed nothing: the next write
    /// copies nothing, since the kept parts may differ from the installed
    /// files.
    void forget() { layout_valid_ = false; }

private:
    struct written {
        bool written = false;  // a new file (false: the installed one stays)
        bool hash_known = false;
        uint64_t hash = 0;
        std::vector<uint64_t> starts;
    };
    // Writes the data file (and its layout into `w`); true when it changes
    // the installed one.
    bool write_data(zone_model& m, rendering& r, output_set& out, bool compare, const std::vector<size_t>& redone,
                    bool copy, written& w);
    // Writes the LDIF echo to a file (and its layout into `w`).
    void write_ldif(zone_model& m, const std::vector<size_t>& redone, bool copy, output_set& out, written& w);
    // Writes named.zones and the zone files in `r`; true when named.zones
    // changes the installed one.
    bool write_zone_list(zone_model& m, rendering& r, output_set& out);
    const settings& options_;
    // The zone slots of the last install in the directory's order: a
    // copying assembly needs the same ones.
    std::vector<const zone_slot*> slots_;
    segmented_file data_, ldif_;
    file_identity zone_list_id_;
    bool zone_list_hash_known_ = false;
    uint64_t zone_list_hash_ = 0;
    // The zone names left out as given more than once, as last counted.
    size_t unpublished_ = 0;
    bool as_left_ = false;
    // Whether the last install's layouts describe the installed files.
    bool layout_valid_ = false;
    // What the last write made, taken by installed().
    written data_written_, ldif_written_;
    bool zone_list_built_ = false;
    uint64_t zone_list_built_hash_ = 0;
};
