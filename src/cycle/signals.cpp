#include "cycle/signals.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

run_signals::run_signals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGHUP);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

void run_signals::take(int signal_number) {
    if (signal_number == SIGHUP) {
        reload_ = true;
    } else if (signal_number == SIGTERM || signal_number == SIGINT) {
        // The first stop signal is the one named.
        if (!stop_signal_) stop_signal_ = signal_number;
    }
}

void run_signals::poll() {
    const timespec now{0, 0};
    int s;
    while ((s = sigtimedwait(&set_, nullptr, &now)) > 0) take(s);
}

void run_signals::sleep(unsigned seconds) { sleep_ms(seconds * 1000ULL); }

void run_signals::sleep_ms(unsigned long long ms) {
    poll();
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    while (!stop() && !reload_) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            left.tv_sec -= 1;
        }
        if (left.tv_sec < 0) return;
        // Waiting in sigtimedwait leaves no window in which a signal could
        // come between a check and the start of the sleep.
        int s = sigtimedwait(&set_, nullptr, &left);
        if (s > 0) take(s);
        else if (errno == EAGAIN) return;
        // EINTR (a stop and continue, say): the rest of the time is waited.
    }
}

bool run_signals::take_reload() {
    bool r = reload_;
    reload_ = false;
    return r;
}
