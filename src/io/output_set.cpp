#include "io/output_set.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <set>
#include <stdexcept>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/fatal_error.h"
#include "text/run_stopped.h"

namespace {

// The most files an install syncs one by one; more, and one sync of each
// file system holding them costs less.
constexpr size_t few_files = 64;

[[noreturn]] void throw_job_failure(const write_job& job) {
    if (job.result == write_job::outcome::open_failed) throw fatal_error(job.open_error);
    throw fatal_error("Unable to write file '" + job.failed_label() + "'");
}

}  // namespace

output_set::output_set(const settings& options, std::function<bool()> stop_requested)
    : options_(options), stop_requested_(std::move(stop_requested)), dry_(options.dry_run) {}

output_set::~output_set() {
    if (!done_) discard();
}

output_set::memory_output::~memory_output() {
    if (fp) fclose(fp);
    free(data);
}

void output_set::memory_output::open() {
    fp = open_memstream(&data, &size);
    if (!fp) throw fatal_error::out_of_memory();
    __fsetlocking(fp, FSETLOCKING_BYCALLER);
}

void output_set::memory_output::close() {
    if (!fp) return;
    const bool ok = fflush(fp) == 0 && !ferror(fp);
    const bool closed = fclose(fp) == 0;
    fp = nullptr;
    if (!ok || !closed) throw fatal_error::out_of_memory();
}

void output_set::open() {
    if (dry_) {
        // Nothing of a dry run reaches the disk, not even a temporary file.
        if (options_.ldifname[0] && options_.ldifname[0] != '-') {
            dry_ldif_.emplace().open();
            ldif_stream_ = dry_ldif_->fp;
        }
        if (options_.output & output_tinydns) dry_tiny_.emplace().open();
        if (options_.output & output_bind) dry_master_.emplace().open();
        return;
    }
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

FILE* output_set::open_zone_file(std::string_view zone_name) {
    if (!start_view_zone(zone_name)) return nullptr;
    return open_memory_file();
}

bool output_set::start_view_zone(std::string_view zone_name) {
    // Between two zones the export holds nothing that a stop could break.
    // Asking is a system call: once a millisecond is soon enough.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_checkpoint_ >= std::chrono::milliseconds(1)) {
        last_checkpoint_ = now;
        checkpoint();
    }
    try {
        return zone_names_.insert(zone_name, zone_id_);
    } catch (const std::bad_alloc&) {
        throw fatal_error::out_of_memory();
    } catch (const std::length_error&) {
        throw fatal_error::out_of_memory();
    }
}

void output_set::use_views(std::vector<std::string> names) {
    // A dry run makes no directory either; it compares with what is there.
    for (const std::string& name : names) {
        if (dry_) break;
        struct stat st;
        if (mkdir(name.c_str(), 0755) != 0 && !(errno == EEXIST && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            throw fatal_error("Unable to make directory '" + name + "' for the zone files of view " + name);
    }
    view_names_ = std::move(names);
}

FILE* output_set::open_view_file(size_t view, uint32_t tag) {
    view_ = view;
    try {
        view_files_.push_back({zone_id_, static_cast<uint16_t>(view), tag});
    } catch (const std::bad_alloc&) {
        throw fatal_error::out_of_memory();
    }
    return open_memory_file();
}

FILE* output_set::open_memory_file() {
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
    if (dry_) {
        struct freed {
            char*& memory;
            ~freed() {
                free(memory);
                memory = nullptr;
            }
        } free_after{zone_memory_};
        // Named as its file is, under its view's directory with views.
        std::string name(zone_names_.at(zone_id_));
        if (!view_names_.empty()) name = view_names_[view_] + "/" + name;
        compare_dry_zone_file(name, std::string_view(zone_memory_, zone_size_));
        return;
    }
    auto job = std::make_unique<write_job>();
    job->memory = zone_memory_;
    zone_memory_ = nullptr;
    job->size = zone_size_;
    zone_size_ = 0;
    if (view_names_.empty()) {
        job->names = names_for(std::string(zone_names_.at(zone_id_)) + ".db");
        job->id = zone_id_;
    } else {
        job->names = names_for(view_names_[view_] + "/" + std::string(zone_names_.at(zone_id_)) + ".db");
        job->id = static_cast<uint32_t>(view_files_.size() - 1);
    }
    job->open_error = "Unable to open db-file for writing";
    // A failure of an earlier file ends the cycle now rather than after the
    // whole export.
    if (const write_job* failed = writer_.first_failure()) throw_job_failure(*failed);
    writer_.submit(std::move(job));
}

void output_set::zone_file_names(size_t i, file_names& out) const {
    const written_file& w = writer_.written()[i];
    // Filled in place: assign keeps the strings' memory from one file to
    // the next.
    if (view_names_.empty()) {
        std::string_view name = zone_names_.at(w.id);
        out.path.assign(name.data(), name.size()).append(".db");
    } else {
        const view_file_entry& f = view_files_[w.id];
        std::string_view name = zone_names_.at(f.zone);
        out.path.assign(view_names_[f.view]).append("/").append(name.data(), name.size()).append(".db");
    }
    out.temp_path.assign(out.path).append(".temp");
    out.label.assign(out.temp_path);
    out.final_label.assign(out.path);
    out.in_place = w.in_place;
}

void output_set::remove_written(size_t installed) const {
    file_names f;
    for (size_t i = 0; i < writer_.written().size(); i++) {
        zone_file_names(i, f);
        if (!f.in_place) unlink(f.temp_path.c_str());
        else if (i >= installed) unlink(f.path.c_str());
    }
}

void output_set::collect_written() {
    writer_.wait_all(false);
    if (const write_job* failed = writer_.first_failure()) {
        // Every file the writer made goes with the failed cycle.
        remove_written(0);
        throw_job_failure(*failed);
    }
    if (writer_.untracked()) {
        remove_written(0);
        throw fatal_error::out_of_memory();
    }
}

void output_set::compare_dry_zone_file(std::string_view zone_name, std::string_view text) {
    std::string installed;
    const std::string name(zone_name);
    const bool exists = read_whole_file(name + ".db", installed);
    zone_change change;
    if (compare_zone_file(name, exists, installed, text, options_.show_diff, change))
        changes_.zone_files.push_back(std::move(change));
}

void output_set::compare_outputs() {
    const bool hunks = options_.show_diff;
    std::string installed;
    if (dry_master_) {
        const std::string_view fresh = dry_master_->text();
        const bool exists = read_whole_file("named.zones", installed);
        changes_.zone_list_changed = !exists || installed != fresh;
        if (changes_.zone_list_changed && hunks)
            changes_.zone_list_hunks = diff_lines(split_lines(installed), split_lines(fresh), true).hunks;
        // What the install would remove after the new zone list: the files
        // the installed one names and the new one does not.
        changes_.add_removed_zone_files(find_stale_zone_files(installed, fresh).files, hunks);
    }
    if (dry_tiny_) {
        const std::string_view fresh = dry_tiny_->text();
        const bool exists = read_whole_file(options_.tinydns_textfile, installed);
        changes_.data_changed = !exists || installed != fresh;
        if (changes_.data_changed) changes_.data_zones = compare_data_zones(installed, fresh, hunks);
    }
    if (dry_ldif_) {
        const bool exists = read_whole_file(options_.ldifname, installed);
        changes_.ldif_changed = !exists || installed != dry_ldif_->text();
    }
}

void output_set::finish() {
    if (finished_) return;
    finish_zone_file();
    if (dry_) {
        for (auto* f : {&dry_master_, &dry_tiny_, &dry_ldif_})
            if (*f) (*f)->close();
        ldif_stream_ = nullptr;
        compare_outputs();
        finished_ = true;
        return;
    }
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
    collect_written();
    finished_ = true;
}

std::vector<shrink_finding> output_set::shrinkage(int32_t limit) const {
    std::vector<shrink_finding> findings;
    shrink_finding f;
    if (dry_) {
        if (dry_master_ && compare_published("named.zones", zones_in_zone_list("named.zones"),
                                             zones_in_zone_list_text(dry_master_->text()), limit, f))
            findings.push_back(f);
        if (dry_tiny_ && compare_published("data", zones_in_data(options_.tinydns_textfile),
                                           zones_in_data_text(dry_tiny_->text()), limit, f))
            findings.push_back(f);
        return findings;
    }
    // The installed and the new file are read at once, each on a thread of
    // its own (the bench's data file of 100,000 zones is 97 MB); one output
    // after the other, so that no more than two lists of names are held.
    auto compare = [&](const file_names& names, name_list (*read)(const std::string&)) {
        std::future<name_list> installed = std::async(std::launch::async, read, names.path);
        const name_list fresh = read(names.temp_path);
        if (compare_published(names.final_label, installed.get(), fresh, limit, f)) findings.push_back(f);
    };
    if (master_) compare(master_->names(), zone_list_names);
    if (tiny_) compare(tiny_->names(), data_file_names);
    return findings;
}

std::vector<std::string> output_set::written_zone_files() const {
    std::vector<std::string> names;
    names.reserve(writer_.written().size());
    // With views a file's id is its place among the views' files, each of
    // which names its zone.
    for (const written_file& w : writer_.written())
        names.emplace_back(zone_names_.at(view_names_.empty() ? w.id : view_files_[w.id].zone));
    return names;
}

void output_set::compare_with_installed(zone_changes& changes) const {
    std::string installed, fresh;
    if (master_) {
        read_whole_file(master_->names().path, installed);
        read_whole_file(master_->names().temp_path, fresh);
        changes.note_sets(zones_in_zone_list_text(installed), zones_in_zone_list_text(fresh));
        changes.zone_list_changed = installed != fresh;
        for (const std::string& zone : written_zone_files()) changes.note(zone, change_kind::changed);
    }
    if (tiny_) {
        read_whole_file(tiny_->names().path, installed);
        read_whole_file(tiny_->names().temp_path, fresh);
        changes.data_changed = installed != fresh;
        if (changes.data_changed) changes.note_all(compare_data_zones(installed, fresh, false));
    }
}

void output_set::keep_installed_data() {
    if (!tiny_) return;
    tiny_->keep_temp(false);
    tiny_.reset();
}

void output_set::keep_installed_zone_list() {
    // The output file removes its temporary file as it goes.
    master_.reset();
}

void output_set::install() {
    if (dry_) throw std::logic_error("a dry run installs nothing");
    finish();
    std::vector<file_names> others;
    if (master_) others.push_back(master_->names());
    if (tiny_) others.push_back(tiny_->names());
    if (ldif_file_) others.push_back(ldif_file_->names());
    const size_t zones = writer_.written().size();
    install_list order{zones + others.size(), [&](size_t i, file_names& out) {
                           if (i < zones) zone_file_names(i, out);
                           else out = others[i - zones];
                       }};
    // A regeneration of a few zones syncs its files, not every file system
    // that holds them (with whatever else is waiting to be written there).
    order.each_file = order.count <= few_files;
    // The zone files that named.zones names today and the new one does not
    // (the other form's after a switch of --bind-views, those of zones and
    // views that left) go once the new one is in place: named must never
    // read a zone list that names a missing file.
    stale_zone_files stale;
    if (master_) stale = find_stale_zone_files_in(master_->names().path, master_->names().temp_path);
    auto remove_stale = [&] {
        for (const auto& [path, reason] : remove_stale_zone_files(stale))
            fprintf(stderr, "Warning - unable to remove %s, a zone file named.zones no longer names: %s\n",
                    path.c_str(), reason.c_str());
    };
    size_t installed = 0;
    try {
        install_files(order, sync_file_system, &installed);
    } catch (const fatal_error&) {
        // named.zones comes right after the zone files.
        if (master_ && installed > zones) remove_stale();
        // What is not in place yet goes; data.temp stays, as after any
        // failed cycle. A zone file created under its final name counts as
        // installed when it comes before the file that failed, as a renamed
        // one does; the others go.
        remove_written(installed);
        done_ = true;  // cleaned up here: the destructor leaves the rest alone
        for (const file_names& f : others)
            if (!tiny_ || f.temp_path != tiny_->names().temp_path) unlink(f.temp_path.c_str());
        throw;
    }
    done_ = true;
    for (auto* f : {&master_, &tiny_, &ldif_file_})
        if (*f) (*f)->mark_installed();
    remove_stale();
}

void output_set::discard_all() {
    if (done_) return;
    // Zone files already written go with discard, wherever they wait.
    discard();
    if (tiny_) tiny_->keep_temp(false);
    // The output files remove their temporary files as they go.
    for (auto* f : {&master_, &tiny_, &ldif_file_}) f->reset();
    for (auto* f : {&dry_master_, &dry_tiny_, &dry_ldif_}) f->reset();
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
    // Whatever the writer made goes too.
    writer_.wait_all(true);
    remove_written(0);
    // The output files remove their own temporary files as they go.
}
