#include "cycle/cycle.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include "directory/connection.h"
#include "export/readers.h"
#include "export/streams.h"
#include "io/output_set.h"
#include "text/escape.h"
#include "text/fatal_error.h"

namespace {

// Exports everything into freshly opened outputs and installs them.
void regenerate(const ldap_connection& con, const settings& options, bool install_data) {
    output_set files(options);
    files.open();
    export_streams out;
    out.tinydns = files.tinydns();
    out.zone_list = files.zone_list();
    out.ldif = ldif_echo(files.ldif());
    read_loccodes(con, options, out);
    read_dnszones(con, options, out, files);
    files.install(install_data);
}

}  // namespace

void run_command(const char* command, const char* shell) {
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
    int rc = posix_spawn(&pid, shell, nullptr, &attr, argv, environ);
    if (rc == 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        fprintf(stderr, "Warning - unable to run command '%s': %s\n", message_text(command).c_str(),
                strerror(rc));
    }
    posix_spawnattr_destroy(&attr);
}

bool run_cycle(const settings& options, cycle_memory& memory) {
    ldap_connection con = ldap_connection::bind_first(options);
    if (!con) {
        fputs("Warning - Could not connect to any LDAP server\n", stderr);
        return false;
    }
    bool regenerating = true;
    if (options.is_daemon) {
        serial_checksum current = calc_checksum(con, options.searchbase);
        if (current == memory.last_checksum) {
            regenerating = false;
        } else {
            if (options.verbose_messages()) printf("DNSserial has changed in LDAP zone(s)\n");
            memory.last_checksum = current;
        }
    }
    if (regenerating) {
        // An empty or unreadable directory must not replace a daemon's
        // published data: that is more likely an outage of the directory
        // than an admin's wish. A one-shot run does what it is told.
        bool install_data =
            !(options.is_daemon && (options.output & output_tinydns) && memory.last_checksum.num == 0);
        regenerate(con, options, install_data);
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
    int rc = con.unbind();
    if (rc != LDAP_SUCCESS) throw fatal_error(ldap_err2string(rc));
    return true;
}
