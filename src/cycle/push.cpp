#include "cycle/push.h"

#include <algorithm>
#include <array>
#include <set>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cycle/cycle.h"
#include "directory/sync_session.h"
#include "export/zone_parts.h"
#include "io/output_set.h"
#include "io/published.h"
#include "text/escape.h"
#include "text/fatal_error.h"
#include "text/run_stopped.h"
#include "text/scan.h"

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

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

uint64_t hash64(std::string_view s, uint64_t h = 0xcbf29ce484222325ULL) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The DN below which `dn` lies: what follows its first comma that is not
// escaped. False for a DN of one RDN.
bool parent_of(std::string_view dn, std::string_view& parent) {
    for (size_t i = 0; i < dn.size(); i++) {
        if (dn[i] == '\\') {
            i++;
        } else if (dn[i] == ',') {
            parent = dn.substr(i + 1);
            while (!parent.empty() && parent.front() == ' ') parent.remove_prefix(1);
            return true;
        }
    }
    return false;
}

// The server list entry `entry` as the warnings name it: its URI, or its
// host with the port (which a host entry may carry already).
std::string server_name(const settings& options, int entry) {
    if (entry < 0) return "the server";
    if (options.urildap[entry][0]) return options.urildap[entry];
    std::string host = options.hostname[entry];
    if (host.find(':') == std::string::npos) host += ":" + std::to_string(options.port[entry]);
    return host;
}

// Adds the zones of the Z lines of `tinydns` to `zones`, as zones_in_data
// reads them from a data file.
void add_data_zones(const std::string& tinydns, std::set<std::string>& zones) {
    size_t at = 0;
    while (at < tinydns.size()) {
        size_t end = tinydns.find('\n', at);
        if (end == std::string::npos) end = tinydns.size();
        if (tinydns[at] == 'Z') {
            size_t colon = tinydns.find(':', at + 1);
            if (colon == std::string::npos || colon > end) colon = end;
            zones.emplace(tinydns, at + 1, colon - at - 1);
        }
        at = end + 1;
    }
}

// Gathers small pieces into large writes: the data file of 30,000 zones is
// then a few dozen writes instead of thousands.
class chunked_writer {
public:
    explicit chunked_writer(FILE* out) : out_(out) {
        if (out_) chunk_.reserve(limit);
    }
    ~chunked_writer() { flush(); }
    chunked_writer(const chunked_writer&) = delete;
    chunked_writer& operator=(const chunked_writer&) = delete;
    void add(std::string_view piece) {
        if (!out_) return;
        hash_ = hash64(piece, hash_);
        chunk_.append(piece.data(), piece.size());
        if (chunk_.size() >= limit) flush();
    }
    // A short write shows as the stream's error, which finish() reports.
    void flush() {
        if (out_ && !chunk_.empty()) fwrite(chunk_.data(), 1, chunk_.size(), out_);
        chunk_.clear();
    }

    /// A hash of everything added.
    uint64_t hash() const { return hash_; }

private:
    static constexpr size_t limit = 1 << 20;
    FILE* out_;
    std::string chunk_;
    uint64_t hash_ = hash64({});
};

struct uuid_key {
    std::array<unsigned char, 16> bytes{};
    explicit uuid_key(const std::string& raw) { memcpy(bytes.data(), raw.data(), std::min(raw.size(), bytes.size())); }
    bool operator==(const uuid_key& o) const { return bytes == o.bytes; }
};

struct uuid_hash {
    size_t operator()(const uuid_key& k) const {
        uint64_t a, b;
        memcpy(&a, k.bytes.data(), 8);
        memcpy(&b, k.bytes.data() + 8, 8);
        return static_cast<size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
    }
};

}  // namespace

/// One zone entry as the daemon keeps it.
struct zone_slot {
    std::string dn;   // as the server gives it
    std::string key;  // in lower case, for finding the zone of a record set
    bool has_serial = false;
    uint32_t serial = 0;
    bool alive = true;
    bool dirty = true;  // to be rendered again at the next regeneration
    zone_parts parts;
};

/// What the daemon knows of the directory, kept up to date by the session.
class zone_model : public sync_listener {
public:
    enum kind : uint8_t { zone_entry = 1, rrset_entry = 2, loccode_entry = 3 };
    struct entry_info {
        uint64_t csn = 0;      // of entryCSN: a modification changes it
        uint64_t dn_hash = 0;  // of the DN: a rename changes it
        zone_slot* zone = nullptr;  // the zone entry itself, or a record set's nearest zone entry
        uint32_t seen = 0;          // the session that last reported it
        uint8_t what = 0;
    };

    /// A new session over `ld` starts; its refresh reports everything anew.
    void begin_session(LDAP* ld) {
        ld_ = ld;
        session_++;
        refreshing_ = true;
        refresh_order_.clear();
    }

    void entry_changed(const std::string& uuid, LDAPMessage* msg, change) override {
        note_change();
        uuid_key id(uuid);
        auto it = entries_.find(id);
        if (!msg) {
            // Reported as present by UUID alone: unchanged.
            if (it != entries_.end()) {
                it->second.seen = session_;
                if (refreshing_ && it->second.what == zone_entry) refresh_order_.push_back(it->second.zone);
            }
            return;
        }
        entry_reader r(ld_, msg);
        std::string dn = r.dn();
        uint8_t what = 0;
        bool has_serial = false;
        unsigned long serial = 0;
        uint64_t csn = 0;
        while (r.next()) {
            const char* name = r.name();
            if (!strcasecmp(name, "objectClass")) {
                for (const berval* v = r.values(); v->bv_val; v++) {
                    std::string_view c(v->bv_val, v->bv_len);
                    if (c.size() == 7 && !strncasecmp(c.data(), "DNSzone", 7))
                        what = zone_entry;
                    else if (c.size() == 8 && !strncasecmp(c.data(), "DNSrrset", 8) && what != zone_entry)
                        what = rrset_entry;
                    else if (c.size() == 11 && !strncasecmp(c.data(), "DNSloccodes", 11) && !what)
                        what = loccode_entry;
                }
            } else if (!strcasecmp(name, "DNSserial")) {
                // As the fingerprint search reads it: the first value, whole.
                has_serial = scan_unsigned(r.first().bv_val, r.first().bv_len, serial);
            } else if (!strcasecmp(name, "entryCSN")) {
                csn = hash64({r.first().bv_val, r.first().bv_len});
            }
        }
        if (it != entries_.end() && it->second.what != what) {
            remove(it);
            it = entries_.end();
        }
        if (!what) return;
        const uint64_t dn_hash = hash64(dn);
        const bool known = it != entries_.end();
        const bool same = known && it->second.csn == csn && it->second.dn_hash == dn_hash;
        entry_info info = known ? it->second : entry_info{};
        info.csn = csn;
        info.dn_hash = dn_hash;
        info.seen = session_;
        info.what = what;
        if (what == loccode_entry) {
            if (!same) loccodes_dirty = true;
        } else if (what == zone_entry) {
            zone_slot* z = info.zone;
            if (known) count_serial(*z, false);
            if (!known) {
                order.push_back(std::make_unique<zone_slot>());
                z = order.back().get();
                z->dn = dn;
                z->key = lower(dn);
                by_key_[z->key] = z;
                info.zone = z;
                zone_set_changed = true;
            } else if (z->dn != dn) {
                by_key_.erase(z->key);
                z->dn = dn;
                z->key = lower(dn);
                by_key_[z->key] = z;
                zone_set_changed = true;
            }
            if (!same) z->dirty = true;
            z->has_serial = has_serial;
            z->serial = static_cast<uint32_t>(serial);
            count_serial(*z, true);
            if (refreshing_) refresh_order_.push_back(z);
        } else {
            zone_slot* owner = nearest_zone(lower(dn), false);
            if (!same || owner != info.zone) {
                dirty_from(info.zone);
                dirty_from(owner);
            }
            info.zone = owner;
        }
        entries_[id] = info;
    }

    void entry_deleted(const std::string& uuid) override {
        note_change();
        auto it = entries_.find(uuid_key(uuid));
        if (it != entries_.end()) remove(it);
    }

    void refresh_done() override {
        refreshing_ = false;
        // What this session's refresh did not report is gone.
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto next = std::next(it);
            if (it->second.seen != session_) remove(it);
            it = next;
        }
        // The zones in the order the server gives them now, as a one-shot
        // export reads them.
        std::vector<zone_slot*> now;
        std::unordered_set<zone_slot*> placed;
        for (zone_slot* z : refresh_order_)
            if (z->alive && placed.insert(z).second) now.push_back(z);
        std::vector<zone_slot*> before;
        for (auto& z : order)
            if (z->alive) before.push_back(z.get());
        for (zone_slot* z : before)
            if (!placed.count(z)) now.push_back(z);
        if (now != before) order_changed = true;
        std::unordered_map<zone_slot*, size_t> rank;
        for (size_t i = 0; i < now.size(); i++) rank[now[i]] = i;
        compact();
        std::stable_sort(order.begin(), order.end(),
                         [&](const std::unique_ptr<zone_slot>& a, const std::unique_ptr<zone_slot>& b) {
                             return rank[a.get()] < rank[b.get()];
                         });
        refresh_order_.clear();
        refresh_order_.shrink_to_fit();
    }

    /// Whether anything is to be written differently than at the last
    /// regeneration.
    bool has_changes() const {
        if (zone_set_changed || loccodes_dirty || order_changed) return true;
        for (const auto& z : order)
            if (z->alive && z->dirty) return true;
        return false;
    }

    /// The serial fingerprint of the zone entries, as calc_checksum gives it;
    /// kept up to date as entries come and go.
    serial_checksum fingerprint() const { return checksum_; }

    zone_slot* find(const std::string& dn) const {
        auto it = by_key_.find(lower(dn));
        return it == by_key_.end() ? nullptr : it->second;
    }

    /// Every zone entry and the location codes to be rendered again.
    void mark_all_dirty() {
        for (auto& z : order) z->dirty = true;
        loccodes_dirty = true;
    }

    /// Drops the zone slots of deleted zone entries once there are many.
    void compact_if_worth() {
        if (dead_ > order.size() / 4 + 64) compact();
    }

    size_t alive() const { return order.size() - dead_; }

    // Changes since the last evaluation, and when the burst began and last
    // added to.
    bool pending = false;
    steady::time_point first_change, last_change;

    std::vector<std::unique_ptr<zone_slot>> order;  // the directory's order
    loccode_parts loccodes;
    bool loccodes_dirty = true;
    bool zone_set_changed = true;
    bool order_changed = false;

private:
    // Adds a zone entry's (DN, serial) pair to the fingerprint, or takes it
    // out again: the fingerprint is a count and a sum of per-entry hashes.
    void count_serial(const zone_slot& z, bool in) {
        if (!z.has_serial) return;
        serial_checksum one;
        checksum_add(one, z.dn.data(), z.dn.size(), z.serial);
        if (in) {
            checksum_.num += one.num;
            checksum_.sum += one.sum;
        } else {
            checksum_.num -= one.num;
            checksum_.sum -= one.sum;
        }
    }

    void note_change() {
        last_change = steady::now();
        if (!pending) first_change = last_change;
        pending = true;
    }

    // The zone entry that the entry `key` lies in (`key` itself when
    // `self`), or null.
    zone_slot* nearest_zone(const std::string& key, bool self) const {
        std::string_view at(key);
        if (self) {
            auto it = by_key_.find(key);
            if (it != by_key_.end()) return it->second;
        }
        std::string_view up;
        while (parent_of(at, up)) {
            auto it = by_key_.find(std::string(up));
            if (it != by_key_.end()) return it->second;
            at = up;
        }
        return nullptr;
    }

    // Marks `z` and every zone entry above it dirty: a record set below
    // nested zone entries is exported with each of them.
    void dirty_from(zone_slot* z) {
        while (z && z->alive) {
            z->dirty = true;
            std::string_view up;
            if (!parent_of(z->key, up)) break;
            z = nearest_zone(std::string(up), true);
        }
    }

    void remove(std::unordered_map<uuid_key, entry_info, uuid_hash>::iterator it) {
        entry_info info = it->second;
        entries_.erase(it);
        if (info.what == loccode_entry) {
            loccodes_dirty = true;
        } else if (info.what == zone_entry) {
            zone_slot* z = info.zone;
            if (z && z->alive) {
                count_serial(*z, false);
                z->alive = false;
                z->parts = zone_parts{};
                by_key_.erase(z->key);
                dead_++;
                zone_set_changed = true;
            }
        } else {
            dirty_from(info.zone);
        }
    }

    void compact() {
        if (!dead_) return;
        for (auto& e : entries_)
            if (e.second.zone && !e.second.zone->alive) e.second.zone = nullptr;
        order.erase(std::remove_if(order.begin(), order.end(),
                                   [](const std::unique_ptr<zone_slot>& z) { return !z->alive; }),
                    order.end());
        dead_ = 0;
    }

    LDAP* ld_ = nullptr;
    uint32_t session_ = 0;
    bool refreshing_ = false;
    std::vector<zone_slot*> refresh_order_;
    std::unordered_map<std::string, zone_slot*> by_key_;
    std::unordered_map<uuid_key, entry_info, uuid_hash> entries_;
    size_t dead_ = 0;
    serial_checksum checksum_;
};

push_daemon::push_daemon(const settings& options) : options_(options), model_(std::make_unique<zone_model>()) {}

push_daemon::~push_daemon() = default;

push_end push_daemon::follow(ldap_connection& con, cycle_memory& memory, const cycle_control& control,
                             run_signals& signals) {
    zone_model& m = *model_;
    m.begin_session(con.handle());
    const std::string server = server_name(options_, con.entry());
    sync_session session(std::move(con), options_.searchbase, sync_filter, {"objectClass", "DNSserial", "entryCSN"},
                         m);
    sync_start how = session.start();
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
    published_known_ = false;
    zone_list_known_ = false;
    if (options_.verbose_messages()) printf("Content synchronization with %s: refresh done\n", server.c_str());
    m.pending = false;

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
    bool due = !regenerated_once_ || m.has_changes() || memory.install_pending;
    steady::time_point retry_at = steady::now() + std::chrono::seconds(options_.update_iv);
    // The end of the last regeneration that pushed changes brought (not the
    // refresh's, a SIGHUP's or a retry's): a burst's window opens there.
    steady::time_point last_end = steady::time_point::min();
    bool from_changes = false;
    for (;;) {
        if (check_signals()) due = true;
        if (due) {
            due = false;
            if (regenerate(session.connection(), memory, control)) regenerated_once_ = true;
            last_end = from_changes ? steady::now() : steady::time_point::min();
            from_changes = false;
            retry_at = steady::now() + std::chrono::seconds(options_.update_iv);
        }
        if (!session.take_pending()) {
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
                fflush(stdout);
                fflush(stderr);
                memory.command_pending = !run_command(options_.exec_command, "/bin/sh", control.unblock);
                retry_at = steady::now() + std::chrono::seconds(options_.update_iv);
                continue;
            }
            int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(retry_at - now).count()) + 1;
            if (timeout < 0 || wait < timeout) timeout = wait;
        }
        pollfd p[2] = {{session.descriptor(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (p[0].fd < 0) continue;
        if (poll(p, 2, timeout) < 0 && errno != EINTR) throw fatal_error(strerror(errno));
    }
}

bool push_daemon::regenerate(const ldap_connection& con, cycle_memory& memory, const cycle_control& control) {
    zone_model& m = *model_;
    const serial_checksum current = m.fingerprint();
    memory.last_checksum = current;
    if (current.num == 0) {
        // As in polling: no zone with a readable serial (an empty refresh,
        // an access rule that hides the zones) is more likely an outage of
        // the directory than an admin's wish. The dirty zones stay dirty.
        fputs("Warning - no zone with a readable DNSserial found, nothing installed\n", stderr);
        memory.install_pending = false;
        return false;
    }
    if (control.stop_requested && control.stop_requested()) throw run_stopped();
    std::unordered_map<zone_slot*, std::vector<rendered_file>> files;
    std::vector<zone_slot*> rendered_now;
    // Whether the zones the outputs publish may differ from the last
    // install's; when not, the shrink guard has nothing to compare.
    bool names_changed = m.zone_set_changed || !published_known_;
    // Whether which entry publishes a zone name may differ from the last
    // regeneration; when not, every kept published flag stands.
    bool owners_changed = m.zone_set_changed || m.order_changed || !regenerated_once_;
    auto keep = [&](zone_slot* z, zone_parts&& parts, std::vector<rendered_file>&& rendered) {
        bool same_names = z->parts.bind.size() == parts.bind.size();
        for (size_t i = 0; same_names && i < parts.bind.size(); i++)
            same_names = parts.bind[i].name == z->parts.bind[i].name;
        if (same_names) {
            // Published as before, unless the owners are found anew.
            for (size_t i = 0; i < parts.bind.size(); i++) parts.bind[i].published = z->parts.bind[i].published;
        } else {
            owners_changed = names_changed = true;
        }
        if (!names_changed) {
            std::set<std::string> before, after;
            add_data_zones(z->parts.tinydns, before);
            add_data_zones(parts.tinydns, after);
            names_changed = before != after;
        }
        z->parts = std::move(parts);
        z->dirty = false;
        files[z] = std::move(rendered);
        rendered_now.push_back(z);
    };
    // A regeneration that installs nothing leaves what it rendered to be
    // rendered (and its zone files written) by the next one.
    const bool loccodes_were_dirty = m.loccodes_dirty;
    auto undo = [&] {
        for (zone_slot* z : rendered_now) z->dirty = true;
        if (loccodes_were_dirty) m.loccodes_dirty = true;
        m.zone_set_changed = true;
    };
    auto render_one = [&](zone_slot* z) {
        bool found = false;
        render_zone(con, options_, z->dn, [&](const std::string&, zone_parts&& p, std::vector<rendered_file>&& f) {
            found = true;
            keep(z, std::move(p), std::move(f));
        });
        // Gone from the server: its deletion is on its way.
        if (!found) keep(z, zone_parts{}, {});
    };

    std::vector<zone_slot*> dirty;
    for (auto& z : m.order)
        if (z->alive && z->dirty) dirty.push_back(z.get());
    try {
    // Many dirty zones (the first regeneration, a bulk load) are read in
    // one export with its searches running ahead; a few, one by one.
    if (dirty.size() > std::max<size_t>(64, m.alive() / 8)) {
        render_all_zones(con, options_, [&](const std::string& dn, zone_parts&& p, std::vector<rendered_file>&& f) {
            zone_slot* z = m.find(dn);
            if (z && z->alive) keep(z, std::move(p), std::move(f));
        });
        for (zone_slot* z : dirty)
            if (z->dirty) keep(z, zone_parts{}, {});
    } else {
        for (zone_slot* z : dirty) render_one(z);
    }
    if (m.loccodes_dirty) {
        m.loccodes = render_loccodes(con, options_);
        m.loccodes_dirty = false;
    }

    // The first zone entry of a zone name, in the directory's order, has its
    // zone file and stanza published. A zone that gains a name, or loses it
    // to an earlier entry, without being rendered now, is rendered for its
    // zone file.
    while (owners_changed) {
        std::vector<zone_slot*> more;
        std::unordered_set<std::string_view> taken;
        for (auto& z : m.order) {
            if (!z->alive) continue;
            bool moved = false;
            for (zone_bind_part& b : z->parts.bind) {
                bool first = taken.insert(b.key).second;
                if (first != b.published && !files.count(z.get())) moved = true;
            }
            if (moved) more.push_back(z.get());
        }
        if (more.empty()) break;
        for (zone_slot* z : more) render_one(z);
    }
    } catch (const fatal_error& e) {
        // A zone renamed or deleted while it was read, or the connection
        // gone: the change on its way, or the reconnection, brings the next
        // regeneration.
        if (e.is_memory()) throw;
        for (zone_slot* z : dirty) z->dirty = true;
        undo();
        fprintf(stderr, "Warning - reading the changed zones failed (%s), nothing installed\n", e.what());
        return false;
    }

    output_set out(options_, control.stop_requested);
    out.open();
    if (FILE* t = out.tinydns()) {
        chunked_writer w(t);
        w.add(m.loccodes.tinydns);
        w.add(tinydns_zone_header);
        for (auto& z : m.order)
            if (z->alive) w.add(z->parts.tinydns);
    }
    if (FILE* l = out.ldif()) {
        chunked_writer w(l);
        w.add(m.loccodes.ldif);
        for (auto& z : m.order)
            if (z->alive) w.add(z->parts.ldif);
    }
    FILE* list = out.zone_list();
    chunked_writer list_writer(list);
    list_writer.add(zone_list_header);
    std::unordered_set<std::string_view> taken;
    for (auto& z : m.order) {
        if (!z->alive) continue;
        auto rendered = files.find(z.get());
        for (size_t i = 0; i < z->parts.bind.size(); i++) {
            zone_bind_part& b = z->parts.bind[i];
            if (owners_changed) {
                const bool first = taken.insert(b.key).second;
                if (first != b.published) names_changed = true;
                b.published = first;
            }
            if (!b.published) {
                fprintf(stderr, "Warning - zone name %s given more than once, skipped for BIND output\n",
                        zonefile_name(b.name).c_str());
                continue;
            }
            list_writer.add(b.stanza);
            if (rendered != files.end() && i < rendered->second.size()) {
                const rendered_file& f = rendered->second[i];
                // Published names are unique ignoring case, as the output
                // set wants them; it would give no stream for a repeated one.
                if (FILE* zf = out.open_zone_file(f.zone_name)) {
                    fwrite(f.text.data(), 1, f.text.size(), zf);
                    out.finish_zone_file();
                }
            }
        }
        if (rendered != files.end()) files.erase(rendered);
    }
    list_writer.flush();
    // named.zones is replaced only when its content changes: named reads
    // the zone list again on a reconfiguration, not on every zone change.
    const bool same_list = list && zone_list_known_ && list_writer.hash() == zone_list_hash_;
    if (same_list) out.keep_installed_zone_list();
    m.zone_set_changed = false;
    m.order_changed = false;
    out.finish();
    // The last safe point before the renames.
    out.checkpoint();
    const bool guarded = !(options_.force && !memory.force_spent);
    const int32_t limit = guarded ? options_.max_shrink : 100;
    // The shrink guard of a polling cycle, with the zones the new files
    // publish taken from the kept parts and those of the installed files
    // from the last install of this session: reading the files back took
    // most of a regeneration at 30,000 zones. The first regeneration of a
    // session reads the installed files, which anything may have written.
    std::set<std::string> fresh_list, fresh_data;
    for (auto& z : m.order) {
        if (!names_changed) break;
        if (!z->alive) continue;
        if (options_.output & output_bind)
            for (const zone_bind_part& b : z->parts.bind)
                if (b.published) fresh_list.insert(b.name);
        if (options_.output & output_tinydns) add_data_zones(z->parts.tinydns, fresh_data);
    }
    if (!published_known_) {
        if (options_.output & output_bind) installed_list_ = zones_in_zone_list("named.zones");
        if (options_.output & output_tinydns) installed_data_ = zones_in_data(options_.tinydns_textfile);
        published_known_ = true;
    }
    std::vector<shrink_finding> findings;
    shrink_finding f;
    if (!names_changed) {
        // The same zones as installed: nothing lost.
    } else if ((options_.output & output_bind) && compare_published("named.zones", installed_list_, fresh_list, limit, f))
        findings.push_back(f);
    if (names_changed && (options_.output & output_tinydns) &&
        compare_published("data", installed_data_, fresh_data, limit, f))
        findings.push_back(f);
    bool installed = findings.empty();
    if (installed) {
        out.install();
        if (list) {
            zone_list_known_ = true;
            zone_list_hash_ = list_writer.hash();
        }
        if (names_changed) {
            installed_list_ = std::move(fresh_list);
            installed_data_ = std::move(fresh_data);
        }
        memory.force_spent = true;
        memory.install_pending = false;
    } else {
        out.discard_all();
        undo();
        fflush(stdout);
        for (const std::string& line : shrink_messages(findings, limit)) fprintf(stderr, "%s\n", line.c_str());
        memory.install_pending = true;
    }
    m.compact_if_worth();
    malloc_trim(0);
    if (installed && options_.exec_command[0]) {
        fflush(stdout);
        fflush(stderr);
        memory.command_pending = !run_command(options_.exec_command, "/bin/sh", control.unblock);
    }
    return installed;
}
