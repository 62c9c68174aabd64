#include "cycle/push_regeneration.h"

#include <cstdio>
#include <malloc.h>
#include <vector>

#include "cycle/push_assembly.h"
#include "cycle/push_rendering.h"
#include "export/readers.h"
#include "io/output_set.h"
#include "io/published.h"
#include "text/escape.h"
#include "text/fatal_error.h"
#include "text/run_stopped.h"

namespace {

bool same_plan(const view_plan& a, const view_plan& b) {
    if (a.unviewable != b.unviewable || a.views.size() != b.views.size()) return false;
    for (size_t i = 0; i < a.views.size(); i++)
        if (a.views[i].name != b.views[i].name || a.views[i].match_clients != b.views[i].match_clients) return false;
    return true;
}

// The number of names in `a` or `b` (sorted).
size_t union_size(const name_list& a, const name_list& b) {
    size_t n = a.size();
    for (size_t i = 0; i < b.size(); i++) n += !a.contains(b[i]);
    return n;
}

}  // namespace

bool push_regeneration::read_plan(const ldap_connection& con, zone_model& m) {
    if (m.loccodes_dirty || !plan_) {
        std::vector<location_member> members;
        m.loccodes = render_loccodes(con, options_, &members);
        m.loccodes_dirty = false;
        members_ = std::move(members);
    }
    // Any location code or DNSlocation may change the views, which the
    // session does not report: two small searches tell.
    view_plan plan = read_bind_views(con, options_, members_);
    if (plan_ && same_plan(*plan_, plan)) return false;
    // Every zone file and stanza may differ.
    for (auto& z : m.order) z->dirty = true;
    plan_ = std::move(plan);
    return true;
}

bool push_regeneration::run(const ldap_connection& con, zone_model& m, cycle_memory& memory,
                            const cycle_control& control, const std::chrono::steady_clock::time_point* changed_at) {
    run_metrics& metrics = memory.metrics;
    metrics.last_attempt = unix_now();
    const auto started = std::chrono::steady_clock::now();
    const serial_checksum current = m.fingerprint();
    memory.last_checksum = current;
    if (current.num == 0) {
        metrics.refused_no_serial++;
        // As in polling: no zone with a readable serial (an empty refresh,
        // an access rule that hides the zones) is more likely an outage of
        // the directory than an admin's wish. The dirty zones stay dirty.
        fprintf(stderr, "Warning - no zone with a readable DNSserial found %s, nothing installed\n",
                zone_search_place(options_).c_str());
        memory.install_pending = false;
        return false;
    }
    if (control.stop_requested && control.stop_requested()) throw run_stopped();
    rendering r;
    // The data lines' changes are told only when the data file changes: a
    // first regeneration over outputs that hold it already changes nothing.
    zone_changes these, data_notes = std::move(unpublished_data_notes_);
    unpublished_data_notes_ = zone_changes();
    if (options_.exec_command[0]) r.changes = &data_notes;
    r.names_changed = m.zone_set_changed || !published_known_;
    r.owners_changed = m.zone_set_changed || m.order_changed || !installed_once_;
    // The zones not rendered now are copied from the installed files; when
    // another program changed them, every zone is rendered.
    if (!assembly_.open_installed()) {
        if (installed_once_ && options_.verbose_messages())
            printf("The installed outputs were changed by another program: every zone read again\n");
        m.mark_all_dirty();
    }
    for (auto& z : m.order)
        if (z->alive && !z->placed) z->dirty = true;
    // A regeneration that installs nothing leaves what it rendered to be
    // rendered (and its zone files written) by the next one.
    const bool loccodes_were_dirty = m.loccodes_dirty;
    auto undo = [&] {
        for (zone_slot* z : r.rendered_now) z->dirty = true;
        if (loccodes_were_dirty) m.loccodes_dirty = true;
        m.zone_set_changed = true;
    };
    std::vector<zone_slot*> dirty;
    try {
        if (options_.bind_views && (options_.output & output_bind)) {
            r.views_changed = read_plan(con, m);
            r.views = &*plan_;
        }
        for (auto& z : m.order)
            if (z->alive && z->dirty) dirty.push_back(z.get());
        render_dirty(con, options_, m, r);
    } catch (const fatal_error& e) {
        // A zone renamed or deleted while it was read, or the connection
        // gone: the change on its way, or the reconnection, brings the next
        // regeneration.
        if (e.is_memory()) throw;
        for (zone_slot* z : dirty) z->dirty = true;
        undo();
        drop_rendered_text(r, true);
        unpublished_data_notes_ = std::move(data_notes);
        fprintf(stderr, "Warning - reading the changed zones failed (%s), nothing installed\n", e.what());
        return false;
    }
    for (zone_slot* z : r.rendered_now) {
        metrics.left_out_records += z->parts.tally.left_out_records;
        metrics.left_out_sets += z->parts.tally.left_out_sets;
        metrics.left_out_zones += z->parts.tally.left_out_zones;
    }

    output_set out(options_, control.stop_requested);
    out.open();
    if (r.views) {
        std::vector<std::string> names;
        for (const bind_view& v : r.views->views) names.push_back(v.name);
        out.use_views(std::move(names));
    }
    const bool list = out.zone_list() != nullptr, data = out.tinydns() != nullptr;
    const output_assembly::result written = assembly_.write(m, r, out, r.changes != nullptr);
    // The zones the installed files publish are known while the files are
    // as this daemon's last install left them.
    if (!assembly_.installed_as_left()) published_known_ = false;
    if (!published_known_) r.names_changed = true;
    if (r.changes) {
        these.zone_list_changed = list && written.zone_list_changed;
        these.data_changed = data && written.data_changed;
        if (these.data_changed) these.merge(data_notes);
    }
    m.zone_set_changed = false;
    m.order_changed = false;
    out.finish();
    // The last safe point before the renames.
    out.checkpoint();
    const bool guarded = !(options_.force && !memory.force_spent);
    const int32_t limit = guarded ? options_.max_shrink : 100;
    // The shrink guard of a polling cycle, with the zones the new files
    // publish taken from the kept parts and those of the installed files
    // from the last install: reading the files back took most of a
    // regeneration at 30,000 zones. They are read when this daemon did not
    // install them as they are.
    name_list fresh_list, fresh_data;
    for (auto& z : m.order) {
        if (!r.names_changed) break;
        if (!z->alive) continue;
        for (const zone_name_part& b : z->parts.names) {
            if (!b.published) continue;
            // With views, named.zones publishes (for the guard) the zones
            // of the view any, as a polling cycle reads them back.
            const bool listed = !r.views || (!b.view_stanzas.empty() && !b.view_stanzas.back().empty());
            if ((options_.output & output_bind) && listed) fresh_list.add(b.name);
            if (!(options_.output & output_tinydns)) continue;
            // A part's lines are kept when their Z lines name other zones.
            if (b.own_data_zone)
                fresh_data.add(tinydns_escape(b.name));
            else
                add_zones_in_data_text(b.tinydns, fresh_data);
        }
    }
    fresh_list.sort();
    fresh_data.sort();
    if (!published_known_) {
        if (options_.output & output_bind) installed_list_ = zone_list_names("named.zones");
        if (options_.output & output_tinydns) installed_data_ = data_file_names(options_.tinydns_textfile);
        published_known_ = true;
    }
    std::vector<shrink_finding> findings;
    shrink_finding f;
    if (!r.names_changed) {
        // The same zones as installed: nothing lost.
    } else if ((options_.output & output_bind) && compare_published("named.zones", installed_list_, fresh_list, limit, f))
        findings.push_back(f);
    if (r.names_changed && (options_.output & output_tinydns) &&
        compare_published("data", installed_data_, fresh_data, limit, f))
        findings.push_back(f);
    bool installed = findings.empty();
    metrics.regenerations++;
    if (installed) {
        if (r.changes) {
            for (const std::string& zone : out.written_zone_files()) these.note(zone, change_kind::changed);
            if (r.names_changed) {
                these.note_sets(installed_list_, fresh_list);
                these.note_sets(installed_data_, fresh_data);
            }
        }
        out.install();
        assembly_.installed(m);
        // Copied from the installed files from now on.
        drop_rendered_text(r, !assembly_.keeps_ldif());
        installed_once_ = true;
        if (r.changes) memory.changes.merge(these);
        if (r.names_changed) {
            installed_list_ = std::move(fresh_list);
            installed_data_ = std::move(fresh_data);
            metrics.zones = union_size(installed_list_, installed_data_);
        }
        memory.force_spent = true;
        memory.install_pending = false;
        // A regeneration that installs nothing leaves the zone set changed,
        // so that the next one counts everything again.
        if (r.names_changed) {
            metrics.record_sets = 0;
            for (auto& z : m.order)
                if (z->alive) metrics.record_sets += z->parts.tally.record_sets;
        } else {
            metrics.record_sets += r.record_sets_added;
        }
    } else {
        metrics.refused_shrink++;
        out.discard_all();
        undo();
        drop_rendered_text(r, true);
        unpublished_data_notes_ = std::move(data_notes);
        fflush(stdout);
        for (const std::string& line : shrink_messages(findings, limit)) fprintf(stderr, "%s\n", line.c_str());
        memory.install_pending = true;
    }
    m.compact_if_worth();
    // Memory goes back to the system after a regeneration of many zones;
    // after one of a few, trimming the whole heap costs more than it gives.
    if (r.names_changed || r.rendered_now.size() >= 64) malloc_trim(0);
    metrics.export_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (installed && options_.exec_command[0]) {
        fflush(stdout);
        fflush(stderr);
        if (changed_at)
            metrics.observe_change_to_command(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - *changed_at).count());
        if (!run_update_command(options_, memory, control.unblock)) metrics.command_failures++;
    }
    if (installed && !memory.command_pending) metrics.last_success = unix_now();
    return installed;
}
