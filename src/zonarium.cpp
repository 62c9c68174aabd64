// zonarium: publishes the DNS data of an LDAP directory as a tinydns data
// file and as BIND zone files. main parses the settings, detaches a daemon
// and runs the cycles; a fatal error of any cycle ends here.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "config/options.h"
#include "cycle/cycle.h"
#include "text/fatal_error.h"

namespace {

int run(const settings& options) {
    cycle_memory memory;
    for (;;) {
        run_cycle(options, memory);
        fflush(stdout);
        if (!options.is_daemon) return 0;
        sleep(static_cast<unsigned>(options.update_iv));
    }
}

}  // namespace

int main(int argc, char** argv) {
    umask(022);
    // The client library writes to its sockets without MSG_NOSIGNAL: a
    // server that has gone away must give a failed call (and the fatal
    // error), not a death by SIGPIPE that leaves temporary files behind.
    signal(SIGPIPE, SIG_IGN);
    parsed_options parsed = parse_options(argc, argv);
    if (parsed.exit_status >= 0) return parsed.exit_status;
    settings& options = parsed.options;
    if (options.is_daemon == 1) {
        fflush(stdout);
        fflush(stderr);
        // The parent, and the only process when fork fails, ends here.
        if (fork() != 0) exit(0);
    }
    if (options.is_daemon) {
        int r = nice(19);
        (void)r;
    }
    set_datadir(options);
    try {
        return run(options);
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
