#include "io/output_set.h"

#include <cstdlib>
#include <stdio_ext.h>
#include <unistd.h>

#include "text/fatal_error.h"
#include "text/run_stopped.h"

namespace {

[[noreturn]] void throw_job_failure(const write_job& job) {
    if (job.result == write_job::outcome::open_failed) throw fatal_error(job.open_error);
    throw fatal_error("Unable to write file '" + job.names.label + "'");
}

}  // namespace

output_set::output_set(const settings& options, std::function<bool()> stop_requested)
    : options_(options), stop_requested_(std::move(stop_requested)) {}

output_set::~output_set() {
    if (!done_) discard();
}

void output_set::open() {
    if (options_.ldifname[0]) {
        if (options_.ldifname[0] == '-') {
            ldif_stream_ = stdout;
        } else {
            ldif_file_.emplace(names_for(options_.ldifname), false);
            if (!ldif_file_->open()) throw fatal_error("Unable to open LDIF-file for writing");
            ldif_stream_ = ldif_file_->stream();
        }
    }
    if (options_.output & output_tinydns) {
        file_names names{options_.tinydns_textfile, options_.tinydns_texttemp, "data.temp", "data"};
        // data.temp stays after a failed cycle, for the admin to look at.
        tiny_.emplace(std::move(names), true);
        if (!tiny_->open()) throw fatal_error("Unable to open file 'data.temp' for writing");
    }
    if (options_.output & output_bind) {
        master_.emplace(names_for("named.zones"), false);
        if (!master_->open()) throw fatal_error("Unable to open file 'named.zones' for writing");
    }
}

void output_set::checkpoint() {
    if (!stop_requested_ || !stop_requested_()) return;
    // A stop is no failure: nothing of the cycle stays for the admin to see.
    discard_all();
    throw run_stopped();
}

FILE* output_set::open_zone_file(const std::string& zone_name) {
    // Between two zones the export holds nothing that a stop could break.
    checkpoint();
    zone_names_ = names_for(zone_name + ".db");
    zone_memory_ = nullptr;
    zone_size_ = 0;
    zone_fp_ = open_memstream(&zone_memory_, &zone_size_);
    if (!zone_fp_) throw fatal_error::out_of_memory();
    __fsetlocking(zone_fp_, FSETLOCKING_BYCALLER);
    return zone_fp_;
}

void output_set::finish_zone_file() {
    if (!zone_fp_) return;
    FILE* fp = zone_fp_;
    zone_fp_ = nullptr;
    bool ok = fflush(fp) == 0 && !ferror(fp);
    if (fclose(fp) != 0 || !ok) {
        free(zone_memory_);
        zone_memory_ = nullptr;
        throw fatal_error::out_of_memory();
    }
    auto job = std::make_unique<write_job>();
    job->names = zone_names_;
    job->memory = zone_memory_;
    job->size = zone_size_;
    job->open_error = "Unable to open db-file for writing";
    // A file written twice in one cycle must end with its later content,
    // whatever the installed file holds.
    job->compare = submitted_temp_paths_.insert(zone_names_.temp_path).second;
    zone_memory_ = nullptr;
    zone_size_ = 0;
    // A failure of an earlier file ends the cycle now rather than after the
    // whole export.
    if (const write_job* failed = writer_.first_failure()) throw_job_failure(*failed);
    writer_.submit(std::move(job));
}

std::vector<file_names> output_set::collect_written() {
    auto jobs = writer_.wait_all(false);
    submitted_temp_paths_.clear();
    for (const auto& job : jobs) {
        if (!job->failed()) continue;
        // Every temporary file the writer made goes with the failed cycle.
        for (const auto& made : jobs)
            if (made->temp_created) unlink(made->names.temp_path.c_str());
        throw_job_failure(*job);
    }
    std::vector<file_names> written;
    std::unordered_set<std::string> seen;
    for (const auto& job : jobs)
        if (job->result == write_job::outcome::written && seen.insert(job->names.temp_path).second)
            written.push_back(job->names);
    return written;
}

void output_set::finish() {
    if (finished_) return;
    finish_zone_file();
    // Checked in this order, so that the first failure named is the same
    // whatever else went wrong.
    if (master_) master_->finish();
    if (tiny_) tiny_->finish();
    if (ldif_stream_ == stdout) {
        // Later cycles of a daemon still write to standard output.
        if (fflush(stdout) != 0) throw fatal_error("Unable to write LDIF output to standard output");
    } else if (ldif_file_) {
        ldif_file_->finish();
    }
    ldif_stream_ = nullptr;
    written_ = collect_written();
    finished_ = true;
}

std::vector<shrink_finding> output_set::shrinkage(int32_t limit) const {
    std::vector<shrink_finding> findings;
    shrink_finding f;
    if (master_ &&
        compare_published(master_->names().final_label, zones_in_zone_list(master_->names().path),
                          zones_in_zone_list(master_->names().temp_path), limit, f))
        findings.push_back(f);
    if (tiny_ && compare_published(tiny_->names().final_label, zones_in_data(tiny_->names().path),
                                   zones_in_data(tiny_->names().temp_path), limit, f))
        findings.push_back(f);
    return findings;
}

void output_set::install() {
    finish();
    std::vector<file_names> order = written_;
    if (master_) order.push_back(master_->names());
    if (tiny_) order.push_back(tiny_->names());
    if (ldif_file_) order.push_back(ldif_file_->names());
    try {
        install_files(order);
    } catch (const fatal_error&) {
        // What is not in place yet goes; data.temp stays, as after any
        // failed cycle.
        for (const file_names& f : order)
            if (!tiny_ || f.temp_path != tiny_->names().temp_path) unlink(f.temp_path.c_str());
        throw;
    }
    done_ = true;
    for (auto* f : {&master_, &tiny_, &ldif_file_})
        if (*f) (*f)->mark_installed();
}

void output_set::discard_all() {
    if (done_) return;
    discard();
    // Zone files already written wait under their temporary names.
    for (const file_names& f : written_) unlink(f.temp_path.c_str());
    written_.clear();
    if (tiny_) tiny_->keep_temp(false);
    // The output files remove their temporary files as they go.
    for (auto* f : {&master_, &tiny_, &ldif_file_}) f->reset();
    ldif_stream_ = nullptr;
}

void output_set::discard() {
    done_ = true;
    if (zone_fp_) {
        fclose(zone_fp_);
        zone_fp_ = nullptr;
        free(zone_memory_);
        zone_memory_ = nullptr;
    }
    // Whatever the writer made, finished or not, goes too.
    for (const auto& job : writer_.wait_all(true))
        if (job->temp_created) unlink(job->names.temp_path.c_str());
    // The output files remove their own temporary files as they go.
}
