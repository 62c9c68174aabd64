// The one error that ends a run: thrown where it is found, caught by main.
#pragma once

#include <stdexcept>
#include <string>

/// A failure after which the run cannot go on. main writes "Fatal error: "
/// and the message (or "Fatal memory error" for out_of_memory) to standard
/// error and ends with status 1; unwinding on the way releases the
/// connections, the helper threads and the temporary files.
class fatal_error : public std::runtime_error {
public:
    explicit fatal_error(const std::string& message) : std::runtime_error(message) {}

    /// The error for memory that could not be had.
    static fatal_error out_of_memory() {
        fatal_error e("memory");
        e.memory_ = true;
        return e;
    }
    bool is_memory() const { return memory_; }

private:
    bool memory_ = false;
};
