#!/bin/bash
# Served test of the values that the two servers once published differently:
# one export of a fixture holding each of them once, the zone files served
# by a real named and the data file by a real tinydns (both on loopback),
# and every name and type that either server holds asked of both with dig.
# The answers must be the same records with the same TTLs: the zone's
# DNSttl is 86400, tinydns's default, and every NS set says 86400 (tinydns's
# default for NS is 259200), so even the sets without a TTL of their own
# must agree.
#
# The reverse zone has no refresh, retry, expire or minimum: both servers
# get tinydns-data's defaults. It holds the pointer of ns2's DNScipaddr for
# BIND (tinydns makes one from the address too).
#
# Besides, the values that are left out must be left out of both outputs
# with their warning, the zones that named would refuse must not exist in
# either, and every zone that named.zones names must load.
#
# tinydns binds port 53 and chroots, so this needs root; elsewhere it says
# SKIP and exits 0.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
. "${ZONARIUM_SRC}/tests/support/dns_servers.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

LONG_LABEL=abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij  # 60
SPF73="v=spf1 ip4:192.0.2.0/24 ip4:198.51.100.0/24 ip4:203.0.113.0/24 mx -all"
KEY300="v=DKIM1; k=rsa; p=$(printf 'MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA%.0s' 1 2 3 4 5 6)"

write_fixture() {
    cat >"$1" <<EOF
dn: cn=example.org,dc=example,dc=test
objectClass: DNSzone
cn: example.org
DNSzonename: example.org
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 000001234567
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 86400

dn: cn=ns1,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ns1
DNStype: NS
DNScname: ns1
DNSipaddr: 192.0.2.1
DNSttl: 86400

dn: cn=ns2,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ns2
DNStype: NS
DNScname: ns2
DNScipaddr: 192.0.2.2
DNSttl: 1d

dn: cn=nullmx,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: nullmx
DNStype: MX
DNSdomainname: nomail
DNScname: .
DNSpreference: 0

dn: cn=mx,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: mx
DNStype: MX
DNScname: mail
DNSpreference: 10
DNSipaddr: 192.0.2.25
DNSttl: 1h

dn: cn=mxten,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: mxten
DNStype: MX
DNScname: backup
DNSpreference: ten
DNSipaddr: 192.0.2.26

dn: cn=typo,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: typo
DNStype: A
DNSdomainname: typo
DNSipaddr: 198.51.100.3OO
DNSipaddr: 198.51.100.4
DNSipaddr: 198.51.100.5/24

dn: cn=web,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: web
DNStype: A
DNSdomainname: web
DNSipaddr: 192.0.2.80
DNSttl: 300

dn: cn=web-alias,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: web-alias
DNStype: CNAME
DNSdomainname: web
DNScname: www.example.test.

dn: cn=gone,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: gone
DNStype: CNAME
DNSdomainname: gone
DNScname: .

dn: cn=long,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: long
DNStype: A
DNSdomainname: $LONG_LABEL.$LONG_LABEL
DNSipaddr: 192.0.2.90

dn: cn=spf,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: spf
DNStype: TXT
DNScname: $SPF73.

dn: cn=dkim,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: dkim
DNStype: TXT
DNSdomainname: sel._domainkey
DNScname: $KEY300.
DNSttl: 600

dn: cn=aaaa,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: aaaa
DNStype: WKS
DNSipaddr: 2001:db8::1

dn: cn=dated.example.org,dc=example,dc=test
objectClass: DNSzone
cn: dated.example.org
DNSzonename: dated.example.org
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 2026-12-30
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300

dn: cn=ns,cn=dated.example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.

dn: cn=units.example.org,dc=example,dc=test
objectClass: DNSzone
cn: units.example.org
DNSzonename: units.example.org
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 1
DNSrefresh: 2h
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300

dn: cn=ns,cn=units.example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.

dn: cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSzone
cn: 2.0.192.in-addr.arpa
DNSzonename: 2.0.192.in-addr.arpa
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 7
DNSttl: 86400

dn: cn=ns,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.
DNSttl: 86400

dn: cn=p2,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: p2
DNStype: PTR
DNSipaddr: 192.0.2.2
DNScname: ns2.example.org.

dn: cn=stray,dc=example,dc=test
objectClass: DNSrrset
cn: stray
DNStype: A
DNSipaddr: 192.0.2.99
EOF
}

# Set by the first test for the second.
SERVED_OUT=""
SERVED_PAIRS=""

test_same_answers() {
    write_fixture "$SLAPD_DIR/values.ldif"
    slapd_load "$SLAPD_DIR/values.ldif" || return
    new_outdir || return
    SERVED_OUT=$OUTDIR
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db
    RUN_ENV=()
    assert_eq "exit status" 0 "$RUN_STATUS" || return
    named_start "$OUTDIR" || { fail "named did not start"; return; }
    tinydns_start "$OUTDIR/data" || { fail "tinydns did not start"; return; }
    local zone results pair
    while read -r zone _; do
        grep -q "zone $zone/IN: loaded serial" "$NAMED_LOG" ||
            fail "named did not load $zone: $(grep -F "$zone" "$NAMED_LOG" | tail -n 3)"
    done < <(dns_zone_list "$OUTDIR")
    SERVED_PAIRS="$SLAPD_DIR/values.pairs"
    { dns_pairs_from_zones "$OUTDIR" && dns_pairs_from_cdb "$TINYDNS_ROOT/data.cdb"; } | LC_ALL=C sort -u |
        sed 's/$/ ttl/' >"$SERVED_PAIRS"
    results=$(dns_compare "$SERVED_PAIRS")
    grep -v '^same ' <<<"$results" | grep -q . && fail "the servers differ:"$'\n'"$(grep -v '^same ' <<<"$results")"
    # Each value of the fixture that is published was compared.
    for pair in "SOA example.org." "NS example.org." "A ns2.example.org." "MX nomail.example.org." \
        "MX example.org." "A typo.example.org." "A web.example.org." "CNAME gone.example.org." \
        "A $LONG_LABEL.$LONG_LABEL.example.org." "TXT example.org." "TXT sel._domainkey.example.org." "SOA 2.0.192.in-addr.arpa."; do
        grep -qxF "same $pair" <<<"$results" || fail "$pair was not compared"
    done
}

# What the servers answer is what the fixture means, not only the same.
test_answers_mean_the_values() {
    [ -n "$SERVED_PAIRS" ] && [ -n "$TINYDNS_PID" ] || {
        fail "nothing is served"
        return
    }
    local server got
    for server in named tinydns; do
        got=$(dns_ask "$server" nomail.example.org MX | grep -v '^;')
        assert_eq "$server: the null MX" "nomail.example.org. 86400 IN MX 0 ." "$got"
        got=$(dns_ask "$server" gone.example.org CNAME | grep -v '^;')
        assert_eq "$server: the CNAME to the root" "gone.example.org. 86400 IN CNAME ." "$got"
        got=$(dns_ask "$server" typo.example.org A | grep -v '^;')
        assert_eq "$server: only the usable address" "typo.example.org. 86400 IN A 198.51.100.4" "$got"
        got=$(dns_ask "$server" example.org MX | grep -v '^;')
        assert_eq "$server: the MX with TTL 1h, without the one of preference ten" \
            "example.org. 3600 IN MX 10 mail.example.org." "$got"
        got=$(dns_ask "$server" web.example.org A | grep -v '^;')
        assert_eq "$server: the A whose name also had a CNAME" "web.example.org. 300 IN A 192.0.2.80" "$got"
        got=$(dns_ask "$server" example.org SOA | grep -v '^;' | awk '{ print $7 }')
        assert_eq "$server: the serial with leading zeros" 1234567 "$got"
        got=$(dns_ask "$server" example.org TXT | grep -v '^;')
        assert_eq "$server: the 73-character text" "example.org. 86400 IN TXT \"$SPF73\"" "$got"
        got=$(dns_ask "$server" sel._domainkey.example.org TXT | grep -v '^;' | sed 's/" "//g')
        assert_eq "$server: the 300-character text" "sel._domainkey.example.org. 600 IN TXT \"$KEY300\"" "$got"
        got=$(dns_ask "$server" ns2.example.org A | grep -v '^;')
        assert_eq "$server: the name server's DNScipaddr" "ns2.example.org. 86400 IN A 192.0.2.2" "$got"
    done
    # Left out of both, each with its warning.
    local w
    for w in "address 198.51.100.3OO not usable in cn=typo" "address 198.51.100.5/24 not usable in cn=typo" \
        "MX preference ten not a number from 0 to 65535 in cn=mxten" \
        "CNAME web.example.org at a name with other data (cn=web,cn=example.org" \
        "type WKS not written" "DNSserial 2026-12-30 not a number from 0 to 4294967295" \
        "DNSrefresh 2h not a number from 0 to 4294967295" "record set cn=stray,dc=example,dc=test below no zone entry"; do
        grep -qF "Warning - $w" <<<"$RUN_STDERR" || fail "no warning: $w"$'\n'"$RUN_STDERR"
    done
    for zone in dated.example.org units.example.org; do
        grep -q "^Z$zone:" "$SERVED_OUT/data" && fail "zone $zone is in the data file"
        grep -q "\"$zone\"" "$SERVED_OUT/named.zones" && fail "zone $zone is in named.zones"
    done
    grep -q '192\.0\.2\.99' "$SERVED_OUT/data" "$SERVED_OUT"/*.db && fail "the stray record set was published"
    return 0
}

if ! why=$(dns_servers_usable); then
    echo "SKIP: $why"
    exit 0
fi
slapd_start || exit 1
run_test "named and tinydns give the same answers and TTLs" test_same_answers
run_test "the answers are what the values mean, and the rest is left out of both" test_answers_mean_the_values
test_summary
