// zonarium: publishes the DNS data of an LDAP directory as a tinydns data
// file and as BIND zone files. This file holds main and the run cycle; it is
// the only place where outputs are opened, closed and installed.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/fatal.h"
#include "config/options.h"
#include "directory/directory.h"
#include "export/readers.h"
#include "export/streams.h"
#include "io/output_file.h"

namespace {

// The fingerprint found by the last regenerating cycle. A count of -1 is
// never computed, so a daemon's first cycle always regenerates.
serial_checksum last_checksum{-1, 0};

output_file ldif_file, tiny_file, master_file;

void open_outputs() {
    if (options.ldifname[0]) {
        if (options.ldifname[0] == '-') {
            ldifout = stdout;
        } else {
            output_name(ldif_file, options.ldifname);
            if (!output_open(ldif_file)) die_exit("Unable to open LDIF-file for writing");
            ldifout = ldif_file.fp;
        }
    }
    if (options.output & output_tinydns) {
        tiny_file.path = tinydns_textfile;
        tiny_file.temp_path = tinydns_texttemp;
        tiny_file.label = "data.temp";
        tiny_file.final_label = "data";
        if (!output_open(tiny_file)) die_exit("Unable to open file 'data.temp' for writing");
        tinyfile = tiny_file.fp;
    }
    if (options.output & output_bind) {
        output_name(master_file, "named.zones");
        if (!output_open(master_file)) die_exit("Unable to open file 'named.zones' for writing");
        namedmaster = master_file.fp;
    }
}

// Closes the outputs of a regenerating cycle and installs them. With
// `install_data` false the tinydns data file stays under its temporary name.
void close_and_install(bool install_data) {
    if (namedmaster) {
        namedmaster = nullptr;
        output_finish(master_file);
    }
    if (tinyfile) {
        tinyfile = nullptr;
        output_finish(tiny_file, install_data);
    }
    if (ldifout) {
        if (ldifout == stdout) {
            // Later cycles of a daemon still write to standard output.
            if (fflush(stdout) != 0) die_exit("Unable to write LDIF output to standard output");
        } else {
            output_finish(ldif_file);
        }
        ldifout = nullptr;
    }
    output_install_all();
}

// Runs `command` through the shell and waits for it; its status is the
// command's own business. The command starts with SIGPIPE at its default,
// which this process ignores (see main).
void run_command(const char* command) {
    posix_spawnattr_t attr;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) == 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawnattr_destroy(&attr);
}

// One run cycle: connect, test the serials (daemons only), export, install,
// run the command, unbind. Returns false when no server could be bound.
bool run_cycle() {
    if (!connect()) {
        fputs("Warning - Could not connect to any LDAP server\n", stderr);
        return false;
    }
    bool regenerate = true;
    serial_checksum current;
    if (options.is_daemon) {
        calc_checksum(current);
        if (current == last_checksum) {
            regenerate = false;
        } else {
            if (options.verbose & verbose_on) printf("DNSserial has changed in LDAP zone(s)\n");
            last_checksum = current;
        }
    }
    if (regenerate) {
        open_outputs();
        read_loccodes();
        read_dnszones();
        // An empty or unreadable directory must not replace a daemon's
        // published data: that is more likely an outage of the directory
        // than an admin's wish. A one-shot run does what it is told.
        bool install_data = !(options.is_daemon && tinyfile && last_checksum.num == 0);
        close_and_install(install_data);
        // A daemon sleeps between cycles: the memory the export used (the
        // helper threads' allocations among it) goes back to the system.
        if (options.is_daemon) malloc_trim(0);
        if (!install_data)
            fputs("Warning - no zone with a readable DNSserial found, data not installed\n", stderr);
        if (install_data && options.exec_command[0]) {
            fflush(stdout);
            fflush(stderr);
            run_command(options.exec_command);
        }
    }
    int rc = ldap_unbind_s(ldap_con);
    ldap_con = nullptr;
    if (rc != LDAP_SUCCESS) die_ldap(rc);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    umask(022);
    // The client library writes to its sockets without MSG_NOSIGNAL: a
    // server that has gone away must give a failed call (and the fatal
    // error), not a death by SIGPIPE that leaves temporary files behind.
    signal(SIGPIPE, SIG_IGN);
    main_argc = argc;
    main_argv = argv;
    parse_options();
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
    set_datadir();
    for (;;) {
        run_cycle();
        fflush(stdout);
        if (!options.is_daemon) break;
        sleep(static_cast<unsigned>(options.update_iv));
    }
    return 0;
}
