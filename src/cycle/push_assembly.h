// One regeneration of a push daemon taken apart: the zones rendered now,
// and the outputs put together from them and the installed files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/settings.h"
#include "cycle/zone_model.h"
#include "directory/connection.h"
#include "export/zone_parts.h"
#include "io/output_set.h"
#include "io/zone_changes.h"

/// What one regeneration renders and assembles. A zone rendered now takes
/// its new parts at once (with their lines); every other zone's lines are
/// copied from the installed data file and LDIF echo, where its slot says
/// they lie. commit() makes the assembly's ranges the slots' once it is
/// installed, and drops the lines rendered now.
struct push_assembly {
    std::unordered_map<zone_slot*, std::vector<rendered_file>> files;  // the zones rendered now
    std::vector<zone_slot*> rendered_now;
    // Whether the zones the outputs publish may differ from the last
    // install's; when not, the shrink guard has nothing to compare.
    bool names_changed = false;
    // Whether which entry publishes a zone name may differ from the last
    // regeneration; when not, every kept published flag stands.
    bool owners_changed = false;
    // Whether the data file's content may differ from the installed one's.
    bool data_changed = false;
    // The zones whose data lines changed, for the command (when there is
    // one); the zone files and the zones added and removed are found later.
    zone_changes* changes = nullptr;
    // Where each live slot's lines lie in the new data file and LDIF echo,
    // in the model's order.
    std::vector<file_range> data_at, ldif_at;
    // A hash of the whole data file, when every zone was rendered now (the
    // first regeneration), to compare with the installed one.
    bool whole = false;
    uint64_t whole_hash = 0;

    /// Takes the rendering of `z`.
    void keep(zone_slot* z, zone_parts&& parts, std::vector<rendered_file>&& rendered);

    /// The installed outputs are this assembly now: the slots take their
    /// new ranges, and the zones rendered now drop their lines (and their
    /// LDIF echo but for an echo to standard output).
    void commit(zone_model& m, bool ldif_in_memory);
};

/// Renders the dirty zones of `m` into `a`, the location codes when dirty,
/// and every zone whose published zone names move. A failed read throws
/// fatal_error.
void render_dirty(const ldap_connection& con, const settings& options, zone_model& m, push_assembly& a);

/// Writes the outputs of `m` into `out`: the zones rendered now from their
/// parts, the others copied from the installed data file and LDIF echo (an
/// echo to standard output from the slots), the held pointers after the
/// last zone. Returns the hash of named.zones as written.
uint64_t write_outputs(const settings& options, zone_model& m, push_assembly& a, output_set& out);

/// The hash that write_outputs gives named.zones, of the file `path`; that
/// of no content when it does not exist or cannot be read.
uint64_t file_hash(const std::string& path);

/// The zones of the Z lines of `tinydns`, each followed by '\n', as
/// zones_in_data reads them from a data file.
std::string data_zone_list(std::string_view tinydns);
