/*
 * Turns the record set entries below a zone entry into finished lines, one bundle per zone name,
 * and later copies each bundle to the outputs. render parses and judges each entry, settles
 * conflicts across the whole set, then formats into memory. It runs on a fetcher thread, through
 * the digest that fetch_ahead installs, or inside read on the caller's thread. read picks the
 * bundle for a zone name, writes its echo and warnings, and leaves it in taken_, from which write
 * and view_lines serve the lines; they must therefore follow the read for the same zone name.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <new>
#include <optional>
#include <string_view>
#include <strings.h>

#include "export/rrset_reader.h"
#include "export/verdict.h"
#include "export/writers.h"
#include "text/scan.h"
#include "text/warnings.h"

namespace {

constexpr char rrset_filter[] = "objectclass=DNSrrset";

std::string_view word(const berval& v, size_t width = SIZE_MAX) { return first_word(v.bv_val, v.bv_len, width); }

// An address as the echo writes it: an IPv4 address as "%d.%d.%d.%d", an
// IPv6 one in its RFC 5952 form; false for a value that is neither.
bool readable_address(std::string_view raw, std::string& out) {
    if (read_ipv4(raw, out)) return true;
    ipv6_address a;
    if (!read_ipv6(raw, a)) return false;
    out = format_ipv6(a);
    return true;
}

// The attributes the outputs take from a record set, asked for when there
// is no LDIF echo (see wanted_attributes); objectClass and cn, which only
// the echo writes, would cost the server and the connection's thread a
// third of the attributes of a record set for nothing.
char* rrset_attributes[] = {const_cast<char*>("DNSdomainname"), const_cast<char*>("DNSclass"),
                            const_cast<char*>("DNStype"),       const_cast<char*>("DNSipaddr"),
                            const_cast<char*>("DNScipaddr"),    const_cast<char*>("DNScname"),
                            const_cast<char*>("DNSttl"),        const_cast<char*>("DNStimestamp"),
                            const_cast<char*>("DNSpreference"), const_cast<char*>("DNSrdata"),
                            const_cast<char*>("DNSlocation"),   nullptr};


// Lines written in memory by the writers, taken as a string.
class memory_stream {
public:
    // The stream keeps the addresses of data_ and size_ and stores the buffer and its length
    // there, so the object must stay where it was built.
    memory_stream() : fp_(open_memstream(&data_, &size_)) {
        if (!fp_) throw std::bad_alloc();
        // One thread writes it: no lock per call.
        __fsetlocking(fp_, FSETLOCKING_BYCALLER);
    }
    // After take, fp_ is null and only the buffer is left to free. Otherwise the stream is closed
    // first, since closing still updates data_.
    ~memory_stream() {
        if (fp_) fclose(fp_);
        free(data_);
    }
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;
    FILE* get() const { return fp_; }
    // Closes the stream and moves what was written into `out`.
    void take(std::string& out) {
        // data_ and size_ are final only once the stream is closed. fp_ is cleared before the
        // throw, so that the destructor does not close it a second time.
        const bool failed = fclose(fp_) != 0;
        fp_ = nullptr;
        if (failed) throw std::bad_alloc();
        out.assign(data_, size_);
    }

private:
    // Declared before fp_ on purpose: members are initialised in this order, and a later null
    // initialiser would wipe what open_memstream had stored.
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* fp_;
};

}  // namespace

// Keeps the LDIF echo of the first zone name and the verbose lines of every
// one, in order, to be written on the export's thread.
class rrset_reader::echo_recorder {
public:
    echo_recorder(std::vector<echo_item>& items, bool echo) : items_(items), echo_(echo) {}
    void dn(std::string_view dn) const {
        if (echo_) items_.push_back({echo_item::kind::dn, std::string(), std::string(dn)});
    }
    void attr(const char* name, std::string_view value) const {
        if (echo_) items_.push_back({echo_item::kind::attribute, name, std::string(value)});
    }
    void separator() const {
        if (echo_) items_.push_back({echo_item::kind::separator, std::string(), std::string()});
    }
    // Not gated by echo_: the caller decides whether verbose lines are wanted, and they are kept
    // for every zone name, not just the first.
    void verbose(std::string line) const { items_.push_back({echo_item::kind::verbose, std::string(), std::move(line)}); }

private:
    std::vector<echo_item>& items_;
    bool echo_;
};

// The record sets below one zone entry, searched ahead: rendered for every
// zone name when the result arrives.
struct rrset_reader::job : fetch_job {
    // Index k here is the znix that read is called with, and the index of the same name's bundle
    // in zone_names.
    std::vector<std::string> names;
    std::string zone_ttl;
    std::string location;              // with views
    std::vector<rendered> zone_names;  // one per name, once digested
};

rrset_reader::rrset_reader(const ldap_connection& con, const settings& options, bool tinydns, bool bind, bool echo,
                           const view_plan* views)
    : con_(con), options_(options), tinydns_(tinydns), bind_(bind), echo_(echo), views_(views) {}

rrset_reader::~rrset_reader() {
    // The fetcher's threads digest with this reader's settings: they end
    // first.
    fetcher_.reset();
}

// Stores one attribute in `v` and echoes it. An attribute the entry lacks leaves its default, so a
// missing DNSclass stays "IN". Names are compared without regard to case, as LDAP attribute names
// are.
void rrset_reader::read_attribute(const entry_reader& a, std::string_view origin, rrset_values& v,
                                  const echo_recorder& echo) {
    const char* name = a.name();
    const berval& v0 = a.first();
    const std::string_view value(v0.bv_val, v0.bv_len);
    if (!strcasecmp(name, "objectclass")) {
        echo.attr(name, value);
    } else if (!strcasecmp(name, "cn")) {
        echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSdomainname")) {
        v.has_domainname = true;
        v.domainname = bounded_value(value, name_bound);
        echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSclass")) {
        // The word is taken at full width and then bounded, so a word of 70 bytes is kept as 64
        // bytes and "...", and cannot pass for a shorter valid one. An empty word replaces the
        // default and is not echoed.
        v.class_ = bounded_value(word(v0), word_bound);
        if (!v.class_.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNStype")) {
        v.type = bounded_value(word(v0), word_bound);
        if (!v.type.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSipaddr")) {
        v.ipaddr.clear();
        std::string address;
        // The array ends at a null bv_val; values after the first max_values (256) are neither
        // kept nor echoed.
        for (const berval* b = a.values(); b->bv_val && v.ipaddr.size() < max_values; b++) {
            std::string_view raw(b->bv_val, b->bv_len);
            v.ipaddr.push_back(bounded_value(raw, word_bound));
            // One byte past the bound is enough to tell that a value is too long, so a huge value
            // is not scanned whole. The echo gets the normalised address, while `v` keeps the
            // value as given for judging.
            if (readable_address(raw.substr(0, word_bound + 1), address)) echo.attr(name, address);
        }
    } else if (!strcasecmp(name, "DNScipaddr")) {
        v.has_cipaddr = true;
        v.cipaddr = bounded_value(value, word_bound);
        std::string address;
        if (readable_address(v.cipaddr, address)) echo.attr(name, address);
    } else if (!strcasecmp(name, "DNScname")) {
        v.has_cname = true;
        v.cname = bounded_value(value, cname_bound);
        // cname itself may be cut at cname_bound, so the true size is kept beside it.
        v.cname_size = value.size();
        // Echoed when it can be completed.
        if (value.back() == '.' || !origin.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSttl")) {
        v.ttl = bounded_value(word(v0), word_bound);
        if (!v.ttl.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNStimestamp")) {
        v.timestamp = bounded_value(word(v0), word_bound);
        if (!v.timestamp.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSpreference")) {
        v.preference = bounded_value(word(v0), word_bound);
        if (!v.preference.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSrdata")) {
        v.rdata.clear();
        for (const berval* b = a.values(); b->bv_val && v.rdata.size() < max_values; b++) {
            std::string_view raw(b->bv_val, b->bv_len);
            v.rdata.push_back(bounded_value(raw, cname_bound));
            // Echoed whole, unlike the bounded copy kept for judging.
            echo.attr(name, raw);
        }
    } else if (!strcasecmp(name, "DNSlocation")) {
        v.location = bounded_value(word(v0), word_bound);
        if (!v.location.empty()) echo.attr(name, value);
    }
}

// Fills `out` for the zone name `origin` from one search result. It runs on the fetcher's threads
// as well as the caller's, so it changes no member and reaches no real output: everything,
// warnings included, goes to `out`.
void rrset_reader::render(const ldap_connection& con, LDAPMessage* result, const std::string& dn,
                          std::string_view origin, std::string_view zone_ttl, std::string_view location, int znix,
                          rendered& out) const {
    const bool writing = tinydns_ || bind_;
    const bool verbose = options_.more_verbose_messages();
    // The entries are the same for each name of the zone entry, so name 0 alone records the echo.
    const echo_recorder echo(out.echo, echo_ && znix == 0);
    std::optional<memory_stream> tiny, zone_file;
    if (tinydns_) tiny.emplace();
    // With views there is no common zone file; each view's lines are rendered apart at the end.
    if (bind_ && !views_) zone_file.emplace();
    export_streams streams;
    streams.tinydns = tiny ? tiny->get() : nullptr;
    streams.zone_file = zone_file ? zone_file->get() : nullptr;
    pointer_log pointers;
    streams.pointers = &pointers;
    warning_log log(&out.warnings);
    rrset_values values;
    std::vector<resourcerecord> sets;
    for_each_entry(con, result, [&](LDAPMessage* e) {
        entry_reader a(con.handle(), e);
        echo.dn(a.dn());
        // Starts from defaults for each entry, so that an attribute missing here does not keep the
        // previous entry's value.
        values = rrset_values{};
        values.dn = a.dn();
        while (a.next()) read_attribute(a, origin, values, echo);
        echo.separator();
        if (verbose) {
            // The set as read, before its verdict.
            std::string owner(origin);
            if (values.has_domainname && !complete_name(owner, values.domainname, origin)) owner.clear();
            char line[64];
            // At most 39 characters (5, 16, 1, 16, 1) fit the buffer, so n is the length really
            // written. The owner, whose length is not limited here, is appended outside it.
            const int n = snprintf(line, sizeof line, "\trr: %.16s %.16s ", values.class_.c_str(), values.type.c_str());
            echo.verbose(std::string(line, n > 0 ? static_cast<size_t>(n) : 0) + owner.c_str() + "\n");
        }
        if (!writing) return;
        // Judged in place at the end of the list and removed again when refused, so `sets` holds
        // accepted sets alone.
        sets.emplace_back();
        if (!judge_rrset(values, origin, sets.back(), log)) sets.pop_back();
    });
    if (!writing) return;
    // Conflicts lie between sets, so they are resolved after the last entry is judged and before
    // any line is formatted.
    const bool kept = views_ ? resolve_view_conflicts(sets, origin, zone_ttl, dn, location, *views_, log)
                             : resolve_conflicts(sets, origin, zone_ttl, dn, log);
    if (!kept) {
        // The echo and warnings gathered so far stay in `out`, and read still writes them; the
        // lines stay empty.
        out.zone_left_out = true;
        return;
    }
    for (const resourcerecord& rr : sets) write_rrset(rr, znix, streams);
    out.record_sets = static_cast<uint32_t>(sets.size());
    if (tiny) tiny->take(out.tinydns);
    if (zone_file) zone_file->take(out.zone_file);
    out.pointers = pointers.take();
    if (!views_ || !bind_) return;
    // Each view's file: the sets of no location and those of its own. A
    // zone of a location is in that view alone.
    const std::vector<bind_view>& views = views_->views;
    out.views.resize(views.size());
    for (size_t v = 0; v < views.size(); v++) {
        // The last view has no code of its own. With views "aa", "bb" and a last one, a set of
        // location "aa" goes to the first alone, and a set without location to all three.
        const std::string_view code = v + 1 == views.size() ? std::string_view() : views[v].name;
        if (!location.empty() && location != code) continue;
        memory_stream file;
        export_streams view_streams;
        // Only the zone file is set: the data file lines and pointers were rendered above, and
        // must not be given again for each view.
        view_streams.zone_file = file.get();
        for (const resourcerecord& rr : sets)
            if (rr.location.empty() || rr.location == code) write_rrset(rr, znix, view_streams);
        file.take(out.views[v]);
    }
}

void rrset_reader::fetch_ahead(std::vector<ldap_connection> connections, size_t window, size_t ahead) {
    // Forgets the entry being read, as its job belongs to the previous fetcher.
    current_.reset();
    current_result_.reset();
    current_dn_.clear();
    auto digest = [this](const ldap_connection& con, LDAPMessage* result, fetch_job& fetched) {
        job& j = static_cast<job&>(fetched);
        j.zone_names.resize(j.names.size());
        // Uses the connection the result came from, not con_, which belongs to the caller's
        // thread. k serves as znix, so the job's first name gets the echo.
        for (size_t k = 0; k < j.names.size(); k++)
            render(con, result, j.base, j.names[k], j.zone_ttl, j.location, static_cast<int>(k), j.zone_names[k]);
    };
    // The same filter and attribute list as the search in read, so an entry gives the same lines
    // whichever way it is fetched.
    fetcher_ = std::make_unique<search_fetcher>(std::move(connections), rrset_filter,
                                                wanted_attributes(options_, rrset_attributes), window, ahead,
                                                digest);
}

void rrset_reader::ahead(std::string dn, std::vector<std::string> names, std::string zone_ttl,
                         std::string location) {
    if (!fetching()) return;
    auto j = std::make_unique<job>();
    j->base = std::move(dn);
    j->names = std::move(names);
    j->zone_ttl = std::move(zone_ttl);
    j->location = std::move(location);
    fetcher_->add(std::move(j));
}

bool rrset_reader::read(const std::string& dn, const zone_record& zone, int znix, bool judging, export_streams& out) {
    // A new zone entry: its warnings may be said again and the old results go. The names of one
    // entry must be read one after another, or its result is searched again and its warnings
    // repeated.
    if (dn != current_dn_) {
        said_.clear();
        if (fetcher_) fetcher_->retire(std::move(current_));
        current_.reset();
        current_result_.reset();
        current_dn_ = dn;
        // A job started for another entry is left for that entry's own read.
        if (fetching() && fetcher_->next_base() == dn)
            current_ = fetcher_->take();
    }
    // As hand_over reads it: the zone may be one that judge_zone refused,
    // whose record sets are still echoed.
    const std::string zone_ttl = zone_ttl_of(zone.ttl.view());
    const job* fetched = static_cast<const job*>(current_.get());
    // A bundle counts only if it was rendered for exactly this name, TTL and location, because all
    // three shape its lines. znix is tested for a negative value before the cast, which would turn
    // -1 into a huge index.
    if (fetched && znix >= 0 && static_cast<size_t>(znix) < fetched->zone_names.size() &&
        fetched->names[znix] == zone.domainname.view() && fetched->zone_ttl == zone_ttl &&
        fetched->location == location_of(zone)) {
        taken_ = &fetched->zone_names[znix];
    } else {
        // Not searched ahead: read here, and kept for the entry's later names.
        if (!current_result_)
            current_result_ = con_.search(dn, rrset_filter, wanted_attributes(options_, rrset_attributes));
        // Rendered afresh for each name, while the search result is reused.
        local_ = rendered{};
        render(con_, current_result_.get(), dn, zone.domainname.view(), zone_ttl, location_of(zone), znix, local_);
        taken_ = &local_;
    }
    const rendered& r = *taken_;
    // Written even when not judging, and before the warnings.
    for (const echo_item& item : r.echo) switch (item.what) {
        case echo_item::kind::dn: out.ldif.dn(item.value); break;
        case echo_item::kind::attribute: out.ldif.attr(item.name.c_str(), item.value); break;
        case echo_item::kind::separator: out.ldif.separator(); break;
        case echo_item::kind::verbose: fwrite(item.value.data(), 1, item.value.size(), stdout); break;
        }
    if (!judging) return true;
    // Each warning once per zone entry, however many zone names it has.
    for (const std::string& w : r.warnings) {
        // insert reports false for a line already said, so a warning that two names of the entry
        // share is printed and counted once.
        if (!said_.insert(w).second) continue;
        fputs(w.c_str(), warning_stream());
        if (out.tally) (warns_of_record(w) ? out.tally->left_out_records : out.tally->left_out_sets)++;
    }
    return !r.zone_left_out;
}

// Does nothing before the first read. It does not look at zone_left_out, so the caller acts on
// what read returned.
void rrset_reader::write(export_streams& out) const {
    if (!taken_) return;
    const rendered& r = *taken_;
    if (out.tinydns) fwrite(r.tinydns.data(), 1, r.tinydns.size(), out.tinydns);
    if (out.zone_file) fwrite(r.zone_file.data(), 1, r.zone_file.size(), out.zone_file);
    // Held pointers become data file lines, so without a data file they are not logged.
    if (out.tinydns && out.pointers) out.pointers->add(r.pointers);
    if (out.tally) out.tally->record_sets += r.record_sets;
}

// The reference stays good until the next read or fetch_ahead, which may replace the bundle behind
// it.
const std::vector<std::string>& rrset_reader::view_lines() const {
    static const std::vector<std::string> none;
    return taken_ ? taken_->views : none;
}
