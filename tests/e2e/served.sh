#!/bin/bash
# Served test: one export of a realistic directory (all six record types, a
# zone entry with two zone names, a reverse zone), the zone files served by
# a real named and the data file by a real tinydns, both on loopback, and
# every name and type that either server holds asked of both with dig: the
# answers must be the same records.
#
# TTLs: a zone's DNSttl is the TTL of each of its record sets without one,
# in both outputs (tinydns's own defaults differ from BIND's $TTL), so
# every answer is compared TTLs included. A record set's own DNSttl reaches
# both outputs too; SERVED_COMPARE_SET_TTLS=0 compares the answers of such
# sets (SET_TTL_PAIRS) without their TTLs.
#
# The fixture also holds what once made the servers differ: a delegation
# whose name server lies in the zone without an address (written without
# glue, with a warning), DNScipaddr values whose pointers PTR sets of the
# reverse zone give as well, with other TTLs (tinydns gets them once, from
# the PTR sets), and a zone name that a second zone entry gives again (left
# out of both outputs, with a warning).
#
# A second case shows that the comparison sees a fault: a copy of the zone
# files with one address and one TTL changed, served by named against the
# same tinydns, must differ in exactly those two answers.
#
# tinydns binds port 53 and chroots, so this needs root; elsewhere it says
# SKIP and exits 0.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
. "${ZONARIUM_SRC}/tests/support/dns_servers.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

SERVED_COMPARE_SET_TTLS=${SERVED_COMPARE_SET_TTLS:-1}

# The answers that come from record sets with a DNSttl of their own.
SET_TTL_PAIRS="
example.org. MX
example.net. MX
mail.example.org. A
mail.example.net. A
web.example.org. A
web.example.net. A
_dmarc.example.org. TXT
_dmarc.example.net. TXT
"

write_fixture() {
    cat >"$1" <<'EOF'
dn: cn=example.org,dc=example,dc=test
objectClass: DNSzone
cn: example.org
DNSzonename: example.org
DNSzonename: example.net
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org.
DNSserial: 2026010101
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 7200

dn: cn=ns1,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ns1
DNStype: NS
DNScname: ns1.example.org.
DNSipaddr: 192.0.2.1

dn: cn=ns2,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ns2
DNStype: NS
DNScname: ns2
DNScipaddr: 192.0.2.2
DNSipaddr: 192.0.2.2
DNSttl: 86400

dn: cn=sub,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: sub
DNStype: NS
DNSdomainname: sub
DNScname: ns.sub

dn: cn=mx,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: mx
DNStype: MX
DNScname: mail
DNSpreference: 10
DNSipaddr: 192.0.2.25
DNSttl: 3600

dn: cn=mx2,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: mx2
DNStype: MX
DNScname: mx2.example.org.
DNSpreference: 20
DNSipaddr: 192.0.2.26

dn: cn=apex,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: apex
DNStype: A
DNSipaddr: 192.0.2.10

dn: cn=web,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: web
DNStype: A
DNSdomainname: web
DNScipaddr: 192.0.2.80
DNSipaddr: 192.0.2.81
DNSttl: 300

dn: cn=www,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: www
DNStype: CNAME
DNSdomainname: www
DNScname: web

dn: cn=ftp,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ftp
DNStype: CNAME
DNSdomainname: ftp
DNScname: files.example.test.

dn: cn=spf,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: spf
DNStype: TXT
DNScname: v=spf1 mx -all.

dn: cn=dmarc,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: dmarc
DNStype: TXT
DNSdomainname: _dmarc
DNScname: v=DMARC1; p=none; rua=mailto:dmarc@example.org.
DNSttl: 600

dn: cn=note,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: note
DNStype: TXT
DNSdomainname: note
DNScname: say "hi" \ there; (all) of it.

dn: cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSzone
cn: 2.0.192.in-addr.arpa
DNSzonename: 2.0.192.in-addr.arpa
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 7
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 43200

dn: cn=ns,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.

dn: cn=p1,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: p1
DNStype: PTR
DNSdomainname: 1
DNScname: ns1.example.org.

dn: cn=p2,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: p2
DNStype: PTR
DNSipaddr: 192.0.2.2
DNScname: ns2.example.org.

dn: cn=p25,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: p25
DNStype: PTR
DNSipaddr: 192.0.2.25
DNScname: mail.example.org.

dn: cn=p80,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: p80
DNStype: PTR
DNSipaddr: 192.0.2.80
DNScname: web.example.org.

dn: cn=again,dc=example,dc=test
objectClass: DNSzone
cn: again
DNSzonename: EXAMPLE.net
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 9
DNSttl: 60

dn: cn=ns,cn=again,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.

dn: cn=other,cn=again,dc=example,dc=test
objectClass: DNSrrset
cn: other
DNStype: A
DNSdomainname: other
DNSipaddr: 192.0.2.99
EOF
}

# write_pairs FILE OUTDIR CDB: every name and type that the zone files or
# the compiled data hold, each marked "ttl" or "nottl" (see the header).
write_pairs() {
    local set_ttls=$SET_TTL_PAIRS
    [ "$SERVED_COMPARE_SET_TTLS" = 1 ] && set_ttls=""
    { dns_pairs_from_zones "$2" && dns_pairs_from_cdb "$3"; } | LC_ALL=C sort -u |
        awk -v skip="$set_ttls" '
            BEGIN { n = split(skip, s, "\n"); for (i = 1; i <= n; i++) if (s[i] != "") own[s[i]] = 1 }
            { print $0, (($1 " " $2) in own ? "nottl" : "ttl") }' >"$1"
}

# Set by export_and_serve for both cases.
SERVED_OUT=""
SERVED_PAIRS=""

export_and_serve() {
    write_fixture "$SLAPD_DIR/served.ldif"
    slapd_load "$SLAPD_DIR/served.ldif" || return 1
    new_outdir || return 1
    SERVED_OUT=$OUTDIR
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db
    RUN_ENV=()
    assert_eq "exit status" 0 "$RUN_STATUS" || return 1
    local zone glue=""
    for zone in example.org example.net; do
        glue+="Warning - NS target ns.sub.$zone of the delegation sub.$zone in zone $zone without an address there in cn=sub,cn=example.org,dc=example,dc=test, delegation written without its glue (give the set the address in DNSipaddr)"$'\n'
    done
    assert_eq "standard error" "${glue}Warning - zone name EXAMPLE.net given more than once, left out" "$RUN_STDERR"
    grep -q '192\.0\.2\.99' "$OUTDIR/data" "$OUTDIR"/*.db && fail "the second entry of example.net was published"
    named_start "$OUTDIR" || { fail "named did not start"; return 1; }
    tinydns_start "$OUTDIR/data" || { fail "tinydns did not start"; return 1; }
    SERVED_PAIRS="$SLAPD_DIR/served.pairs"
    write_pairs "$SERVED_PAIRS" "$OUTDIR" "$TINYDNS_ROOT/data.cdb"
}

test_same_answers() {
    export_and_serve || return
    local zone results t
    # named leaves out a zone it refuses; then every answer of that zone
    # differs below, but say why first.
    while read -r zone _; do
        grep -q "zone $zone/IN: loaded serial" "$NAMED_LOG" ||
            fail "named did not load $zone: $(grep -F "$zone" "$NAMED_LOG" | tail -n 3)"
    done < <(dns_zone_list "$SERVED_OUT")

    results=$(dns_compare "$SERVED_PAIRS")
    grep -v '^same ' <<<"$results" | grep -q . && fail "the servers differ:"$'\n'"$(grep -v '^same ' <<<"$results")"
    # The comparison must have covered every type and zone, each record set
    # that the fixture gives a TTL of its own, and the text with quotes.
    for t in SOA NS MX A PTR CNAME TXT; do
        grep -q "^same $t " <<<"$results" || fail "no $t answer was compared"
    done
    for zone in example.org example.net 2.0.192.in-addr.arpa; do
        grep -q "^same SOA $zone\.\$" <<<"$results" || fail "zone $zone was not compared"
    done
    while read -r zone t; do
        [ -n "$zone" ] || continue
        grep -q "^same $t $zone\$" <<<"$results" || fail "$t $zone was not compared"
    done <<<"$SET_TTL_PAIRS"
    grep -q '^same TXT note.example.org.$' <<<"$results" || fail "TXT note.example.org was not compared"
    for t in "NS sub.example.org." "NS sub.example.net." "PTR 80.2.0.192.in-addr.arpa." "PTR 2.2.0.192.in-addr.arpa."; do
        grep -q "^same $t\$" <<<"$results" || fail "$t was not compared"
    done
}

# The same tinydns against zone files with the address 192.0.2.81 of web
# changed and the apex address given another TTL: exactly those two answers
# differ.
test_fault_is_seen() {
    if [ -z "$SERVED_PAIRS" ] || [ -z "$TINYDNS_PID" ]; then
        fail "nothing is served"
        return
    fi
    local bad="$SLAPD_DIR/tampered" results got
    cp -r "$SERVED_OUT" "$bad" || return
    sed -i -e 's/^\(web\.example\.org\.\s.*\)192\.0\.2\.81$/\1192.0.2.91/' \
        -e 's/^example\.org\.\(\s*\)IN A\(\s*\)192\.0\.2\.10$/example.org.\186399 IN A\2192.0.2.10/' \
        "$bad/example.org.db"
    cmp -s "$SERVED_OUT/example.org.db" "$bad/example.org.db" && {
        fail "the zone file was not changed"
        return
    }
    named_stop
    named_start "$bad" || { fail "named did not start on the changed files"; return; }
    if results=$(dns_compare "$SERVED_PAIRS"); then
        fail "the comparison found no difference"
    fi
    got=$(grep '^differ ' <<<"$results" | sort | tr '\n' ' ')
    assert_eq "the answers that differ" "differ A example.org. differ A web.example.org. " "$got"
}

if ! why=$(dns_servers_usable); then
    echo "SKIP: $why"
    exit 0
fi
slapd_start || exit 1
run_test "named and tinydns give the same answers" test_same_answers
run_test "a changed zone file shows as a difference" test_fault_is_seen
test_summary
