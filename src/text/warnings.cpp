#include "text/warnings.h"

#include <cstdlib>

#include "text/fatal_error.h"

namespace {

// Set and cleared by warning_capture before its export's threads start and
// after they end.
FILE* captured = nullptr;

}  // namespace

FILE* warning_stream() { return captured ? captured : stderr; }

warning_capture::warning_capture() {
    fp_ = open_memstream(&text_, &size_);
    if (!fp_) throw fatal_error::out_of_memory();
    captured = fp_;
}

warning_capture::~warning_capture() {
    if (fp_) {
        captured = nullptr;
        fclose(fp_);
    }
    free(text_);
}

std::string warning_capture::end() {
    if (!fp_) return {};
    captured = nullptr;
    const bool ok = fclose(fp_) == 0;
    fp_ = nullptr;
    if (!ok) throw fatal_error::out_of_memory();
    return std::string(text_, size_);
}
