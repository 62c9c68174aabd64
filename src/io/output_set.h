// The outputs of one regenerating cycle: opened together, installed
// together, and removed together when the cycle fails.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "io/changes.h"
#include "io/file_writer.h"
#include "io/name_index.h"
#include "io/output_file.h"
#include "io/published.h"
#include "io/zone_changes.h"

/// The LDIF echo (a file or standard output), the tinydns data file and
/// named.zones as the settings select them, and one zone file per zone
/// name, kept in memory and written by a helper thread. install puts them
/// in place in an order that never publishes a name before its content:
/// every zone file, then named.zones, then data, then the LDIF file.
/// Destroyed before install, the set stops the helper thread and removes
/// every file it made, except data.temp. What it keeps per zone file until
/// install is the zone name once (in a name_index) and, for a file written,
/// one written_file.
///
/// With the dry run of the settings, nothing is written to disk: every
/// output stays in memory, each zone file is compared with the installed
/// one as it is finished (and freed), the others at finish; changes() then
/// says what an install would change, and install is not to be called.
/// An LDIF echo to standard output is not written.
class output_set {
public:
    /// `stop_requested`, when given, is asked at each safe point (a zone
    /// file started, at most once a millisecond, and checkpoint()); when it
    /// says yes the set throws run_stopped and removes every temporary
    /// file, data.temp included.
    explicit output_set(const settings& options, std::function<bool()> stop_requested = {});
    ~output_set();
    output_set(const output_set&) = delete;
    output_set& operator=(const output_set&) = delete;

    /// Opens the selected outputs under their temporary names. Throws
    /// fatal_error when one cannot be opened.
    void open();

    /// The open streams; null where not selected.
    FILE* ldif() const { return ldif_stream_; }
    FILE* tinydns() const { return tiny_ ? tiny_->stream() : dry_tiny_ ? dry_tiny_->fp : nullptr; }
    FILE* zone_list() const { return master_ ? master_->stream() : dry_master_ ? dry_master_->fp : nullptr; }

    /// Starts the zone file "<zone_name>.db", in memory, and returns its
    /// stream; null, starting nothing, when a zone file of the same name
    /// ignoring ASCII case was started in this cycle already (named refuses
    /// a zone list naming one zone twice). Throws fatal_error when memory
    /// runs out.
    FILE* open_zone_file(std::string_view zone_name);

    /// Hands the open zone file over to be written; nothing when none is
    /// open. Throws fatal_error when an earlier zone file could not be
    /// written.
    void finish_zone_file();

    /// With BIND views: the views' names, in the order named.zones holds
    /// them; each view's zone files go below a directory of its name in the
    /// working directory, made here when missing (not in a dry run, whose
    /// plan names each view's file as "<view>/<zone>"). Throws fatal_error
    /// when a directory cannot be made. Called before any zone is started.
    void use_views(std::vector<std::string> names);

    /// With views: starts the zone name `zone_name`, whose files
    /// open_view_file then opens; false, starting nothing, for a name
    /// started before (as open_zone_file).
    bool start_view_zone(std::string_view zone_name);

    /// With views: starts the file "<view>/<zone>.db" of the zone started
    /// last, in memory, and returns its stream; finish_zone_file hands it
    /// over. `tag` is the caller's number for the file, which view_file
    /// gives back. Throws fatal_error when memory runs out.
    FILE* open_view_file(size_t view, uint32_t tag = 0);

    /// With views: one zone file started, as view_file gives it.
    struct view_file_info {
        std::string_view zone_name;
        size_t view;
        uint32_t tag;
    };

    /// With views: the zone files started, in order.
    size_t view_file_count() const { return view_files_.size(); }
    view_file_info view_file(size_t i) const {
        return {zone_names_.at(view_files_[i].zone), view_files_[i].view, view_files_[i].tag};
    }

    /// Closes and checks every output and waits for the zone files: what
    /// is left is renaming. Throws fatal_error for the first output that
    /// could not be written. Called again, it does nothing.
    void finish();

    /// Throws run_stopped when a stop has been asked for.
    void checkpoint();

    /// After finish: the selected zone list and data file whose new content
    /// loses too many of the zones the installed file publishes (see
    /// shrinks_too_much for `limit`); empty when none does.
    std::vector<shrink_finding> shrinkage(int32_t limit) const;

    /// After finish: the zone names whose zone files this set wrote: their
    /// bytes differ from the installed file's, or none was installed. With
    /// views a zone comes once per view whose file was written.
    std::vector<std::string> written_zone_files() const;

    /// After finish, for a set that holds a whole export: notes in
    /// `changes` every zone that the new outputs add, remove or change
    /// against the installed files (each zone compared with them), and
    /// whether data and named.zones change.
    void compare_with_installed(zone_changes& changes) const;

    /// Finishes (when not done yet), then installs every output in order.
    /// Throws fatal_error for the first output that could not be written or
    /// installed.
    void install();

    /// Installs nothing: stops the helper thread and removes every file
    /// made, data.temp and zone files created under their final names
    /// included.
    void discard_all();

    /// After finish of a dry run: what installing would change.
    const output_changes& changes() const { return changes_; }

    /// Appends `length` bytes of the open file `from` at `offset` to the
    /// data file, or to the LDIF file (not to standard output). Throws
    /// fatal_error as a failed write of the file does.
    void copy_to_tinydns(int from, uint64_t offset, uint64_t length) { tiny_->copy_from(from, offset, length); }
    void copy_to_ldif(int from, uint64_t offset, uint64_t length) { ldif_file_->copy_from(from, offset, length); }

    /// Whether the LDIF echo goes to a file (and not standard output).
    bool ldif_is_file() const { return ldif_file_.has_value(); }

    /// Before finish: the installed data file stays as it is (data.temp
    /// goes, and install renames no data file), for a regeneration whose
    /// data file holds the same bytes.
    void keep_installed_data();

    /// Before finish: the installed named.zones stays as it is (its
    /// temporary file goes, and install renames no zone list), for a
    /// regeneration whose zone list holds the same bytes.
    void keep_installed_zone_list();

private:
    // Waits for the writer: throws for the first job that failed, having
    // removed every file the writer made.
    void collect_written();
    // The names of the zone file written as writer_.written()[i].
    void zone_file_names(size_t i, file_names& out) const;
    // Starts the memory stream of a zone file.
    FILE* open_memory_file();
    // Removes the zone files the writer made: every temporary one, and
    // those created under their final names from writer_.written()[installed]
    // on.
    void remove_written(size_t installed) const;
    void discard();
    // The dry run's outputs, each a memory stream.
    struct memory_output {
        FILE* fp = nullptr;
        char* data = nullptr;
        size_t size = 0;
        // Declared, not implied: clang decides whether std::optional can
        // construct a nested class before its member initializers are read.
        memory_output() noexcept {}
        memory_output(const memory_output&) = delete;
        memory_output& operator=(const memory_output&) = delete;
        ~memory_output();
        void open();
        // Closes the stream; throws fatal_error when memory ran out.
        void close();
        std::string_view text() const { return {data ? data : "", size}; }
    };
    // Compares a finished zone file of a dry run with the installed one.
    void compare_dry_zone_file(std::string_view zone_name, std::string_view text);
    // Compares a dry run's other outputs with the installed ones.
    void compare_outputs();

    const settings& options_;
    std::function<bool()> stop_requested_;
    std::optional<output_file> ldif_file_, tiny_, master_;
    FILE* ldif_stream_ = nullptr;

    // The zone file being written.
    FILE* zone_fp_ = nullptr;
    char* zone_memory_ = nullptr;
    size_t zone_size_ = 0;
    uint32_t zone_id_ = 0;  // of the zone file being written, in zone_names_

    name_index zone_names_;  // every zone file started in this cycle
    std::chrono::steady_clock::time_point last_checkpoint_;  // of a zone file started

    // With views: their names, and every zone file started (a write job's
    // id is its index here).
    struct view_file_entry {
        uint32_t zone;
        uint16_t view;
        uint32_t tag;
    };
    std::vector<std::string> view_names_;
    std::vector<view_file_entry> view_files_;
    size_t view_ = 0;  // of the zone file being written
    file_writer writer_;
    const bool dry_;
    std::optional<memory_output> dry_ldif_, dry_tiny_, dry_master_;
    output_changes changes_;
    bool finished_ = false;
    bool done_ = false;  // installed, or removed after a failure
};
