// What a run has done, as metrics for Prometheus: counted by the cycles and
// regenerations, written to a file for node_exporter's textfile collector.
#pragma once

#include <array>
#include <cstdint>
#include <string>

/// The values of the metrics file. Counters count from the start of the
/// process; the others describe the last cycle or regeneration.
struct run_metrics {
    double last_success = 0;  // Unix time of the last cycle that left the outputs current; 0 none yet
    double last_attempt = 0;  // Unix time of the last cycle or regeneration; 0 none yet
    uint64_t zones = 0;        // zones the outputs of the last install publish
    uint64_t record_sets = 0;  // record sets the last install published
    uint64_t left_out_records = 0, left_out_sets = 0, left_out_zones = 0;
    uint64_t regenerations = 0;
    uint64_t refused_shrink = 0, refused_no_serial = 0;
    uint64_t connection_failures = 0;
    uint64_t command_failures = 0;
    double export_seconds = 0;  // of the last regeneration, reading through installing

    /// The upper bounds of the change-to-command histogram's buckets, in
    /// seconds (the last, +Inf, is implied).
    static constexpr std::array<double, 11> change_bounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                             0.5,   1,    2.5,   5,    10};
    std::array<uint64_t, change_bounds.size()> change_buckets{};  // counts at or below each bound
    uint64_t change_count = 0;
    double change_sum = 0;

    bool push_active = false;  // a content synchronization session runs

    /// Adds one time from a pushed change to the start of its command.
    void observe_change_to_command(double seconds);
};

/// The current time as Unix seconds with a fraction.
double unix_now();

/// The metrics in the Prometheus text exposition format (version 0.0.4),
/// each with its # HELP and # TYPE lines.
std::string metrics_text(const run_metrics& metrics);

/// Writes metrics_text(metrics) to `path` by rename (through "PATH.temp",
/// which the textfile collector, reading only *.prom, passes over). A file
/// that cannot be written is warned about, "Warning - unable to write the
/// metrics file 'PATH': reason", and the run goes on.
void write_metrics(const std::string& path, const run_metrics& metrics);
