#include "cycle/push.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cycle/push_regeneration.h"
#include "cycle/zone_model.h"
#include "directory/sync_session.h"
#include "export/zone_parts.h"
#include "text/fatal_error.h"
#include "text/run_stopped.h"
#include "text/warnings.h"

namespace {

using steady = std::chrono::steady_clock;

// A burst of changes (a bulk load, an admin's LDIF of many entries) is
// taken whole before a regeneration: one runs once no change has come for
// settle_time, or longest_wait after the first change of a burst that does
// not stop. Changes that begin within burst_window of the end of the last
// regeneration continue its burst: they wait for burst_settle of quiet
// (so a load that pauses now and then gives a regeneration about once a
// second, not one per pause), and are published whether or not a serial
// changed, as the rest of the burst was (the record sets of a zone added a
// moment before, say).
constexpr auto settle_time = std::chrono::milliseconds(25);
constexpr auto longest_wait = std::chrono::milliseconds(1000);
constexpr auto burst_window = std::chrono::milliseconds(1000);
constexpr auto burst_settle = std::chrono::milliseconds(250);

// The entries that give DNS data; any other entry below the base changes
// nothing.
const char sync_filter[] = "(|(objectClass=DNSzone)(objectClass=DNSrrset)(objectClass=DNSloccodes))";

// The server list entry `entry` as the warnings name it: its URI, or its
// host with the port (which a host entry may carry already).
std::string server_name(const settings& options, int entry) {
    if (entry < 0) return "the server";
    if (options.urildap[entry][0]) return options.urildap[entry];
    std::string host = options.hostname[entry];
    if (host.find(':') == std::string::npos) host += ":" + std::to_string(options.port[entry]);
    return host;
}

// An export of every zone entry on a thread and connection of its own,
// read while the refresh runs. Its parts go to the zone model only when the
// directory's state (directory_state) is the same before the export began
// and after both ended: nothing was written in between, so the export shows
// what the refresh reported. Otherwise (or when the state cannot be read)
// the first regeneration reads the directory itself.
class early_export {
public:
    enum class outcome { none, kept, stale };

    // Starts the export over a connection like `con`'s, when `con` is given
    // and the directory tells its state.
    early_export(const ldap_connection* con, const settings& options) : options_(options) {
        if (!con) return;
        std::vector<ldap_connection> more = con->open_more(options, 1);
        if (more.empty()) return;
        con_ = std::move(more.front());
        state_ = directory_state(con_, options.searchbase);
        if (state_.empty()) return;
        // Its warnings are printed when its parts are used: a stale export's
        // would be printed again by the read that replaces it.
        warnings_.emplace();
        thread_ = std::thread([this] {
            try {
                render_all_zones(con_, options_, [this](const std::string& dn, zone_parts&& p, std::vector<rendered_file>&& f) {
                    zones_.push_back(early_zone{dn, std::move(p), std::move(f)});
                });
                ok_ = true;
            } catch (...) {
                // A failed read is done again by the first regeneration,
                // which reports it.
            }
        });
    }
    ~early_export() {
        if (thread_.joinable()) thread_.join();
    }
    early_export(const early_export&) = delete;
    early_export& operator=(const early_export&) = delete;

    // Waits for the export and hands it to `m` when the directory's state
    // is unchanged.
    outcome finish(zone_model& m) {
        if (!thread_.joinable()) return outcome::none;
        thread_.join();
        std::string warnings = warnings_->end();
        const bool same = ok_ && directory_state(con_, options_.searchbase) == state_;
        ldap_connection done(std::move(con_));
        if (!same) {
            std::vector<early_zone>().swap(zones_);
            return outcome::stale;
        }
        m.keep_early_export(std::move(zones_), std::move(warnings));
        return outcome::kept;
    }

private:
    const settings& options_;
    ldap_connection con_;
    std::string state_;
    std::thread thread_;
    std::optional<warning_capture> warnings_;
    std::vector<early_zone> zones_;
    bool ok_ = false;
};

}  // namespace

push_daemon::push_daemon(const settings& options)
    : options_(options), model_(std::make_unique<zone_model>()), regeneration_(std::make_unique<push_regeneration>(options)) {
    // What a regeneration frees goes back to the system: with the default,
    // glibc raises both thresholds after a large block is freed (to 64 MiB),
    // and the heaps of the threads that read the directory keep their
    // unused tops (tens of MiB at 30,000 zones) for the daemon's life.
    constexpr int returned_above = 128 * 1024;
    mallopt(M_TRIM_THRESHOLD, returned_above);
    mallopt(M_MMAP_THRESHOLD, returned_above);
}

push_daemon::~push_daemon() = default;

push_end push_daemon::follow(ldap_connection& con, cycle_memory& memory, const cycle_control& control,
                             run_signals& signals) {
    zone_model& m = *model_;
    m.begin_session(con.handle());
    const bool cookie_sent = !cookie_.empty();
    const std::string server = server_name(options_, con.entry());
    // Nothing known yet (the daemon's start): the export that the first
    // regeneration needs runs beside the refresh on a connection of its
    // own, instead of after it.
    // With BIND views the regeneration reads the view plan first, and
    // renders after it.
    early_export early(m.order.empty() && !cookie_sent && !options_.bind_views ? &con : nullptr, options_);
    sync_session session(std::move(con), options_.searchbase, sync_filter, {"objectClass", "DNSserial", "entryCSN"},
                         m, cookie_);
    sync_start how = session.start();
    if (how == sync_start::running) {
        cookie_ = session.cookie();
        if (early.finish(m) == early_export::outcome::stale && options_.verbose_messages())
            printf("Content synchronization with %s: the directory changed while it was read, read again\n",
                   server.c_str());
    }
    if (how != sync_start::running) {
        std::string why = server + ": " + session.error();
        if (why != refused_warned_)
            fprintf(stderr, "Warning - no content synchronization from %s, polling every %d s\n", why.c_str(),
                    static_cast<int>(options_.update_iv));
        refused_warned_ = why;
        con = session.release_connection();
        return how == sync_start::refused ? push_end::refused : push_end::failed;
    }
    refused_warned_.clear();
    if (session.resume_refused())
        fprintf(stderr, "Warning - content synchronization with %s could not resume, every entry read again\n",
                server.c_str());
    if (options_.verbose_messages()) {
        if (!cookie_sent || session.resume_refused())
            printf("Content synchronization with %s: refresh done\n", server.c_str());
        else
            printf("Content synchronization with %s: resumed, %zu entries sent\n", server.c_str(),
                   session.refresh_entries());
    }
    m.pending = false;

    // The metrics file follows the session: it says when one runs, and a
    // session that publishes nothing for hours still says every -u seconds
    // that the outputs are current.
    run_metrics& metrics = memory.metrics;
    auto report = [&] {
        if (control.report) control.report(metrics);
    };
    struct session_flag {
        run_metrics& metrics;
        const cycle_control& control;
        ~session_flag() {
            metrics.push_active = false;
            if (control.report) control.report(metrics);
        }
    };
    metrics.push_active = true;
    session_flag session_ends{metrics, control};
    report();
    steady::time_point report_at = steady::now() + std::chrono::seconds(options_.update_iv);

    // The signals are waited for beside the connection; they stay blocked,
    // and run_signals takes them.
    int signal_fd = signalfd(-1, &signals.blocked(), SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd < 0) throw fatal_error(std::string("Unable to wait for signals: ") + strerror(errno));
    struct fd_owner {
        int fd;
        ~fd_owner() { close(fd); }
    } signal_fd_owner{signal_fd};
    auto check_signals = [&] {
        signals.poll();
        if (signals.stop()) throw run_stopped();
        if (signals.take_reload()) {
            if (options_.verbose_messages()) printf("SIGHUP: regenerating\n");
            m.mark_all_dirty();
            return true;
        }
        return false;
    };

    // The refresh is the first full read; after a reconnection it is
    // compared with what was kept, and anything that differs is published.
    bool due = !regeneration_->installed_once() || m.has_changes() || memory.install_pending;
    // What a reconnection's refresh brought is a burst of changes like any
    // other: an admin's change that was half applied when the refresh read
    // it (a zone's new serial sent, the new address of its record set
    // committed after the regeneration read that zone) has its rest
    // published, serial or not, as in a burst the session pushed.
    bool opens_burst = regeneration_->installed_once() && m.has_changes();
    steady::time_point retry_at = steady::now() + std::chrono::seconds(options_.update_iv);
    // The end of the last regeneration that published changes (pushed, or
    // brought by a reconnection's refresh; not the start's, a SIGHUP's or a
    // retry's): a burst's window opens there.
    steady::time_point last_end = steady::time_point::min();
    bool from_changes = false;
    for (;;) {
        if (check_signals()) due = true;
        if (due) {
            due = false;
            const steady::time_point changed_at = m.first_change;
            regeneration_->run(session.connection(), m, memory, control, from_changes ? &changed_at : nullptr);
            m.drop_early_export();
            // What the regeneration freed after its own trim (its rendering,
            // the changes told to the command) goes back too: at 100,000
            // zones that is tens of MiB of the resident memory.
            malloc_trim(0);
            report();
            last_end = from_changes || opens_burst ? steady::now() : steady::time_point::min();
            from_changes = opens_burst = false;
            retry_at = steady::now() + std::chrono::seconds(options_.update_iv);
        }
        const bool running = session.take_pending();
        // What has been taken into the model is the state to resume from.
        cookie_ = session.cookie();
        if (!running) {
            fprintf(stderr, "Warning - content synchronization with %s ended (%s), reconnecting\n", server.c_str(),
                    session.error().c_str());
            return push_end::dropped;
        }
        steady::time_point now = steady::now();
        int timeout = -1;
        if (m.pending) {
            const bool continuing = last_end != steady::time_point::min() && m.first_change - last_end < burst_window;
            steady::time_point settled =
                std::min(m.last_change + (continuing ? burst_settle : settle_time), m.first_change + longest_wait);
            if (now >= settled) {
                m.pending = false;
                if (!m.has_changes() && !memory.install_pending) continue;
                serial_checksum c = m.fingerprint();
                // As in polling: a regeneration when the serials changed, or
                // when the last one was refused by the shrink guard.
                if (options_.any_change || c != memory.last_checksum || memory.install_pending || continuing) {
                    if (options_.verbose_messages() && c != memory.last_checksum)
                        printf("DNSserial has changed in LDAP zone(s)\n");
                    due = true;
                    from_changes = true;
                }
                continue;
            }
            timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(settled - now).count()) + 1;
        }
        if (memory.install_pending) {
            // A regeneration the shrink guard refused is tried again every
            // -u seconds, as polling does, and at every change.
            if (now >= retry_at) {
                due = true;
                continue;
            }
            int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(retry_at - now).count()) + 1;
            if (timeout < 0 || wait < timeout) timeout = wait;
        } else if (memory.command_pending && options_.exec_command[0]) {
            // A failed command is run again every -u seconds until it
            // succeeds, as polling does.
            if (now >= retry_at) {
                if (!run_update_command(options_, memory, control.unblock)) metrics.command_failures++;
                retry_at = steady::now() + std::chrono::seconds(options_.update_iv);
                continue;
            }
            int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(retry_at - now).count()) + 1;
            if (timeout < 0 || wait < timeout) timeout = wait;
        }
        if (control.report) {
            if (now >= report_at) {
                metrics.last_attempt = unix_now();
                if (!memory.install_pending && !memory.command_pending && !m.pending) metrics.last_success = metrics.last_attempt;
                report();
                report_at = now + std::chrono::seconds(options_.update_iv);
            }
            int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(report_at - now).count()) + 1;
            if (timeout < 0 || wait < timeout) timeout = wait;
        }
        pollfd p[2] = {{session.descriptor(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (p[0].fd < 0) continue;
        if (poll(p, 2, timeout) < 0 && errno != EINTR) throw fatal_error(strerror(errno));
    }
}
