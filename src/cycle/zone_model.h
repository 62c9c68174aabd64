// What a push daemon knows of the directory: its zone entries in the
// server's order, and per entry (by entryUUID) the zone it lies in, kept
// up to date by a content synchronization session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cycle/entry_table.h"
#include "directory/checksum.h"
#include "directory/sync_session.h"
#include "export/zone_parts.h"

/// One zone entry as the daemon keeps it.
struct zone_slot {
    std::string dn;   // as the server gives it
    uint32_t id = 0;  // how the entries that lie in it name it
    bool has_serial = false;
    uint32_t serial = 0;
    bool alive = true;
    bool dirty = true;  // to be rendered again at the next regeneration
    // Where its bytes lie in the installed data file and LDIF echo, as the
    // last install left them (set by the assembly; not before a first
    // install, nor for one of 4 GiB): the kept parts hold no data lines, nor
    // LDIF echo when it goes to a file, once installed.
    bool placed = false;
    uint32_t data_length = 0, ldif_length = 0;
    uint64_t data_at = 0, ldif_at = 0;
    zone_parts parts;
};

/// A zone entry as an export read it beside a refresh: its DN as the
/// server gave it, its parts and its zone files.
struct early_zone {
    std::string dn;
    zone_parts parts;
    std::vector<rendered_file> files;
};

/// The zone entries and entries of one daemon, fed by its sessions (it is
/// their sync_listener). A session's refresh reports everything anew: what
/// differs from what is kept marks its zones dirty, what it does not report
/// is gone, and the zones take the order the server gives them. Every
/// change marks the zone entries it touches dirty (a record set: the zone
/// it was in and the one it is in now, and the zone entries above them).
/// An entry reported again counts as unchanged only when it comes as an
/// add with the entryCSN and DN kept: one in a modify state, or from a
/// server that sends no entryCSN (389-ds), counts as changed.
/// The regeneration reads the dirty flags and the slots, and clears them.
class zone_model : public sync_listener {
public:
    using steady = std::chrono::steady_clock;

    /// A new session over `ld` starts; its refresh reports everything anew.
    void begin_session(LDAP* ld);

    void entry_changed(const std::string& uuid, LDAPMessage* msg, change) override;
    void entry_deleted(const std::string& uuid) override;
    void refresh_done(bool everything) override;

    /// Whether anything is to be written differently than at the last
    /// regeneration.
    bool has_changes() const;

    /// The serial fingerprint of the zone entries, as calc_checksum gives it;
    /// kept up to date as entries come and go.
    serial_checksum fingerprint() const { return checksum_; }

    /// The live zone entry of DN `dn` (ignoring ASCII case), or null.
    zone_slot* find(const std::string& dn) const;

    /// Every zone entry and the location codes to be rendered again.
    void mark_all_dirty();

    /// Keeps `zones`, every zone entry as an export read it while the
    /// refresh that has just ended ran, with nothing written to the
    /// directory meanwhile: the next render_all hands them out instead of
    /// reading the directory again, and prints `warnings`, the export's,
    /// then. Any change reported after the refresh, and a new session, drop
    /// them (the read that replaces them prints its own).
    void keep_early_export(std::vector<early_zone>&& zones, std::string&& warnings);

    /// Drops what keep_early_export kept: a regeneration that did not take
    /// it (a few zones are rendered one by one) leaves it to no later one.
    void drop_early_export();

    /// Hands every zone entry below the search base to `sink`, as
    /// render_all_zones does: those kept by keep_early_export (once, and
    /// without `views`: the early export is read without a view plan),
    /// else read now over `con` (on a thread of its own, this one waiting).
    /// The parts handed out lie together, apart from the export's memory,
    /// which their data lines and LDIF echo still point into. A failed read
    /// throws fatal_error.
    void render_all(const ldap_connection& con, const settings& options, const part_sink& sink,
                    const view_plan* views = nullptr);

    /// Drops the zone slots of deleted zone entries once there are many.
    void compact_if_worth();

    /// The number of live zone entries.
    size_t alive() const { return order.size() - dead_; }

    // Changes since the last evaluation, and when the burst began and last
    // added to.
    bool pending = false;
    steady::time_point first_change, last_change;

    std::vector<std::unique_ptr<zone_slot>> order;  // the directory's order
    loccode_parts loccodes;
    bool loccodes_dirty = true;
    bool zone_set_changed = true;
    bool order_changed = false;

private:
    enum kind : uint8_t { zone_entry = 1, rrset_entry = 2, loccode_entry = 3 };

    // Adds a zone entry's (DN, serial) pair to the fingerprint, or takes it
    // out again: the fingerprint is a count and a sum of per-entry hashes.
    void count_serial(const zone_slot& z, bool in);
    void note_change();
    // The zone slot of id `id` (0: none), alive or not yet compacted away.
    zone_slot* slot(uint32_t id) const { return id ? by_id_[id] : nullptr; }
    // A new zone slot of DN `dn`, at the end of the order.
    zone_slot* add_zone(const std::string& dn);
    // The zone entry that the entry of DN `dn` lies in (`dn` itself when
    // `self`), or null.
    zone_slot* nearest_zone(std::string_view dn, bool self) const;
    // Marks `z` and every zone entry above it dirty: a record set below
    // nested zone entries is exported with each of them.
    void dirty_from(zone_slot* z);
    // Forgets the entry of `uuid`, which has the record `r`.
    void remove(std::string_view uuid, entry_record r);
    void compact();

    LDAP* ld_ = nullptr;
    bool refreshing_ = false;
    std::vector<zone_slot*> refresh_order_;
    std::vector<zone_slot*> by_id_{nullptr};  // id 0 names no zone
    std::vector<uint32_t> free_ids_;
    dn_table by_dn_{[this](uint32_t id) { return std::string_view(by_id_[id]->dn); }};
    entry_table entries_;
    std::vector<early_zone> early_;
    std::string early_warnings_;
    size_t dead_ = 0;
    serial_checksum checksum_;
};
