// Output files that are only ever replaced whole: written under a
// temporary name in the same directory, checked, synced and renamed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

/// The names of one output file.
struct file_names {
    std::string path;         // final name
    std::string temp_path;    // name while being written
    std::string label;        // temporary file as messages name it, e.g. "data.temp"
    std::string final_label;  // final file as messages name it, e.g. "data"
    bool in_place = false;    // already under its final name: synced, not renamed
};

/// Names for `path`: written as `<path>.temp`, and messages name both files
/// as they are.
file_names names_for(const std::string& path);

/// The directory part of `path`: "." for a bare name, "/" for the root.
std::string directory_of(const std::string& path);

/// One output file written through a stream under its temporary name. The
/// destructor closes a stream still open and removes the temporary file
/// unless it was installed or `keep_temp` was asked for (data.temp, which
/// admins expect to find after a failed run).
class output_file {
public:
    output_file(file_names names, bool keep_temp);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    /// Creates or truncates the temporary file. False when it cannot be
    /// opened.
    bool open();

    /// The open stream; null before open and after finish.
    FILE* stream() const { return fp_; }

    /// Appends `length` bytes of the open file `from` at `offset` to the
    /// stream, in the kernel where it can (copy_file_range). A failed read
    /// or write throws fatal_error "Unable to write file '<label>'".
    void copy_from(int from, uint64_t offset, uint64_t length);

    /// Flushes and closes the stream, checking every step. A write error
    /// throws fatal_error "Unable to write file '<label>'"; the installed
    /// file is untouched.
    void finish();

    const file_names& names() const { return names_; }

    /// Whether the destructor leaves the temporary file (see the class).
    void keep_temp(bool keep) { keep_temp_ = keep; }

    /// Tells the file that install_files renamed it into place.
    void mark_installed() { installed_ = true; }

private:
    file_names names_;
    bool keep_temp_;
    // The stream's buffer, mapped from open until the stream is closed.
    void release_buffer();
    char* buffer_ = nullptr;
    FILE* fp_ = nullptr;
    bool created_ = false;
    bool installed_ = false;
};

/// An unnamed temporary file in directory `dir`, open for reading and
/// writing, gone when closed or when the process ends, whatever way it
/// ends; null when the directory's file system cannot make one.
FILE* open_scratch_file(const std::string& dir);

/// Syncs the file system that holds directory `dir`; false when that fails.
bool sync_file_system(const std::string& dir);

/// Files to install, given one at a time so that a long list need not be
/// kept as names: `at(i, out)` fills `out` with the names of file i, for i
/// below `count`.
struct install_list {
    size_t count = 0;
    std::function<void(size_t, file_names&)> at;
    // Each file synced on its own rather than the file systems that hold
    // them: cheaper for a few files, when the file system holds much else
    // to write out.
    bool each_file = false;
};

/// Makes the finished files `files` durable (one call of `sync_directory`
/// per directory holding them; with `each_file`, an fdatasync of each file,
/// whose failure throws fatal_error "Unable to sync file '<label>'"), then
/// renames each temporary file to its
/// final name in the order given (those in place are left where they are),
/// then makes the renames durable. A failed sync throws fatal_error
/// "Unable to sync directory '<dir>'"; a failed rename "Unable to move
/// '<temp label>' to '<final label>'", with the files before it already
/// renamed. `installed`, when given, is set to the number of files before
/// the one that failed (all of them on success; 0 when a sync failed).
void install_files(const install_list& files,
                   const std::function<bool(const std::string&)>& sync_directory = sync_file_system,
                   size_t* installed = nullptr);

/// install_files for a list kept as names.
void install_files(const std::vector<file_names>& files,
                   const std::function<bool(const std::string&)>& sync_directory = sync_file_system);
