#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <vector>

#include "directory/dn_scan.h"
#include "io/name_index.h"
#include "io/output_file.h"
#include "export/readers.h"
#include "export/records.h"
#include "export/rrset_reader.h"
#include "export/verdict.h"
#include "export/writers.h"
#include "text/escape.h"
#include "text/fatal_error.h"
#include "text/names.h"
#include "text/scan.h"
#include "text/warnings.h"

namespace {

/// One zone entry as the export uses it: its SOA values and zone names.
struct zone_entry {
    zone_record zone;  // domainname is set per zone name when exported
    text<name_field> names[max_values];
    int name_count = 0;
    bool has_policy = false;
    std::string policy;  // DNSdnssecpolicy's first value, bounded, all of it
};

// The attributes the outputs take from a zone entry, asked for when there
// is no LDIF echo (see wanted_attributes): objectClass, cn, DNSclass and
// DNStype are only echoed.
char* zone_attributes[] = {const_cast<char*>("DNSzonename"),     const_cast<char*>("DNSserial"),
                           const_cast<char*>("DNSrefresh"),      const_cast<char*>("DNSretry"),
                           const_cast<char*>("DNSexpire"),       const_cast<char*>("DNSminimum"),
                           const_cast<char*>("DNSadminmailbox"), const_cast<char*>("DNSzonemaster"),
                           const_cast<char*>("DNSttl"),          const_cast<char*>("DNStimestamp"),
                           const_cast<char*>("DNSlocation"),     const_cast<char*>("DNSdnssecpolicy"),
                           nullptr};

/// The one rule for which zone entries are exported, and so which have
/// their record sets read: those with a zone name.
bool exports_record_sets(const zone_entry& z) { return z.name_count > 0; }

bool is_zone_names(const char* attribute) { return !strcasecmp(attribute, "DNSzonename"); }

/// Takes the zone names of the DNSzonename attribute at `a` into `z`.
void read_zone_names(const entry_reader& a, zone_entry& z, const ldif_echo& echo) {
    for (const berval* v = a.values(); v->bv_val && z.name_count < max_values; v++) {
        text<name_field>& n = z.names[z.name_count++];
        n.assign(first_word(v->bv_val, v->bv_len, name_field));
        if (!n.empty()) echo.attr(a.name(), {v->bv_val, v->bv_len});
    }
}

// Fills `field` with the first word of the attribute's first value, and
// echoes that value whole, as stored.
template <size_t N>
void take_word(text<N>& field, const entry_reader& a, size_t width, const ldif_echo& echo) {
    field.assign(first_word(a.first().bv_val, a.first().bv_len, width));
    if (!field.empty()) echo.attr(a.name(), {a.first().bv_val, a.first().bv_len});
}

void read_zone_attribute(const entry_reader& a, zone_entry& z, const ldif_echo& echo) {
    zone_record& zone = z.zone;
    const char* name = a.name();
    const berval& v0 = a.first();
    if (!strcasecmp(name, "objectclass") || !strcasecmp(name, "DNSclass") || !strcasecmp(name, "DNStype") ||
        !strcasecmp(name, "cn")) {
        echo.attr(name, {v0.bv_val, v0.bv_len});
    } else if (is_zone_names(name)) {
        read_zone_names(a, z, echo);
    } else if (!strcasecmp(name, "DNSserial")) {
        take_word(zone.serial, a, number_field, echo);
    } else if (!strcasecmp(name, "DNSrefresh")) {
        take_word(zone.refresh, a, number_field, echo);
    } else if (!strcasecmp(name, "DNSretry")) {
        take_word(zone.retry, a, number_field, echo);
    } else if (!strcasecmp(name, "DNSexpire")) {
        take_word(zone.expire, a, number_field, echo);
    } else if (!strcasecmp(name, "DNSminimum")) {
        take_word(zone.minimum, a, number_field, echo);
    } else if (!strcasecmp(name, "DNSadminmailbox")) {
        take_word(zone.adminmailbox, a, name_field, echo);
    } else if (!strcasecmp(name, "DNSzonemaster")) {
        take_word(zone.zonemaster, a, name_field, echo);
    } else if (!strcasecmp(name, "DNSttl")) {
        take_word(zone.ttl, a, number_field, echo);
    } else if (!strcasecmp(name, "DNStimestamp")) {
        take_word(zone.timestamp, a, number_field, echo);
    } else if (!strcasecmp(name, "DNSlocation")) {
        take_word(zone.location, a, number_field, echo);
    } else if (!strcasecmp(name, "DNSdnssecpolicy")) {
        // The whole value, not its first word: "a b" is no policy "a".
        z.has_policy = true;
        z.policy = bounded_value({v0.bv_val, v0.bv_len}, max_policy_name_length);
        echo.attr(name, {v0.bv_val, v0.bv_len});
    }
}

/// Reads a zone entry into `z`, echoing it. Each zone's SOA comes from its
/// own entry, never from an earlier one.
void read_zone_entry(entry_reader& a, zone_entry& z, const ldif_echo& echo) {
    z.name_count = 0;
    z.has_policy = false;
    z.zone = zone_record{};
    z.zone.class_.assign("IN");
    echo.dn(a.dn());
    while (a.next()) read_zone_attribute(a, z, echo);
}

// A zone entry read ahead is kept until its turn as its fields, policy and
// zone names, each a length and its bytes: some 200 bytes, where a
// zone_entry holds 64 KiB of name slots and the entry's message more than
// the fields.
void pack_zone_entry(zone_entry& z, std::string& out) {
    out.clear();
    auto put = [&out](std::string_view v) {
        const uint32_t n = static_cast<uint32_t>(v.size());
        out.append(reinterpret_cast<const char*>(&n), sizeof n).append(v.data(), v.size());
    };
    z.zone.for_each_field([&](const auto& field) { put(field.view()); });
    put(z.has_policy ? std::string_view("1") : std::string_view());
    put(z.has_policy ? std::string_view(z.policy) : std::string_view());
    for (int j = 0; j < z.name_count; j++) put(z.names[j].view());
}

// The zone entry that pack_zone_entry kept as `in`, into `z`.
void unpack_zone_entry(std::string_view in, zone_entry& z) {
    size_t at = 0;
    auto get = [&] {
        uint32_t n = 0;
        std::memcpy(&n, in.data() + at, sizeof n);
        at += sizeof n;
        const std::string_view v = in.substr(at, n);
        at += n;
        return v;
    };
    z.zone.for_each_field([&](auto& field) { field.assign(get()); });
    z.has_policy = !get().empty();
    z.policy.assign(get());
    z.name_count = 0;
    while (at < in.size()) z.names[z.name_count++].assign(get());
}

// Record set searches kept in flight on each read-ahead connection. The
// server answers several at once, but more than a few per connection only
// make them contend inside it (bench/RESULTS.md has the measurements).
// OpenLDAP's slapd drops an anonymous connection with more than 100
// operations pending, so the window stays far below that in any case.
constexpr size_t search_window = 4;

// Zone entries read ahead of the one being written while their record sets
// are searched ahead (and searches started and not yet written): enough
// that a connection whose thread or server is slow for a while does not
// stall the others, which keep their windows full meanwhile; few enough
// that what they hold (an entry, and its zone's lines) stays a few MiB.
constexpr size_t zones_ahead = 256;

// A directory with at most this many zone entries is read on the main
// connection alone, one zone after the other: opening more connections
// would cost more than it saves.
constexpr size_t small_directory = 32;

// The zone files of a cycle's export go to its output set.
class output_set_parts : public zone_part_observer {
public:
    explicit output_set_parts(output_set& files) : files_(files) {}
    bool claim_zone_name(std::string_view zone_name) override {
        uint32_t id = 0;
        try {
            return names_.insert(zone_name, id);
        } catch (const std::bad_alloc&) {
            throw fatal_error::out_of_memory();
        } catch (const std::length_error&) {
            throw fatal_error::out_of_memory();
        }
    }
    FILE* open_zone_file(std::string_view zone_name) override { return files_.open_zone_file(zone_name); }
    void finish_zone_file() override { files_.finish_zone_file(); }
    bool start_view_zone(std::string_view zone_name) override { return files_.start_view_zone(zone_name); }
    FILE* open_view_file(size_t view, uint32_t tag) override { return files_.open_view_file(view, tag); }
    void entry_done(const std::string&) override {}

private:
    output_set& files_;
    name_index names_;  // the zone names published
};

// DNs compared as the server compares them for the entries it returns: the
// same string but for the case of ASCII letters.
bool same_dn(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

/// The zone export of one cycle.
class zone_exporter {
public:
    zone_exporter(const ldap_connection& con, const settings& options, export_streams& out,
                  zone_part_observer& files, bool report_entries, const view_plan* views = nullptr)
        : con_(con), options_(options), out_(out), files_(files), report_entries_(report_entries), views_(views),
          records_(con, options, out.tinydns != nullptr, (options.output & output_bind) != 0, out.ldif.on(), views),
          entry_(std::make_unique<zone_entry>()) {}

    void run(const std::string& only_dn) {
        // The record sets below no exported zone entry are looked for
        // beside a whole export, on a connection of their own, when the
        // settings allow more than one.
        if (only_dn.empty() && (out_.tinydns || out_.zone_list) && options_.connections > 1) {
            std::vector<ldap_connection> one = con_.open_more(options_, 1);
            if (!one.empty()) rrset_scan_ = std::make_unique<dn_scan>(std::move(one[0]), options_.searchbase);
        }
        if (only_dn.empty()) {
            if (out_.tinydns) fputs("# Automatically generated by zonarium - DO NOT EDIT!\n", out_.tinydns);
            if (out_.zone_list) fputs("// Automatically generated by zonarium - DO NOT EDIT!\n", out_.zone_list);
        }
        if (report_entries_) files_.entry_done(std::string());
        // The zone entries are read as they arrive, each one's record set
        // search handed on at once, and written in the order read; each is
        // freed once written, so a large directory is never held whole.
        search_stream zones(con_, only_dn.empty() ? std::string(options_.searchbase) : only_dn,
                            "objectclass=DNSzone", wanted_attributes(options_, zone_attributes));
        std::deque<read_entry> pending;  // read and not yet written, in order
        bool ended = false;
        auto read_next = [&] {
            ldap_msg_ptr e = zones.next();
            if (!e) {
                ended = true;
                return;
            }
            // A subtree search below one zone entry also finds the zone
            // entries below it, which are parts of their own.
            if (!only_dn.empty()) {
                char* dn = ldap_get_dn(con_.handle(), e.get());
                bool it = dn && same_dn(dn, only_dn);
                ldap_memfree(dn);
                if (!it) return;
            }
            pending.push_back(read_ahead(std::move(e)));
            if (records_.fetching()) hand_over(pending.back());
        };
        while (!ended && pending.size() <= small_directory) read_next();
        if (!ended) fetch_ahead(pending);
        // Enough entries read ahead that every read-ahead connection has
        // its window full and as many more searches queued behind it.
        const size_t depth = records_.fetching() ? ahead_depth_ : 1;
        for (;;) {
            while (!ended && pending.size() < depth) read_next();
            if (pending.empty()) break;
            export_entry(pending.front());
            pending.pop_front();
        }
    }

private:
    // A zone entry read and not yet written. Without the LDIF echo it is
    // decoded once, as it arrives, and kept packed (its message freed);
    // with the echo its message is kept, to be echoed as export_entry
    // decodes it.
    struct read_entry {
        ldap_msg_ptr message;  // with the echo
        std::string dn;
        std::string packed;  // without the echo: see pack_zone_entry
    };

    read_entry read_ahead(ldap_msg_ptr e) {
        read_entry r;
        if (out_.ldif.on()) {
            r.message = std::move(e);
            return r;
        }
        entry_reader a(con_.handle(), e.get());
        read_zone_entry(a, *entry_, out_.ldif);
        r.dn = a.dn();
        pack_zone_entry(*entry_, r.packed);
        return r;
    }

    // Reads and writes one zone entry, once per zone name.
    void export_entry(const read_entry& r) {
        ++zone_entries_;
        std::optional<entry_reader> a;
        if (r.message) {
            a.emplace(con_.handle(), r.message.get());
            read_zone_entry(*a, *entry_, out_.ldif);
        } else {
            unpack_zone_entry(r.packed, *entry_);
        }
        const std::string& dn = a ? a->dn() : r.dn;
        if (!exports_record_sets(*entry_)) warn_no_zone_name(dn);
        for (int j = 0; j < entry_->name_count; j++) {
            // The entry and its record sets are echoed with the first zone
            // name only.
            ldif_echo::muted later_names(out_.ldif, j > 0);
            export_zone_name(dn, j);
        }
        if (report_entries_) files_.entry_done(dn);
    }

    // Starts the record set search of zone entry `r` ahead when the entry
    // will be exported, with its zone names, its DNSttl (the TTL of its
    // record sets without one) and, with views, its location (for which
    // they are judged too), as read_zone_entry reads them. An entry kept
    // as its message has them read here into the entry that export_entry
    // fills again when the entry's turn comes.
    void hand_over(const read_entry& r) {
        zone_entry& scratch = *entry_;
        std::string_view dn = r.dn;
        std::optional<entry_reader> a;
        if (r.message) {
            a.emplace(con_.handle(), r.message.get());
            read_zone_entry(*a, scratch, ldif_echo());
            dn = a->dn();
        } else {
            unpack_zone_entry(r.packed, scratch);
        }
        if (!exports_record_sets(scratch)) return;
        std::vector<std::string> names;
        names.reserve(scratch.name_count);
        for (int j = 0; j < scratch.name_count; j++) names.emplace_back(scratch.names[j].view());
        // The location as the views take it: its first two bytes.
        const std::string_view location = views_ ? scratch.zone.location.view().substr(0, 2) : std::string_view();
        records_.ahead(std::string(dn), std::move(names), zone_ttl_of(scratch.zone.ttl.view()),
                       std::string(location));
    }

    // Opens the read-ahead connections, when the settings allow more than
    // one, and hands over the entries read so far.
    void fetch_ahead(const std::deque<read_entry>& pending) {
        if (options_.connections <= 1) return;
        std::vector<ldap_connection> extra = con_.open_more(options_, options_.connections - 1);
        if (extra.empty()) return;
        ahead_depth_ = zones_ahead;
        records_.fetch_ahead(std::move(extra), search_window, zones_ahead);
        for (const read_entry& r : pending) hand_over(r);
    }

    void warn_no_zone_name(const std::string& dn) const {
        if (!out_.tinydns && !out_.zone_list) return;
        fprintf(warning_stream(), "Warning - zone entry %s has no DNSzonename, left out\n", message_text(dn).c_str());
        if (out_.tally) out_.tally->left_out_zones++;
    }

    // The number of a signing policy among those the views' stanzas name
    // (a few, kept once each rather than per zone file).
    uint32_t policy_tag(std::string_view policy) {
        auto it = std::find(policies_.begin(), policies_.end(), policy);
        if (it != policies_.end()) return static_cast<uint32_t>(it - policies_.begin());
        policies_.emplace_back(policy);
        return static_cast<uint32_t>(policies_.size() - 1);
    }

    // With views: the zone file of every view the zone is in, its header
    // and the lines the record set reader rendered for that view.
    void write_view_files(const zone_record& zone, const std::vector<std::string>& lines) {
        const std::vector<bind_view>& views = views_->views;
        for (size_t v = 0; v < views.size(); v++) {
            const std::string_view code = v + 1 == views.size() ? std::string_view() : views[v].name;
            if (!zone.location.empty() && zone.location.view() != code) continue;
            export_streams file;
            file.zone_file = files_.open_view_file(v, policy_tag(zone.dnssec_policy.view()));
            write_zone(zone, file);
            if (v < lines.size()) fwrite(lines[v].data(), 1, lines[v].size(), file.zone_file);
            // Parts are kept per zone, stanzas with them; an export writes
            // the views after the last zone.
            if (report_entries_ && out_.zone_list)
                write_view_zone(out_.zone_list, views[v], zone.domainname.view(), zone.dnssec_policy.view());
            files_.finish_zone_file();
        }
    }

    void export_zone_name(const std::string& dn, int j) {
        zone_record& zone = entry_->zone;
        zone.domainname = entry_->names[j];
        if (options_.verbose_messages()) printf("zonename: %s\n", zone.domainname.c_str());
        remember_exported(dn);
        // The record sets are read (and echoed) whatever becomes of the
        // zone; a zone that either output cannot take goes to neither.
        const bool writing = out_.tinydns || (options_.output & output_bind);
        bool publish = judge_zone(zone, dn);
        out_.ldif.separator();
        publish = records_.read(dn, zone, j, publish && writing, out_) && publish;
        // named refuses a whole zone list that names one zone twice,
        // whatever the case, and tinydns would serve both entries' records
        // as one zone: the first entry of a name is published.
        if (publish && writing && !files_.claim_zone_name(zone.domainname.view())) {
            fprintf(warning_stream(), "Warning - zone name %s given more than once, left out\n",
                    zonefile_name(zone.domainname.view()).c_str());
            publish = false;
        }
        if (writing && !publish && out_.tally) out_.tally->left_out_zones++;
        if (publish && writing) {
            bool view_files = false;
            if (options_.output & output_bind) {
                if (views_)
                    view_files = files_.start_view_zone(zone.domainname.view());
                else
                    out_.zone_file = files_.open_zone_file(zone.domainname.view());
                if (out_.zone_file || view_files)
                    judge_dnssec_policy(zone, options_.dnssec_policy, entry_->has_policy, entry_->policy, dn);
            }
            {
                ldif_echo::muted header(out_.ldif);  // its separator is written above
                write_zone(zone, out_);
            }
            records_.write(out_);
            if (view_files) write_view_files(zone, records_.view_lines());
            if (out_.zone_file) {
                out_.zone_file = nullptr;
                files_.finish_zone_file();
            }
        }
        if (options_.more_verbose_messages()) printf("\n");
        out_.ldif.separator();
    }

    const ldap_connection& con_;
    const settings& options_;
    export_streams& out_;
    zone_part_observer& files_;
    bool report_entries_;  // a rendering of parts: entry ends reported
    const view_plan* views_;  // BIND views, or null
    std::vector<std::string> policies_;  // with views: see policy_tag
    rrset_reader records_;
    std::unique_ptr<zone_entry> entry_;
    size_t ahead_depth_ = 1;  // zone entries read ahead while searches run ahead
    size_t zone_entries_ = 0;  // exported so far

public:
    /// The zone entries exported so far.
    size_t zone_entries() const { return zone_entries_; }

    /// With views: the signing policy of a zone file's tag.
    const std::string& policy(uint32_t tag) const { return policies_[tag]; }

private:

public:
    /// Warns of every record set entry below the search base that is below
    /// no exported zone entry (one with a zone name): it is in neither
    /// output. Only the DNs are asked for.
    void warn_unexported_rrsets() {
        if (!out_.tinydns && !out_.zone_list) return;
        std::sort(exported_hashes_.begin(), exported_hashes_.end());
        auto exported = [&](uint64_t h) { return std::binary_search(exported_hashes_.begin(), exported_hashes_.end(), h); };
        // Most directories have no such record set: a walk of the
        // containers tells (beside the export, or now on this connection),
        // and only then are the DNs of every record set searched for.
        const stray_rrsets found =
            rrset_scan_ ? rrset_scan_->result() : walk_for_stray_rrsets(con_, options_.searchbase);
        rrset_scan_.reset();
        if (found == stray_rrsets::none) return;
        char no_attributes[] = "1.1";
        char* attrs[] = {no_attributes, nullptr};
        // Read as it arrives: a large directory has ten times as many
        // record sets as zones.
        search_stream rrsets(con_, options_.searchbase, "objectclass=DNSrrset", attrs);
        while (ldap_msg_ptr e = rrsets.next()) {
            entry_reader a(con_.handle(), e.get());
            const std::string& dn = a.dn();
            if (any_ancestor_hash(dn, exported)) continue;
            fprintf(warning_stream(), "Warning - record set %s below no zone entry with a DNSzonename, left out\n",
                    message_text(dn).c_str());
            if (out_.tally) out_.tally->left_out_sets++;
        }
    }

private:
    // Notes zone entry `dn` as exported. DNs are compared by dn_hash, which
    // ignores ASCII case as before: 8 bytes per zone, and a clash of two
    // 64-bit hashes could at worst keep back one warning.
    void remember_exported(const std::string& dn) { exported_hashes_.push_back(dn_hash(dn)); }

    std::unique_ptr<dn_scan> rrset_scan_;  // the walk for stray record sets, beside the export
    std::vector<uint64_t> exported_hashes_;  // dn_hash of the zone entries exported
};

}  // namespace

void read_dnszones(const ldap_connection& con, const settings& options, export_streams& out, output_set& files,
                   const view_plan* views) {
    output_set_parts parts(files);
    // The pointers of DNScipaddr values follow the last zone, once every
    // PTR set is known. Their lines wait in a file beside the data file
    // (or in memory, where none can be made), an eighth of its size in the
    // bench's data.
    pointer_log pointers;
    std::unique_ptr<FILE, int (*)(FILE*)> held_lines(nullptr, fclose);
    if (out.tinydns) {
        out.pointers = &pointers;
        held_lines.reset(open_scratch_file(directory_of(options.tinydns_textfile)));
        if (held_lines) pointers.hold_lines_in(held_lines.get());
    }
    zone_exporter exporter(con, options, out, parts, false, views);
    exporter.run(std::string());
    if (out.tinydns) pointers.write_held(out.tinydns);
    out.pointers = nullptr;
    // Empty outputs (a base without zones, an identity the server shows no
    // zone to) are installed as the directory says, but not without a word.
    if (exporter.zone_entries() == 0 && (out.tinydns || out.zone_list))
        fprintf(warning_stream(), "Warning - no zone entry found %s, the outputs hold no zone\n",
                zone_search_place(options).c_str());
    exporter.warn_unexported_rrsets();
    if (!views || !out.zone_list) return;
    // Every view holds the zones it has files of, in the order exported.
    for (size_t v = 0; v < views->views.size(); v++) {
        const bind_view& view = views->views[v];
        write_view_head(out.zone_list, view);
        for (size_t i = 0; i < files.view_file_count(); i++) {
            const output_set::view_file_info f = files.view_file(i);
            if (f.view == v) write_view_zone(out.zone_list, view, f.zone_name, exporter.policy(f.tag));
        }
        write_view_end(out.zone_list);
    }
}

std::string zone_search_place(const settings& options) {
    return "below " + message_text(options.searchbase[0] ? options.searchbase : "\"\"") +
           " (filter objectclass=DNSzone)";
}

void render_dnszones(const ldap_connection& con, const settings& options, export_streams& out,
                     zone_part_observer& parts, const std::string& only_dn, const view_plan* views) {
    zone_exporter exporter(con, options, out, parts, true, views);
    exporter.run(only_dn);
    if (only_dn.empty()) exporter.warn_unexported_rrsets();
}
