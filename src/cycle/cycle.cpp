/*
 * Takes one cycle from an LDAP connection to installed output files. A daemon first compares a
 * checksum of the serials with the remembered one; a one-shot run goes straight to the export. The
 * export fills new outputs, the shrink guard judges them, and they are then installed or
 * discarded, while a dry run prints a plan instead. After an install the configured command is
 * told of the changes through its environment and a temporary file. `cycle_memory` links the
 * cycles: its pending flags and gathered changes let a later cycle take up a refused install or a
 * failed command.
 */
#include "cycle/cycle.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "directory/connection.h"
#include "cycle/metrics.h"
#include "export/readers.h"
#include "export/streams.h"
#include "io/changes.h"
#include "io/output_set.h"
#include "io/published.h"
#include "text/escape.h"
#include "text/fatal_error.h"
#include "text/run_stopped.h"

namespace {

// Exports everything into the freshly opened outputs `files` and finishes
// them: what is left is the install. `tally`, when given, counts.
void export_all(const ldap_connection& con, const settings& options, output_set& files,
                export_tally* tally = nullptr) {
    files.open();
    export_streams out;
    out.tally = tally;
    out.tinydns = files.tinydns();
    out.zone_list = files.zone_list();
    out.ldif = ldif_echo(files.ldif());
    // The order matters with views: the location members decide the views, and `files` must have
    // the view names before the zones are read into it. Without BIND output the view setting has
    // no effect and the plain path is taken.
    if (options.bind_views && (options.output & output_bind)) {
        std::vector<location_member> members;
        read_loccodes(con, options, out, &members);
        const view_plan views = read_bind_views(con, options, members);
        std::vector<std::string> names;
        for (const bind_view& v : views.views) names.push_back(v.name);
        files.use_views(std::move(names));
        read_dnszones(con, options, out, files, &views);
    } else {
        read_loccodes(con, options, out);
        read_dnszones(con, options, out, files);
    }
    files.finish();
    // The last safe point before the renames.
    files.checkpoint();
}

// Exports everything into freshly opened outputs and, unless the shrink
// guard (with `limit`) refuses them, installs them. True when installed;
// then what the install changed is added to `changes`, when given.
bool regenerate(const ldap_connection& con, const settings& options, int32_t limit,
                const cycle_control& control, export_tally& tally, zone_changes* changes) {
    output_set files(options, control.stop_requested);
    export_all(con, options, files, &tally);
    std::vector<shrink_finding> findings = files.shrinkage(limit);
    if (!findings.empty()) {
        // A refusal drops the new outputs before anything is reported, so the installed files stay
        // as they were. Standard output is flushed first to keep its earlier lines ahead of the
        // messages on standard error.
        files.discard_all();
        fflush(stdout);
        for (const std::string& line : shrink_messages(findings, limit)) fprintf(stderr, "%s\n", line.c_str());
        return false;
    }
    // Collected apart from `changes` until the install has returned: if install throws, the
    // caller's list does not name changes that never took effect.
    zone_changes these;
    // Every zone is compared with the installed files for the command only.
    if (changes) files.compare_with_installed(these);
    // The comparison has to come before this call, since afterwards the installed files are the
    // new ones and no difference would be left to find.
    files.install();
    if (changes) changes->merge(these);
    return true;
}

// A dry run: exports as regenerate does, then prints the plan and the
// shrink guard's verdict instead of installing. True when anything would
// change.
bool plan(const ldap_connection& con, const settings& options, int32_t limit, const cycle_control& control) {
    output_set files(options, control.stop_requested);
    export_all(con, options, files);
    std::vector<shrink_finding> findings = files.shrinkage(limit);
    const output_changes& changes = files.changes();
    const bool bind = (options.output & output_bind) != 0;
    // Only a path counts as a file here: an empty name means no LDIF, and one starting with '-'
    // means standard output, where there is no installed file to compare with.
    const bool ldif_file = options.ldifname[0] && options.ldifname[0] != '-';
    write_plan(stdout, changes, bind, (options.output & output_tinydns) != 0, bind, ldif_file);
    if (findings.empty()) {
        puts("shrink guard: would install");
    } else {
        for (const shrink_finding& f : findings) printf("shrink guard: %s\n", shrink_finding_text(f).c_str());
        printf("shrink guard: would refuse (%s); --force installs anyway, --max-shrink PERCENT sets the limit\n",
               shrink_rule(limit).c_str());
    }
    if (options.show_diff) write_plan_diffs(stdout, changes);
    // Taken while the outputs still exist, so that the answer does not depend on what `files`
    // keeps after discarding them.
    const bool any = changes.any();
    files.discard_all();
    // The plan is the whole result of a dry run, so output that cannot be written, as on a full
    // disk, ends the run instead of passing for a complete plan.
    if (fflush(stdout) != 0) throw fatal_error("Unable to write the plan to standard output");
    return any;
}

// The zones that the installed zone list and data file publish.
size_t published_zones(const settings& options) {
    // A set, so that a zone published in both outputs counts once: a.example and b.example in
    // named.zones and b.example in the data file make 2.
    std::set<std::string> zones;
    if (options.output & output_bind) zones = zones_in_zone_list("named.zones");
    if (options.output & output_tinydns) {
        std::set<std::string> data = zones_in_data(options.tinydns_textfile);
        zones.insert(data.begin(), data.end());
    }
    return zones.size();
}

}  // namespace

// Uses posix_spawn with attributes for the signal state, then waits for the child, so the caller
// is held up as long as the command runs. With a null `environment` the child gets this process's
// environment as it is.
bool run_command(const char* command, const char* shell, const sigset_t* unblock,
                 const std::vector<std::string>* environment) {
    posix_spawnattr_t attr;
    sigset_t defaults;
    // An ignored signal stays ignored across exec, so SIGPIPE has to be reset explicitly for the
    // command.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    sigset_t mask;
    if (unblock) {
        // This process keeps its stop and reload signals blocked; the
        // command is an ordinary process that they end as usual.
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        // The child's mask is this thread's current one less the signals in `unblock`; other
        // blocked signals stay blocked. Comparing with 1 also passes over the -1 that sigismember
        // gives for a number it rejects.
        for (int s = 1; s < NSIG; s++)
            if (sigismember(unblock, s) == 1) sigdelset(&mask, s);
        posix_spawnattr_setsigmask(&attr, &mask);
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    // The default set and the mask stored in `attr` take effect only through these flags, which is
    // why the mask's flag is added only when `unblock` was given.
    posix_spawnattr_setflags(&attr, flags);
    char sh[] = "sh", dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
    pid_t pid;
    bool ok = false;
    // Holds borrowed pointers into `environ` and into the strings of `environment`, so neither may
    // change before posix_spawn has returned.
    std::vector<char*> env;
    if (environment) {
        for (char** e = environ; *e; e++) {
            bool replaced = false;
            for (const std::string& mine : *environment) {
                // The compared length includes the '=', so only a whole name matches: for "A=1" it
                // is 2, which replaces "A=0" but keeps "AB=0". Each entry must therefore contain a
                // '='.
                const size_t name = mine.find('=') + 1;
                if (!strncmp(*e, mine.c_str(), name)) replaced = true;
            }
            if (!replaced) env.push_back(*e);
        }
        for (const std::string& mine : *environment) env.push_back(const_cast<char*>(mine.c_str()));
        env.push_back(nullptr);
    }
    int rc = posix_spawn(&pid, shell, nullptr, &attr, argv, environment ? env.data() : environ);
    if (rc == 0) {
        int status = 0;
        // A signal handler that interrupts the wait is no sign that the command has ended, so the
        // wait is repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ok = true;
        } else if (WIFSIGNALED(status)) {
            fprintf(stderr, "Warning - command '%s' was killed by signal %d (%s)\n", message_text(command).c_str(),
                    WTERMSIG(status), strsignal(WTERMSIG(status)));
        } else {
            fprintf(stderr, "Warning - command '%s' exited with status %d\n", message_text(command).c_str(),
                    WIFEXITED(status) ? WEXITSTATUS(status) : status);
        }
    } else {
        // posix_spawn returns its error number, so the message uses `rc` and not errno.
        fprintf(stderr, "Warning - unable to run command '%s': %s\n", message_text(command).c_str(),
                strerror(rc));
    }
    posix_spawnattr_destroy(&attr);
    return ok;
}

bool run_update_command(const settings& options, cycle_memory& memory, const sigset_t* unblock) {
    // The command shares these streams' descriptors; text still buffered here would otherwise
    // appear after the command's own output.
    fflush(stdout);
    fflush(stderr);
    const char* tmpdir = getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative is passed over for /tmp, so the path told to the
    // command does not depend on a working directory.
    std::string path = std::string(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/zonarium-zones.XXXXXX";
    // mkstemp creates the file and writes its final name over the X's in `path`, which is then the
    // name given to the command and the one removed later.
    int fd = mkstemp(&path[0]);
    FILE* fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    bool written = fp != nullptr;
    if (fp) {
        for (const std::string& line : memory.changes.lines()) fprintf(fp, "%s\n", line.c_str());
        // Buffered data may fail to reach the disk only at the flush or the close, so both results
        // count. fclose stands first in the next condition so that the stream is closed even after
        // a failed write.
        written = fflush(fp) == 0 && !ferror(fp);
        written = fclose(fp) == 0 && written;
    } else if (fd >= 0) {
        // Without a stream from fdopen the descriptor is still owned here; otherwise fclose has
        // closed it.
        close(fd);
    }
    if (!written) {
        fprintf(stderr, "Warning - unable to write the list of changed zones to %s: %s, command not run\n",
                message_text(path).c_str(), strerror(errno));
        if (fd >= 0) unlink(path.c_str());
        memory.command_pending = true;
        return false;
    }
    const std::vector<std::string> environment = {
        "ZONARIUM_ZONES_CHANGED=" + path,
        std::string("ZONARIUM_DATA_CHANGED=") + (memory.changes.data_changed ? "1" : "0"),
        std::string("ZONARIUM_ZONELIST_CHANGED=") + (memory.changes.zone_list_changed ? "1" : "0"),
    };
    const bool ok = run_command(options.exec_command, "/bin/sh", unblock, &environment);
    unlink(path.c_str());
    // On failure the changes are kept as well, and later installs merge into them: if zone a
    // changed before a failed run and zone b after it, the next list covers both.
    memory.command_pending = !ok;
    if (ok) memory.changes.clear();
    return ok;
}

cycle_result run_cycle(const settings& options, cycle_memory& memory, const cycle_control& control) {
    return run_cycle_on(ldap_connection::bind_first(options), options, memory, control);
}

cycle_result run_cycle_on(ldap_connection con, const settings& options, cycle_memory& memory,
                          const cycle_control& control) {
    cycle_result result = cycle_result::done;
    bool command_ran = false;
    run_metrics& metrics = memory.metrics;
    metrics.last_attempt = unix_now();
    bool no_serial = false;
    if (!con) {
        fputs("Warning - Could not connect to any LDAP server\n", stderr);
        result = cycle_result::no_server;
        metrics.connection_failures++;
    } else {
        bool regenerating = true;
        if (options.is_daemon) {
            serial_checksum current = calc_checksum(con, options.searchbase);
            const bool changed = current != memory.last_checksum;
            if (changed) {
                if (options.verbose_messages()) printf("DNSserial has changed in LDAP zone(s)\n");
                memory.last_checksum = current;
            }
            // Besides a changed checksum, a full request or an earlier refusal is enough to
            // regenerate, even with the same serials.
            regenerating = changed || control.full || memory.install_pending;
            if (regenerating && current.num == 0) {
                // An empty or unreadable directory must not replace a
                // daemon's published outputs: that is more likely an outage
                // of the directory than an admin's wish. Nothing is opened,
                // so nothing is left behind.
                fprintf(stderr, "Warning - no zone with a readable DNSserial found %s, nothing installed\n",
                        zone_search_place(options).c_str());
                regenerating = false;
                // The remembered checksum now has a count of 0, so zones that come back will
                // differ from it and regenerate without this flag.
                memory.install_pending = false;
                no_serial = true;
                metrics.refused_no_serial++;
            }
        }
        if (regenerating && options.dry_run) {
            const bool guarded = !options.force;
            // The limit 100 switches the guard off, here and in the regeneration below. A dry run
            // leaves `force_spent` alone.
            if (plan(con, options, guarded ? options.max_shrink : 100, control)) result = cycle_result::would_change;
        } else if (regenerating) {
            if (control.stop_requested && control.stop_requested()) throw run_stopped();
            const bool guarded = !(options.force && !memory.force_spent);
            const auto started = std::chrono::steady_clock::now();
            export_tally tally;
            const bool installed = regenerate(con, options, guarded ? options.max_shrink : 100, control, tally,
                                              options.exec_command[0] ? &memory.changes : nullptr);
            // Covers the export, the guard and, when accepted, the install, but not the command.
            // The steady clock keeps the figure right when the system time is set meanwhile.
            metrics.export_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            metrics.regenerations++;
            metrics.left_out_records += tally.left_out_records;
            metrics.left_out_sets += tally.left_out_sets;
            metrics.left_out_zones += tally.left_out_zones;
            if (installed) {
                // Replaced rather than added up, and only after an install, so it describes the
                // installed outputs; the left-out counts above grow with refused exports too.
                metrics.record_sets = tally.record_sets;
                if (!options.metrics_path.empty()) metrics.zones = published_zones(options);
            } else {
                metrics.refused_shrink++;
            }
            // A daemon sleeps between cycles: the memory the export used
            // (the helper threads' allocations among it) goes back to the
            // system.
            if (options.is_daemon) malloc_trim(0);
            if (installed) {
                memory.force_spent = true;
                memory.install_pending = false;
                if (options.exec_command[0]) {
                    command_ran = true;
                    if (!run_update_command(options, memory, control.unblock)) {
                        result = cycle_result::command_failed;
                        metrics.command_failures++;
                    }
                }
            } else {
                // `last_checksum` was already updated, so without this flag the next cycle would
                // see no change and never retry the refused install.
                memory.install_pending = true;
                result = cycle_result::refused;
            }
        }
        int rc = con.unbind();
        if (rc != LDAP_SUCCESS) throw fatal_error(ldap_err2string(rc));
    }
    // The servers still serve what they had before the installed files:
    // the command is due until it succeeds, directory or not.
    if (!command_ran && memory.command_pending && options.exec_command[0]) {
        if (!run_update_command(options, memory, control.unblock)) {
            metrics.command_failures++;
            // A failed retry replaces only `done`; an earlier outcome such as `no_server` or
            // `refused` is still what the caller gets.
            if (result == cycle_result::done) result = cycle_result::command_failed;
        }
    }
    // A daemon cycle that found no readable serial also ends as `done`, but it must not count as a
    // success in the metrics.
    if (result == cycle_result::done && !no_serial) metrics.last_success = unix_now();
    return result;
}
