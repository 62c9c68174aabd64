/*
 * Turns the counters of a run into Prometheus text and puts that text in place as a file. The
 * values live in the run_metrics the caller passes in, and nothing is kept here between calls.
 * Writing builds the whole text first, family by family through the small helpers, then replaces
 * the file in one step, so a failure leaves the previous file standing and costs only a warning.
 */
#include "cycle/metrics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "text/escape.h"

namespace {

// Fixed notation keeps a Unix time whole: 1700000000.25 becomes "1700000000.250000", where %g
// would round it to "1.7e+09".
std::string number(double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

// %g drops trailing zeros, so the bounds 0.005, 1 and 10 give the le labels "0.005", "1" and "10".
std::string bound(double value) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Must come before the samples of the same name. The help text goes out unescaped, so it has to be
// a single line without backslashes.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// The name may carry its labels in braces; it is written as given, so label values must already be
// escaped.
void sample(std::string& out, const std::string& name, const std::string& value) {
    out += name + " " + value + "\n";
}

// A double passed here would convert silently and lose its fraction, which is why callers put
// doubles through number() first.
void sample(std::string& out, const std::string& name, uint64_t value) { sample(out, name, std::to_string(value)); }

}  // namespace

void run_metrics::observe_change_to_command(double seconds) {
    // Buckets are cumulative: 0.03 s raises the one for 0.05 and every larger bound, while 12 s
    // raises none and shows only in the count and sum.
    for (size_t i = 0; i < change_bounds.size(); i++)
        if (seconds <= change_bounds[i]) change_buckets[i]++;
    change_count++;
    change_sum += seconds;
}

double unix_now() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string metrics_text(const run_metrics& m) {
    std::string out;
    family(out, "zonarium_last_success_timestamp_seconds", "gauge",
           "Unix time of the last cycle that left the outputs current (0: none yet).");
    sample(out, "zonarium_last_success_timestamp_seconds", number(m.last_success));
    family(out, "zonarium_last_attempt_timestamp_seconds", "gauge",
           "Unix time of the last cycle or regeneration, successful or not (0: none yet).");
    sample(out, "zonarium_last_attempt_timestamp_seconds", number(m.last_attempt));
    family(out, "zonarium_zones", "gauge", "Zones that the outputs of the last install publish.");
    sample(out, "zonarium_zones", m.zones);
    family(out, "zonarium_record_sets", "gauge", "Record sets that the last install published, once per zone name.");
    sample(out, "zonarium_record_sets", m.record_sets);
    family(out, "zonarium_left_out_total", "counter",
           "Records, record sets and zones left out of the outputs with a warning.");
    sample(out, "zonarium_left_out_total{what=\"record\"}", m.left_out_records);
    sample(out, "zonarium_left_out_total{what=\"set\"}", m.left_out_sets);
    sample(out, "zonarium_left_out_total{what=\"zone\"}", m.left_out_zones);
    family(out, "zonarium_regenerations_total", "counter", "Exports that went on to the install, installed or refused.");
    sample(out, "zonarium_regenerations_total", m.regenerations);
    family(out, "zonarium_install_refused_total", "counter",
           "Installs refused by a guard: the shrink guard, or no zone with a readable serial.");
    sample(out, "zonarium_install_refused_total{guard=\"shrink\"}", m.refused_shrink);
    sample(out, "zonarium_install_refused_total{guard=\"no_serial\"}", m.refused_no_serial);
    family(out, "zonarium_connection_failures_total", "counter", "Cycles that could use no server of the list.");
    sample(out, "zonarium_connection_failures_total", m.connection_failures);
    family(out, "zonarium_command_failures_total", "counter",
           "Runs of the -e command that could not start, exited non-zero or were killed.");
    sample(out, "zonarium_command_failures_total", m.command_failures);
    family(out, "zonarium_export_seconds", "gauge", "Seconds the last regeneration took, reading through installing.");
    sample(out, "zonarium_export_seconds", number(m.export_seconds));
    family(out, "zonarium_change_to_command_seconds", "histogram",
           "Seconds from a change pushed by the server to the start of the command that follows its install.");
    // The stored counts are cumulative already, so they are written without adding them up.
    for (size_t i = 0; i < run_metrics::change_bounds.size(); i++)
        sample(out, "zonarium_change_to_command_seconds_bucket{le=\"" + bound(run_metrics::change_bounds[i]) + "\"}",
               m.change_buckets[i]);
    // Every observation lies at or below +Inf, so this bucket equals the total count.
    sample(out, "zonarium_change_to_command_seconds_bucket{le=\"+Inf\"}", m.change_count);
    sample(out, "zonarium_change_to_command_seconds_sum", number(m.change_sum));
    sample(out, "zonarium_change_to_command_seconds_count", m.change_count);
    family(out, "zonarium_push_active", "gauge", "1 while a content synchronization session runs, 0 while polling.");
    sample(out, "zonarium_push_active", m.push_active ? 1 : 0);
    return out;
}

void write_metrics(const std::string& path, const run_metrics& metrics) {
    const std::string text = metrics_text(metrics);
    // Beside the target, so that the rename stays within one directory and replaces the old file
    // at once.
    const std::string temp = path + ".temp";
    FILE* fp = fopen(temp.c_str(), "w");
    bool ok = fp != nullptr;
    int error = errno;
    if (fp) {
        // Flushing here brings out errors of buffered data, such as a full disk, while errno still
        // tells the reason.
        ok = fwrite(text.data(), 1, text.size(), fp) == text.size() && fflush(fp) == 0;
        if (!ok) error = errno;
        // Closes the file after a failed write too, but keeps the first error as the one reported.
        if (fclose(fp) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (ok && rename(temp.c_str(), path.c_str()) != 0) {
            ok = false;
            error = errno;
        }
        // The reason is already saved in error, so whatever unlink does to errno cannot alter the
        // warning.
        if (!ok) unlink(temp.c_str());
    }
    if (!ok)
        fprintf(stderr, "Warning - unable to write the metrics file '%s': %s\n", message_text(path).c_str(),
                strerror(error));
}
