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
/// writing of the next ones. The data file and the LDIF echo (to a file)
/// are put together from the installed ones: the bytes of every zone entry
/// not rendered now are copied from where the last install put them (they
/// stay in the kernel), whatever moved around them; only the rendered zones'
/// bytes are written. named.zones is written only when a zone's stanza or
/// the zone set may have changed. What it knows holds only while the
/// installed files are as its last install left them (device, inode, size,
/// times): after another program's write every zone entry is rendered
/// again. One per daemon, owned by push_regeneration.
class output_assembly {
public:
    explicit output_assembly(const settings& options) : options_(options) {}

    /// What the outputs written change against the installed ones.
    struct result {
        bool zone_list_changed = false;
        bool data_changed = false;
    };

    /// Opens the installed data file and LDIF echo (those selected, the
    /// echo when it goes to a file) for the next write to copy from, when
    /// they are as the last install left them. False when one is not (or
    /// none was installed yet): then every zone entry is to be rendered
    /// before the write.
    bool open_installed();

    /// Whether the LDIF echo is written whole at each regeneration (to the
    /// standard output): then the zones keep theirs.
    bool keeps_ldif() const;

    /// Finds which entry publishes each zone name (when `r` says the owners
    /// may have moved; a moved owner sets r.names_changed), warns of each
    /// name left out as given more than once, and writes the outputs of `m`
    /// into `out`: every live zone entry in the directory's order, the bytes
    /// of those rendered in `r` as rendered, the others' from the files
    /// open_installed opened, and the zone files held in `r` (taken from it).
    /// Every live zone entry that open_installed cannot give is to be in
    /// `r`. An output whose bytes equal the installed file's is left
    /// installed (named.zones always; data when that is known without
    /// reading it whole). With `compare`, the result says what changed;
    /// without, it is not worked out where that costs. Throws fatal_error as
    /// the output set does.
    result write(zone_model& m, rendering& r, output_set& out, bool compare);

    /// After write: whether the installed named.zones and data (those
    /// selected) were as the last install left them, so that what was
    /// kept of them (the zones they publish) still holds.
    bool installed_as_left() const { return as_left_; }

    /// The outputs of the last write are installed: every zone slot of `m`
    /// takes where its bytes now lie.
    void installed(zone_model& m);

private:
    // A descriptor of an installed file, closed when replaced.
    struct installed_file {
        int fd = -1;
        installed_file() = default;
        installed_file(const installed_file&) = delete;
        installed_file& operator=(const installed_file&) = delete;
        ~installed_file() { reset(); }
        void reset(int to = -1);
    };
    // What one write laid out: where each zone slot's bytes start, then the
    // suffix (empty when the file was not written).
    struct written {
        bool written = false;  // a new file (false: the installed one stays)
        bool hash_known = false;
        uint64_t hash = 0;
        std::vector<uint64_t> starts;
    };
    // What is known of an installed data file or LDIF echo.
    struct kept_file {
        file_identity id;
        bool hash_known = false;  // hash: of its whole content
        uint64_t hash = 0;
        uint64_t suffix_at = 0;  // where the held pointers start
        installed_file open;
    };
    // Writes the data file (and its layout into `w`); true when it changes
    // the installed one.
    bool write_data(zone_model& m, rendering& r, output_set& out, bool compare,
                    const std::vector<const zone_slot*>& rendered, written& w);
    // Writes the LDIF echo to a file (and its layout into `w`).
    void write_ldif(zone_model& m, const std::vector<const zone_slot*>& rendered, output_set& out, written& w);
    // Writes named.zones and the zone files in `r`; true when named.zones
    // changes the installed one.
    bool write_zone_list(zone_model& m, rendering& r, output_set& out);
    const settings& options_;
    kept_file data_, ldif_;
    file_identity zone_list_id_;
    bool zone_list_hash_known_ = false;
    uint64_t zone_list_hash_ = 0;
    // The zone names left out as given more than once, as last counted.
    size_t unpublished_ = 0;
    bool as_left_ = false;
    // What the last write made, taken by installed().
    written data_written_, ldif_written_;
    bool zone_list_built_ = false;
    uint64_t zone_list_built_hash_ = 0;
};
