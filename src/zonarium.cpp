// zonarium: publishes the DNS data of an LDAP directory as a tinydns data
// file and as BIND zone files. main parses the settings, checks the output
// paths, detaches a daemon, takes the writer lock and runs the cycles; a
// fatal error of any cycle, and a stop asked for by a signal, end here.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/options.h"
#include "cycle/cycle.h"
#include "cycle/metrics.h"
#include "cycle/push.h"
#include "cycle/signals.h"
#include "directory/connection.h"
#include "io/output_paths.h"
#include "io/writer_lock.h"
#include "text/fatal_error.h"
#include "text/run_stopped.h"

namespace {

int run(const settings& options, run_signals& signals) {
    cycle_memory memory;
    cycle_control control;
    control.stop_requested = [&signals] {
        signals.poll();
        return signals.stop();
    };
    control.unblock = &signals.blocked();
    // A dry run writes no file, the metrics file included.
    if (!options.metrics_path.empty() && !options.dry_run)
        control.report = [&options](const run_metrics& m) { write_metrics(options.metrics_path, m); };
    auto report = [&] {
        if (control.report) control.report(memory.metrics);
    };
    report();
    if (!options.is_daemon) {
        // A one-shot run regenerates anyway; SIGHUP asks nothing more of it.
        cycle_result result = run_cycle(options, memory, control);
        report();
        fflush(stdout);
        // A dry run's status is diff's: 0 nothing would change, 2 something
        // would, 1 trouble.
        if (result == cycle_result::would_change) return 2;
        return result == cycle_result::done ? 0 : 1;
    }
    // A daemon follows the changes that the server pushes while it offers
    // content synchronization; it polls every -u seconds while the server
    // refuses it, and tries again as often while no server answers.
    push_daemon push(options);
    // After a session dropped, a server that is not back yet (restarting,
    // say) is tried again after a quarter of a second, then after twice as
    // long each time, up to -u, so that the daemon resumes soon after it
    // returns.
    unsigned long long retry_ms = 0;
    for (;;) {
        ldap_connection con = ldap_connection::bind_first(options);
        if (con) {
            push_end how = push.follow(con, memory, control, signals);
            fflush(stdout);
            if (how == push_end::dropped) {
                retry_ms = 250;
                continue;
            }
            retry_ms = 0;
        }
        control.full = signals.take_reload();
        if (control.full && options.verbose_messages()) printf("SIGHUP: regenerating\n");
        const bool no_server = !con;
        run_cycle_on(std::move(con), options, memory, control);
        report();
        fflush(stdout);
        const unsigned long long interval = static_cast<unsigned long long>(options.update_iv) * 1000;
        unsigned long long wait = interval;
        if (retry_ms > 0 && no_server) {
            wait = retry_ms < interval ? retry_ms : interval;
            retry_ms = wait * 2;
        }
        // The sleep ends at once for a stop or a regeneration asked for.
        signals.sleep_ms(wait);
        if (signals.stop()) throw run_stopped();
    }
}

// Forks the detached daemon. The parent waits until the child has taken its
// writer lock (it writes one byte to the returned pipe end then) and ends
// with status 0, or with the child's status when the child ends first; the
// child gets the pipe's write end.
int detach() {
    fflush(stdout);
    fflush(stderr);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw fatal_error(std::string("Unable to start the daemon: ") + strerror(errno));
    pid_t child = fork();
    if (child < 0) throw fatal_error(std::string("Unable to start the daemon: ") + strerror(errno));
    if (child > 0) {
        close(ready[1]);
        char byte;
        ssize_t n;
        while ((n = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n == 1) exit(0);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // The parent ends here: the only exit of the program.
        exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    close(ready[0]);
    return ready[1];
}

const char* signal_name(int s) {
    switch (s) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "a signal";
    }
}

}  // namespace

int main(int argc, char** argv) {
    umask(022);
    // The client library writes to its sockets without MSG_NOSIGNAL: a
    // server that has gone away must give a failed call (and the fatal
    // error), not a death by SIGPIPE that leaves temporary files behind.
    signal(SIGPIPE, SIG_IGN);
    // Before any thread exists, so that every thread has them blocked.
    run_signals signals;
    parsed_options parsed = parse_options(argc, argv);
    if (parsed.exit_status >= 0) return parsed.exit_status;
    warn_if_no_output(parsed);
    settings& options = parsed.options;
    warn_if_signed_zones_miss_changes(options);
    if (!set_datadir(options)) return 1;
    try {
        // Refused before the fork, so that the caller sees the status.
        check_output_paths(options);
        const int ready = options.is_daemon == 1 ? detach() : -1;
        writer_lock lock(options);
        std::optional<pid_file> pid;
        // A dry run leaves no file behind, not even for its own run.
        if (!options.pidfile.empty() && !options.dry_run) pid.emplace(options.pidfile);
        if (ready >= 0) {
            const char byte = 1;
            ssize_t w = write(ready, &byte, 1);
            (void)w;
            close(ready);
        }
        if (options.is_daemon) {
            int r = nice(19);
            (void)r;
        }
        return run(options, signals);
    } catch (const run_stopped&) {
        fflush(stdout);
        fprintf(stderr, "zonarium stopped by %s\n", signal_name(signals.stop_signal()));
        return 0;
    } catch (const fatal_error& e) {
        if (e.is_memory())
            fputs("Fatal memory error\n", stderr);
        else
            fprintf(stderr, "Fatal error: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        fputs("Fatal memory error\n", stderr);
    }
    return 1;
}
