#include "export/ldif.h"

#include <string>

#include "text/escape.h"

namespace {

// "<label>: value" or "<label>:: BASE64"; values are counted, so a NUL or a
// newline inside one can only ever reach the stream in base64.
void write_line(FILE* out, const char* label, std::string_view value) {
    std::fputs(label, out);
    if (ldif_safe(value.data(), value.size())) {
        std::fputs(": ", out);
        std::fwrite(value.data(), 1, value.size(), out);
    } else {
        std::string encoded = base64_encode(value);
        std::fputs(":: ", out);
        std::fwrite(encoded.data(), 1, encoded.size(), out);
    }
    std::fputc('\n', out);
}

}  // namespace

void ldif_echo::dn(std::string_view dn) const {
    if (on()) write_line(out_, "dn", dn);
}

void ldif_echo::attr(const char* name, std::string_view value) const {
    if (on()) write_line(out_, name, value);
}

void ldif_echo::separator() const {
    if (on()) std::fputc('\n', out_);
}
