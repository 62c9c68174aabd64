// The signals an operator steers a run with.
#pragma once

#include <csignal>

/// SIGHUP (regenerate now) and SIGTERM / SIGINT (stop at the next safe
/// point). The constructor blocks the three in the calling thread, so that
/// every thread started after it (the helper threads of a cycle) has them
/// blocked too; they stay pending until this object takes them. No handler
/// runs, so a signal never interrupts a system call of the export half-way.
/// Build it in main before any thread is started.
class run_signals {
public:
    run_signals();
    run_signals(const run_signals&) = delete;
    run_signals& operator=(const run_signals&) = delete;

    /// Takes every pending signal without waiting.
    void poll();

    /// Waits up to `seconds` for one of the signals and takes it; returns
    /// at once when a stop or a regeneration is already asked for.
    void sleep(unsigned seconds);
    /// The same, for `ms` milliseconds.
    void sleep_ms(unsigned long long ms);

    /// A stop has been asked for (SIGTERM or SIGINT), and by which signal.
    bool stop() const { return stop_signal_ != 0; }
    int stop_signal() const { return stop_signal_; }

    /// Whether a regeneration has been asked for since the last call; the
    /// request is cleared.
    bool take_reload();
    /// Whether a regeneration is asked for, without clearing it.
    bool reload_pending() const { return reload_; }

    /// The signals as a set, for a child process's mask to leave out.
    const sigset_t& blocked() const { return set_; }

private:
    void take(int signal_number);

    sigset_t set_;
    int stop_signal_ = 0;
    bool reload_ = false;
};
