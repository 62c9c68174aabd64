/*
 * Reads the DNSrrset entries found under a DN and passes each to write_rr, echoing it as LDIF on
 * the way. read gets the search result through result_for, resets the one shared resourcerecord,
 * lets read_attribute fill it attribute by attribute, and then writes one call per address. The
 * latest result is kept, so reading the same DN again in a row, for another zone, needs no new
 * search. After fetch_ahead, results come from the fetcher as long as DNs are asked for in the
 * order given to it.
 */
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "export/rrset_reader.h"
#include "export/writers.h"
#include "text/scan.h"

namespace {

constexpr char rrset_filter[] = "objectclass=DNSrrset";

template <size_t N>
void take_word(text<N>& field, const entry_reader& a, size_t width) {
    field.assign(first_word(a.first().bv_val, a.first().bv_len, width));
}

}  // namespace

rrset_reader::rrset_reader(const ldap_connection& con, const settings& options)
    : con_(con), options_(options), rr_(std::make_unique<resourcerecord>()) {}

// The current result goes first, as release_current may need the fetcher to take it back.
rrset_reader::~rrset_reader() {
    release_current();
    fetcher_.reset();
}

// Names are compared without case, as LDAP attribute names are. Only DNSipaddr is read past its
// first value, and an attribute not listed here is neither kept nor echoed.
void rrset_reader::read_attribute(const entry_reader& a, const zone_record& zone, const ldif_echo& echo) {
    resourcerecord& rr = *rr_;
    const char* name = a.name();
    const berval& v0 = a.first();
    const std::string_view value(v0.bv_val, v0.bv_len);
    if (!strcasecmp(name, "objectclass")) {
        echo.attr(name, value);
    } else if (!strcasecmp(name, "cn")) {
        rr.cn.assign(value);
        echo.attr(name, rr.cn.view());
    } else if (!strcasecmp(name, "DNSdomainname")) {
        // The echo gets the value as stored, not the completed name, so a relative name stays
        // relative in the LDIF. A name that cannot be completed ends up empty, not at the zone
        // name that read put there.
        if (!complete_name(rr.dnsdomainname, v0.bv_val, v0.bv_len, zone.domainname.view())) rr.dnsdomainname.clear();
        echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSclass")) {
        take_word(rr.class_, a, 16);
        if (!rr.class_.empty()) echo.attr(name, rr.class_.view());
    } else if (!strcasecmp(name, "DNStype")) {
        take_word(rr.type, a, 16);
        if (!rr.type.empty()) echo.attr(name, rr.type.view());
    } else if (!strcasecmp(name, "DNSipaddr")) {
        ipaddresses_ = 0;
        // Values past max_values are left out of both the record and the echo.
        for (const berval* v = a.values(); v->bv_val && ipaddresses_ < max_values; v++) {
            text<32>& ip = rr.ipaddr[ipaddresses_++];
            if (read_address(ip, v->bv_val, v->bv_len)) echo.attr(name, ip.view());
        }
    } else if (!strcasecmp(name, "DNScipaddr")) {
        if (read_address(rr.cipaddr, v0.bv_val, v0.bv_len)) echo.attr(name, rr.cipaddr.view());
    } else if (!strcasecmp(name, "DNScname")) {
        if (complete_name(rr.cname, v0.bv_val, v0.bv_len, zone.domainname.view())) {
            rr.cname_relative = v0.bv_val[v0.bv_len - 1] != '.';
            echo.attr(name, value);
        } else {
            rr.cname.clear();
            rr.cname_relative = false;
        }
    } else if (!strcasecmp(name, "DNSttl")) {
        take_word(rr.ttl, a, 12);
        if (!rr.ttl.empty()) echo.attr(name, rr.ttl.view());
    } else if (!strcasecmp(name, "DNStimestamp")) {
        take_word(rr.timestamp, a, 16);
        if (!rr.timestamp.empty()) echo.attr(name, rr.timestamp.view());
    } else if (!strcasecmp(name, "DNSpreference")) {
        take_word(rr.preference, a, 12);
        if (!rr.preference.empty()) echo.attr(name, value);
    } else if (!strcasecmp(name, "DNSlocation")) {
        take_word(rr.location, a, 2);
        if (!rr.location.empty()) echo.attr(name, value);
    }
}

void rrset_reader::release_current() {
    // A fetched result goes back to the fetcher's thread to be freed.
    if (fetcher_ && current_) fetcher_->give_back(std::move(current_));
    current_.reset();
    current_dn_.clear();
}

LDAPMessage* rrset_reader::result_for(const std::string& dn) {
    // A search that gave no result is not remembered as one: `current_` is then null and the same
    // DN is searched again.
    if (current_ && current_dn_ == dn) return current_.get();
    release_current();
    // The fetcher hands out results in order only, so it is asked just when its next one is for
    // this DN; any other DN is searched on `con_`.
    if (fetcher_ && fetcher_->next_base() == dn)
        current_ = fetcher_->take();
    else
        current_ = con_.search(dn, rrset_filter, nullptr);
    current_dn_ = dn;
    return current_.get();
}

void rrset_reader::fetch_ahead(std::vector<ldap_connection> connections, std::vector<std::string> dns,
                               size_t window) {
    // Done while the old fetcher still exists, since a result taken from it is given back to it.
    release_current();
    fetcher_ = std::make_unique<search_fetcher>(std::move(connections), std::move(dns), rrset_filter, window);
}

void rrset_reader::read(const std::string& dn, const zone_record& zone, int znix, export_streams& out) {
    LDAPMessage* res = result_for(dn);
    resourcerecord& rr = *rr_;
    for_each_entry(con_, res, [&](LDAPMessage* e) {
        entry_reader a(con_.handle(), e);
        out.ldif.dn(a.dn());
        // The record is reused for every entry, so each field is reset here or a missing attribute
        // would keep the previous entry's value. An entry without DNSdomainname belongs to the
        // zone's own name, and one without DNSclass is "IN".
        rr.cn.clear();
        rr.dnsdomainname = zone.domainname;
        rr.class_.assign("IN");
        rr.type.clear();
        rr.cname.clear();
        rr.cname_relative = false;
        rr.cipaddr.clear();
        rr.ttl.clear();
        rr.timestamp.clear();
        rr.preference.clear();
        rr.location.clear();
        rr.dn = a.dn();
        // The old addresses stay in `rr.ipaddr`; this count alone says which are valid.
        ipaddresses_ = 0;
        while (a.next()) read_attribute(a, zone, out.ldif);
        // Later addresses first, the first address last: the writer puts the
        // lines that belong to the whole set at the call for address 0.
        do {
            // Three addresses give the calls 2, 1, 0. With none the body still runs once, with -1,
            // so records of other types are written too.
            ipaddresses_--;
            write_rr(rr, ipaddresses_, znix, out);
        } while (ipaddresses_ > 0);
        out.ldif.separator();
        if (options_.more_verbose_messages())
            printf("\trr: %s %s %s\n", rr.class_.c_str(), rr.type.c_str(), rr.dnsdomainname.c_str());
    });
}
