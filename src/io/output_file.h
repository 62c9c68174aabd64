// Output files that are only ever replaced whole: written under a
// temporary name in the same directory, checked, synced and renamed.
#pragma once

#include <cstdio>
#include <string>

/// One output file being written. `fp` is null while the file is not open.
struct output_file {
    FILE* fp = nullptr;
    std::string path;       // final name
    std::string temp_path;  // name while being written
    std::string label;        // temporary file as messages name it, e.g. "data.temp"
    std::string final_label;  // final file as messages name it, e.g. "data"
    // Set by output_open_in_memory: the bytes written so far live in memory.
    bool in_memory = false;
    char* memory = nullptr;
    size_t memory_size = 0;
    const char* open_error = nullptr;
};

/// Names `f` after `path`: it is written as `<path>.temp`, and messages
/// name both files as they are.
void output_name(output_file& f, const std::string& path);

/// Opens `f.temp_path` for writing (created or truncated). Returns false
/// when it cannot be opened; `f.fp` then stays null.
bool output_open(output_file& f);

/// Opens `f` in memory. output_finish then hands the bytes to a background
/// writer, which leaves the installed file alone when it already holds
/// exactly these bytes (its time stamp too, so named reloads only the zones
/// that changed), and otherwise writes the temporary file, which
/// output_install_all then installs like output_open's. When the temporary
/// file cannot be created, the process ends with the fatal error
/// `open_error`, at the next output_finish of an in-memory file or at
/// output_install_all, whichever comes first. Returns false only when
/// memory runs out.
bool output_open_in_memory(output_file& f, const char* open_error);

/// Flushes and closes the file, checking every step. On a write error the
/// process ends with "Unable to write file '<label>'"; the previous file
/// under `f.path` is untouched. On success the file is queued for
/// installation by output_install_all (an in-memory file once the
/// background writer has written it). With `queue` false the file is only
/// checked and closed.
void output_finish(output_file& f, bool queue = true);

/// Makes everything queued by output_finish durable (one sync of each
/// directory), then renames each temporary file to its final name in the
/// order queued. A failed rename ends the process with
/// "Unable to move '<temp label>' to '<final label>'".
void output_install_all();

/// Removes the temporary files still queued or open (for a fatal error or
/// a cycle that installs nothing). Files whose path equals `keep` stay.
void output_discard_all(const char* keep = nullptr);

