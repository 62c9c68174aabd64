// The outputs of one regenerating cycle: opened together, installed
// together, and removed together when the cycle fails.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/settings.h"
#include "io/file_writer.h"
#include "io/output_file.h"
#include "io/published.h"

/// The LDIF echo (a file or standard output), the tinydns data file and
/// named.zones as the settings select them, and one zone file per zone
/// name, kept in memory and written by a helper thread. install puts them
/// in place in an order that never publishes a name before its content:
/// every zone file, then named.zones, then data, then the LDIF file.
/// Destroyed before install, the set stops the helper thread and removes
/// every temporary file it made, except data.temp.
class output_set {
public:
    /// `stop_requested`, when given, is asked at each safe point (every zone
    /// file started, and checkpoint()); when it says yes the set throws
    /// run_stopped and removes every temporary file, data.temp included.
    explicit output_set(const settings& options, std::function<bool()> stop_requested = {});
    ~output_set();
    output_set(const output_set&) = delete;
    output_set& operator=(const output_set&) = delete;

    /// Opens the selected outputs under their temporary names. Throws
    /// fatal_error when one cannot be opened.
    void open();

    /// The open streams; null where not selected.
    FILE* ldif() const { return ldif_stream_; }
    FILE* tinydns() const { return tiny_ ? tiny_->stream() : nullptr; }
    FILE* zone_list() const { return master_ ? master_->stream() : nullptr; }

    /// Starts the zone file "<zone_name>.db", in memory, and returns its
    /// stream. Throws fatal_error when memory runs out.
    FILE* open_zone_file(const std::string& zone_name);

    /// Hands the open zone file over to be written; nothing when none is
    /// open. Throws fatal_error when an earlier zone file could not be
    /// written.
    void finish_zone_file();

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

    /// Finishes (when not done yet), then installs every output in order.
    /// Throws fatal_error for the first output that could not be written or
    /// installed.
    void install();

    /// Installs nothing: stops the helper thread and removes every temporary
    /// file made, data.temp included.
    void discard_all();

private:
    // Takes the writer's finished jobs: throws for the first that failed,
    // otherwise returns the names of those written, in their order.
    std::vector<file_names> collect_written();
    void discard();

    const settings& options_;
    std::function<bool()> stop_requested_;
    std::optional<output_file> ldif_file_, tiny_, master_;
    FILE* ldif_stream_ = nullptr;

    // The zone file being written.
    FILE* zone_fp_ = nullptr;
    char* zone_memory_ = nullptr;
    size_t zone_size_ = 0;
    file_names zone_names_;

    file_writer writer_;
    std::unordered_set<std::string> submitted_temp_paths_;  // this cycle's zone files
    std::vector<file_names> written_;  // the zone files written, after finish
    bool finished_ = false;
    bool done_ = false;  // installed, or removed after a failure
};
