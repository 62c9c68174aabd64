// The LDIF echo: every entry the readers read, for re-import.
#pragma once

#include <cstdio>
#include <string_view>

/// Writes LDIF to a stream; off when it has none. An entry exported more
/// than once (once per zone name) is echoed once: the later exports run
/// under a `muted` scope.
class ldif_echo {
public:
    explicit ldif_echo(FILE* out = nullptr) : out_(out) {}

    /// True while the echo writes.
    bool on() const { return out_ != nullptr && !muted_; }

    /// "dn: %s\n", or "dn:: BASE64\n" when the DN is not a safe LDIF string.
    void dn(std::string_view dn) const;

    /// "%s: %s\n" with the attribute's name and a value, or "name:: BASE64\n"
    /// when the value is not a safe LDIF string.
    void attr(const char* name, std::string_view value) const;

    /// The separator "\n".
    void separator() const;

    /// Silences the echo while it lives (when `mute` holds), and restores
    /// what was before when it goes.
    class muted {
    public:
        explicit muted(ldif_echo& echo, bool mute = true) : echo_(echo), was_(echo.muted_) {
            if (mute) echo_.muted_ = true;
        }
        ~muted() { echo_.muted_ = was_; }
        muted(const muted&) = delete;
        muted& operator=(const muted&) = delete;

    private:
        ldif_echo& echo_;
        bool was_;
    };

private:
    FILE* out_;
    bool muted_ = false;
};
