#include <cstdio>
#include <cstring>
#include <strings.h>

#include "export/rrset_reader.h"
#include "export/verdict.h"
#include "export/writers.h"
#include "text/scan.h"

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

// The attributes read_attribute reads, the only ones it echoes, asked for
// when there is no LDIF echo (see wanted_attributes).
char* rrset_attributes[] = {const_cast<char*>("objectClass"),   const_cast<char*>("cn"),
                            const_cast<char*>("DNSdomainname"), const_cast<char*>("DNSclass"),
                            const_cast<char*>("DNStype"),       const_cast<char*>("DNSipaddr"),
                            const_cast<char*>("DNScipaddr"),    const_cast<char*>("DNScname"),
                            const_cast<char*>("DNSttl"),        const_cast<char*>("DNStimestamp"),
                            const_cast<char*>("DNSpreference"), const_cast<char*>("DNSrdata"),
                            const_cast<char*>("DNSlocation"),   nullptr};

}  // namespace

rrset_reader::rrset_reader(const ldap_connection& con, const settings& options) : con_(con), options_(options) {}

rrset_reader::~rrset_reader() {
    release_current();
    fetcher_.reset();
}

void rrset_reader::read_attribute(const entry_reader& a, const zone_record& zone, const ldif_echo& echo) {
    rrset_values& v = values_;
    const char* name = a.name();
    const berval& v0 = a.first();
    const std::string_view value(v0.bv_val, v0.bv_len);
    if (!strcasecmp(name, "objectclass")) {
        echo.attr(name, value);
    } else if (!strcasecmp(name, "cn")) {
        echo.attr(name, value.substr(0, 64));
    } else if (!strcasecmp(name, "DNSdomainname")) {
        v.has_domainname = true;
        v.domainname = bounded_value(value, name_bound);
        echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSclass")) {
        v.class_ = bounded_value(word(v0), word_bound);
        if (!v.class_.empty()) echo.attr(name, word(v0, 16));
    } else if (!strcasecmp(name, "DNStype")) {
        v.type = bounded_value(word(v0), word_bound);
        if (!v.type.empty()) echo.attr(name, word(v0, 16));
    } else if (!strcasecmp(name, "DNSipaddr")) {
        v.ipaddr.clear();
        std::string address;
        for (const berval* b = a.values(); b->bv_val && v.ipaddr.size() < max_values; b++) {
            std::string_view raw(b->bv_val, b->bv_len);
            v.ipaddr.push_back(bounded_value(raw, word_bound));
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
        v.cname_size = value.size();
        // Echoed when it can be completed.
        if (value.back() == '.' || !zone.domainname.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSttl")) {
        v.ttl = bounded_value(word(v0), word_bound);
        if (!v.ttl.empty()) echo.attr(name, word(v0, 12));
    } else if (!strcasecmp(name, "DNStimestamp")) {
        v.timestamp = std::string(word(v0, 16));
        if (!v.timestamp.empty()) echo.attr(name, v.timestamp);
    } else if (!strcasecmp(name, "DNSpreference")) {
        v.preference = bounded_value(word(v0), word_bound);
        if (!v.preference.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSrdata")) {
        v.rdata.clear();
        for (const berval* b = a.values(); b->bv_val && v.rdata.size() < max_values; b++) {
            std::string_view raw(b->bv_val, b->bv_len);
            v.rdata.push_back(bounded_value(raw, cname_bound));
            echo.attr(name, raw);
        }
    } else if (!strcasecmp(name, "DNSlocation")) {
        v.location = std::string(word(v0, 2));
        if (!v.location.empty()) echo.attr(name, value);
    }
}

void rrset_reader::release_current() {
    // A fetched result goes back to the fetcher's thread to be freed.
    if (fetcher_ && current_) fetcher_->give_back(std::move(current_));
    current_.reset();
    current_dn_.clear();
}

LDAPMessage* rrset_reader::result_for(const std::string& dn) {
    if (current_ && current_dn_ == dn) return current_.get();
    release_current();
    if (fetcher_ && fetcher_->next_base() == dn)
        current_ = fetcher_->take();
    else
        current_ = con_.search(dn, rrset_filter, wanted_attributes(options_, rrset_attributes));
    current_dn_ = dn;
    return current_.get();
}

void rrset_reader::fetch_ahead(std::vector<ldap_connection> connections, size_t window) {
    release_current();
    fetcher_ = std::make_unique<search_fetcher>(std::move(connections), rrset_filter,
                                                wanted_attributes(options_, rrset_attributes), window);
}

void rrset_reader::ahead(std::string dn) {
    if (fetcher_) fetcher_->add(std::move(dn));
}

void rrset_reader::judge_current(const zone_record& zone, bool writing, bool verbose) {
    const rrset_values& v = values_;
    if (verbose) {
        // The set as read, before its verdict.
        std::string owner(zone.domainname.view());
        if (v.has_domainname && !complete_name(owner, v.domainname, zone.domainname.view())) owner.clear();
        printf("\trr: %.16s %.16s %s\n", v.class_.c_str(), v.type.c_str(), owner.c_str());
    }
    if (!writing) return;
    sets_.emplace_back();
    if (!judge_rrset(v, zone.domainname.view(), sets_.back(), log_)) sets_.pop_back();
}

void rrset_reader::read(const std::string& dn, const zone_record& zone, int znix, export_streams& out) {
    if (dn != current_dn_) log_.clear();
    LDAPMessage* res = result_for(dn);
    const bool writing = out.tinydns || out.zone_file;
    sets_.clear();
    for_each_entry(con_, res, [&](LDAPMessage* e) {
        entry_reader a(con_.handle(), e);
        out.ldif.dn(a.dn());
        values_ = rrset_values{};
        values_.dn = a.dn();
        while (a.next()) read_attribute(a, zone, out.ldif);
        out.ldif.separator();
        judge_current(zone, writing, options_.more_verbose_messages());
    });
    if (!writing) return;
    resolve_conflicts(sets_, zone.domainname.view(), dn, log_);
    for (const resourcerecord& rr : sets_) write_rrset(rr, znix, out);
}
