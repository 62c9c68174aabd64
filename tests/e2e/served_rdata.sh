#!/bin/bash
# Served test of every type DNSrdata gives (HINFO, TXT, RP, LOC, NAPTR,
# DNAME, DS, SVCB, HTTPS, URI, EUI48, OPENPGPKEY, SMIMEA, CERT, ... and SRV,
# CAA, TLSA, SSHFP), each in presentation form and by number:
#
#   - one export of zone rd.example.org with a record of each type; from
#     its generic data lines a second entry per record gives the same bytes
#     by number ("TYPE<n>" and "\# LENGTH HEX", owner n-OWNER), and a second
#     export writes both: the record by number gets the same zone-file data
#     under the type's name, and the same data line;
#   - named-checkzone -k fail (check-names as named applies them to a
#     primary zone) loads every zone file, tinydns-data compiles the data;
#   - a real named and a real tinydns on loopback give the same answers with
#     the same TTLs for every name and type either holds, apart from the DS
#     at the delegation point, which tinydns answers with a referral;
#   - a table of unusable values, a few per type (field counts, ranges, bad
#     hex and base64, names over the limits or not host names, known types
#     by number with bytes their rules refuse): each leaves its set out of
#     both outputs with exactly one warning naming its DN;
#   - the rules named applies to a whole zone: a CNAME beside a DNAME or a
#     KEY (which named allows, but tinydns would answer a KEY question with
#     the CNAME too), a second DNAME at one name, a DS at the apex, a DNAME
#     above the apex's name server are left out with a warning; records
#     below a DNAME are written (named loads them, and answers for those
#     names with the DNAME's substitution, which tinydns does not make: the
#     comparison leaves them out).
#
# tinydns binds port 53 and chroots, so the served part needs root;
# elsewhere it says SKIP and exits 0.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
. "${ZONARIUM_SRC}/tests/support/dns_servers.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

H32=e62451c2c30e41127a60e0fb9ea66f97d77b45035e0013d92e88cc5e6d80fd2d
HIP_KEY=AwEAAbdxyhNuSutc5EMzxTs9LBPCIkOFH8cIvM4p9+LrV4e19WzK00+CI6zBCQTdtWsuxKbWIy87UOoJTwkUs7lBu+Upr1gsNrut79ryra+bSRGQb1slImA8YVJyuIDsj7kwzG7jnERNqnWxZ48AWkskmdHaVDP4BcelrTI3rMXdXF5D
RD=rd.example.org
RD_DN="cn=$RD,dc=example,dc=test"
BAD_DN="cn=bad.$RD,dc=example,dc=test"
RULES_DN="cn=rules.$RD,dc=example,dc=test"

# The records of zone rd.example.org: cn | owner | type | value.
GOOD=$(cat <<EOF
r01|hinfo|HINFO|"PC" Linux
r02|mb|MB|mail.$RD.
r03|mg|MG|mg
r04|mr|MR|mr
r05|null|NULL|\\# 2 0102
r06|minfo|MINFO|admin errors
r07|txt|TXT|"v=spf1 -all"
r08|txt2|TXT|"v=DKIM1; k=rsa; p=MIIB" "a second string" bare
r09|rp|RP|hostmaster info.$RD.
r10|afsdb|AFSDB|1 afs
r11|x25|X25|311061700956
r12|isdn|ISDN|"150862028003217" "004"
r13|rt|RT|10 relay
r14|nsap|NSAP|0x47000580ffff000000321099991111222233334444
r15|key|KEY|256 3 8 AwEAAQ==
r16|px|PX|10 map822 mapx400
r17|gpos|GPOS|"-32.6882" "116.8652" "10.0"
r18|loc|LOC|52 22 23.000 N 4 53 32.000 E -2.00m 0.00m 10000m 10m
r19|_sip._udp|SRV|10 5 5060 sip
r20|naptr|NAPTR|100 10 "u" "E2U+sip" "!^.*\$!sip:info@example.com!" .
r21|naptr|NAPTR|100 20 "S" "SIP+D2U" "" _sip._udp
r22|kx|KX|10 kx
r23|cert|CERT|PKIX 0 0 AQID
r24|dname|DNAME|other.example.net.
r25|apl|APL|1:192.168.32.0/21 !1:192.168.38.0/28 2:2001:db8::/32
r26|child|DS|12345 8 2 $H32
r27|sshfp|SSHFP|4 2 $H32
r28|ipseckey|IPSECKEY|10 1 2 192.0.2.38 AQNRU3mG7TVTO2BkR47usntb102uFJtugbo6BSGvgqt4AQ==
r29|dnskey|DNSKEY|256 3 8 AwEAAQ==
r30|dhcid|DHCID|AAIBY2/AuCccgoJbsaxcQc9TUapptP69lOjxfNuVAA2kjEA=
r31|_443._tcp|TLSA|3 1 1 $H32
r32|smimea|SMIMEA|3 1 1 $H32
r33|hip|HIP|2 200100107B1A74DF365639CC39F1D578 $HIP_KEY rvs.example.com.
r34|cds|CDS|12345 8 2 $H32
r35|cdnskey|CDNSKEY|256 3 8 AwEAAQ==
r36|openpgpkey|OPENPGPKEY|AQID
r37|csync|CSYNC|66 3 A NS AAAA
r38|svcb|SVCB|1 svc port=8443 alpn=h2
r39|https|HTTPS|1 . alpn=h2,h3 ipv4hint=192.0.2.1 ipv6hint=2001:db8::1
r40|www|HTTPS|0 svc.$RD.
r41|spf|SPF|"v=spf1 -all"
r42|nid|NID|10 0014:4fff:ff20:ee64
r43|l32|L32|10 10.1.2.0
r44|l64|L64|10 2001:0db8:1140:1000
r45|lp|LP|10 l64-subnet1.example.com.
r46|eui48|EUI48|00-00-5e-00-53-2a
r47|eui64|EUI64|00-00-5e-ef-10-00-00-2a
r48|uri|URI|10 1 "https://example.com/"
r49|caa|CAA|0 issue "letsencrypt.org"
r50|dlv|DLV|12345 8 2 $H32
r51|caa|CAA|0 issuewild ca.example.net
EOF
)

# Unusable values, each in a set of its own in zone bad.rd.example.org:
# cn | type | value | what the one warning that names the DN says.
INVALID=$(cat <<'EOF'
x01|HTTPS|65536 .|priority not a number from 0 to 65535
x02|HTTPS|1 . alpn=h2 alpn=h3|key1 given twice
x03|HTTPS|1 . mandatory=alpn|mandatory lists key1
x04|HTTPS|1 . no-default-alpn|no-default-alpn without alpn
x05|HTTPS|1 . port=70000|port not a number from 0 to 65535
x06|HTTPS|1 a_b|name a_b.bad.rd.example.org not a host name
x07|SVCB|1 svc dohpath=x|dohpath not a path
x08|SVCB|1|Syntax error
x09|NAPTR|100 10 "S" "SIP+D2U" "bad[regex" .|regular expression
x10|NAPTR|65536 10 "S" "" "" .|order not a number from 0 to 65535
x11|NAPTR|100 10 "S" "SIP+D2U" ""|not order, preference, flags, services, regular expression and replacement
x12|DNAME|a b|superfluous text
x13|DS|12345 8 2 0123|data of 2 bytes where the digest type has 32
x14|DS|12345 8 2 012|odd number of hex digits
x15|DS|12345 8 2 zz|not hex data
x16|LOC|91 0 0 N 0 0 0 E 0m|latitude degrees not a number from 0 to 90
x17|LOC|52 61 0 N 4 E 0m|latitude minutes not a number from 0 to 59
x18|HINFO|"PC"|not cpu and os
x19|RP|x.a_b.example.org. txt|name x.a_b.example.org not a mailbox name
x20|MINFO|ok x.a_b|name x.a_b.bad.rd.example.org not a mailbox name
x21|URI|10 1 noquote|could not parse
x22|URI|65536 1 "x"|priority not a number from 0 to 65535
x23|SPF|"v=spf1|value without its closing quote
x24|EUI48|00-00-5e-00-53|could not parse
x25|EUI64|00-00-5e-00-53-2a|could not parse
x26|OPENPGPKEY|!!|could not parse
x27|SMIMEA|3 1 1 abc|odd number of hex digits
x28|CERT|65536 0 0 AQID|type not a number from 0 to 65535
x29|CERT|1 0 0 !!|could not parse
x30|AFSDB|1 a_b|name a_b.bad.rd.example.org not a host name
x31|RT|10 -x|name -x.bad.rd.example.org not a host name
x32|SRV|1 1 1 *.example.org.|name *.example.org not a host name
x33|X25|"31a"|address not digits
x34|APL|1:192.168.32.0/33|prefix 33
x35|CSYNC|66 3 A FOO|a type name not known
x36|NSAP|0x470|odd number of hex digits
x37|TYPE16|\# 0|data without all the type's fields
x38|TYPE65|\# 2 0001|data without all the type's fields
x39|TYPE43|\# 4 30390802|data without all the type's fields
x40|TYPE39|\# 2 0161|DNSrdata
x41|TYPE33|\# 8 0000000000000000|bytes the type's fields do not read
x42|DNAME|@L64@.example.net.|DNSrdata
x43|DNAME|@N254@|DNSrdata
x44|TYPE2|\# 1 00|type TYPE2 not written by number
x45|RRSIG|A 8 3 300 20300101000000 20200101000000 12345 example.org. AAAA|type RRSIG not written
x46|ZONEMD|1 1 1 00|type ZONEMD not written
x47|TXT|"a" ; b|';' outside a quoted string
x48|TYPE257|\# 2 0005|DNSrdata
EOF
)

# invalid_rows: the table with the placeholders replaced: @L64@ a label of
# 64 bytes, @N254@ a name of 254.
invalid_rows() {
    local label64 name254 rows=$INVALID
    label64=$(printf 'a%.0s' $(seq 64))
    name254=$(printf 'abcdefghi.%.0s' $(seq 25))abcd.
    rows=${rows//@L64@/$label64}
    rows=${rows//@N254@/$name254}
    printf '%s\n' "$rows"
}

zone_entry() {
    cat <<EOF
dn: cn=$1,dc=example,dc=test
objectClass: DNSzone
cn: $1
DNSzonename: $1
DNSzonemaster: ns1.$1
DNSadminmailbox: hostmaster.$1
DNSserial: 1
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 86400

dn: cn=ns,cn=$1,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1
DNSipaddr: 192.0.2.1
DNSttl: 86400

EOF
}

# rdata_entry ZONE CN OWNER TYPE VALUE: a set with one DNSrdata value (the
# owner "-" for none: the zone name), the value in base64.
rdata_entry() {
    printf 'dn: cn=%s,cn=%s,dc=example,dc=test\nobjectClass: DNSrrset\ncn: %s\nDNStype: %s\n' "$2" "$1" "$2" "$4"
    [ "$3" = - ] || printf 'DNSdomainname: %s\n' "$3"
    printf 'DNSrdata:: %s\n\n' "$(printf '%s' "$5" | base64 -w0)"
}

write_fixture() {
    local cn owner type value _
    {
        zone_entry "$RD"
        cat <<EOF
dn: cn=child,$RD_DN
objectClass: DNSrrset
cn: child
DNStype: NS
DNSdomainname: child
DNScname: ns.example.net.
DNSttl: 86400

EOF
        while IFS='|' read -r cn owner type value; do
            [ -n "$cn" ] && rdata_entry "$RD" "$cn" "$owner" "$type" "$value"
        done <<<"$GOOD"
        zone_entry "bad.$RD"
        while IFS='|' read -r cn type value _; do
            [ -n "$cn" ] && rdata_entry "bad.$RD" "$cn" "$cn" "$type" "$value"
        done < <(invalid_rows)
        zone_entry "rules.$RD"
        cat <<EOF
dn: cn=nsd,$RULES_DN
objectClass: DNSrrset
cn: nsd
DNStype: NS
DNScname: ns.nsd
DNSipaddr: 192.0.2.2
DNSttl: 86400

dn: cn=d1-cname,$RULES_DN
objectClass: DNSrrset
cn: d1-cname
DNStype: CNAME
DNSdomainname: d1
DNScname: elsewhere.example.net.

dn: cn=below-d1,$RULES_DN
objectClass: DNSrrset
cn: below-d1
DNStype: A
DNSdomainname: a.d1
DNSipaddr: 192.0.2.9

dn: cn=k-cname,$RULES_DN
objectClass: DNSrrset
cn: k-cname
DNStype: CNAME
DNSdomainname: k
DNScname: elsewhere.example.net.

EOF
        rdata_entry "rules.$RD" d1 d1 DNAME other.example.net.
        rdata_entry "rules.$RD" d3 d3 DNAME one.example.net.
        rdata_entry "rules.$RD" d3-again d3 DNAME two.example.net.
        rdata_entry "rules.$RD" apex-ds - DS "12345 8 2 $H32"
        rdata_entry "rules.$RD" nsd-dname nsd DNAME other.example.net.
        rdata_entry "rules.$RD" k k KEY "256 3 8 AwEAAQ=="
        printf 'dn: cn=d2,%s\nobjectClass: DNSrrset\ncn: d2\nDNStype: DNAME\nDNSdomainname: d2\nDNSrdata: one.example.net.\nDNSrdata: two.example.net.\n\n' \
            "$RULES_DN"
    } >"$1"
}

# by_number_fixture DATA: for each generic line of a record of zone
# rd.example.org in DATA, the same bytes by number at n-OWNER.
by_number_fixture() {
    python3 - "$1" "$RD" <<'EOF'
import base64, re, sys
zone = sys.argv[2]
seen = 0
for line in open(sys.argv[1], encoding="latin-1"):
    f = line.rstrip("\n").split(":")
    if not line.startswith(":") or not f[1].endswith("." + zone) or f[2] == "28":
        continue
    owner = f[1][:-len(zone) - 1]
    if owner == "ns1" or owner.split(".")[-1] in ("bad", "rules"):
        continue
    data = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), f[3]).encode("latin-1")
    value = "\\# %d %s" % (len(data), data.hex()) if data else "\\# 0"
    seen += 1
    print("dn: cn=n%d,cn=%s,dc=example,dc=test\nobjectClass: DNSrrset\ncn: n%d\nDNStype: TYPE%s\n"
          "DNSdomainname: n-%s\nDNSrdata:: %s\n" % (seen, zone, seen, f[2], owner,
                                                  base64.b64encode(value.encode()).decode()))
EOF
}

OUT=""

test_export() {
    write_fixture "$SLAPD_DIR/rdata.ldif"
    slapd_load "$SLAPD_DIR/rdata.ldif" || return
    new_outdir || return
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db
    assert_eq "exit status" 0 "$RUN_STATUS" || return
    local others
    others=$(grep -v -e ",$BAD_DN," -e ",$RULES_DN," <<<"$RUN_STDERR")
    [ -z "$others" ] || fail "warnings about valid entries:"$'\n'"$others"
    # The same bytes again, by number.
    by_number_fixture "$OUTDIR/data" >"$SLAPD_DIR/numbers.ldif"
    assert_eq "records by number" "$(grep -c '^r' <<<"$GOOD")" "$(grep -c '^dn: ' "$SLAPD_DIR/numbers.ldif")" || return
    slapd_load "$SLAPD_DIR/numbers.ldif" || return
    new_outdir || return
    OUT=$OUTDIR
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db
    RUN_ENV=()
    assert_eq "exit status" 0 "$RUN_STATUS" || return
    others=$(grep -v -e ",$BAD_DN," -e ",$RULES_DN," <<<"$RUN_STDERR")
    [ -z "$others" ] || fail "warnings about valid entries:"$'\n'"$others"
    local msg f zone
    msg=$(check_tinydns "$OUT") || fail "$msg"
    msg=$(check_namedconf "$OUT") || fail "$msg"
    for zone in "$RD" "bad.$RD" "rules.$RD"; do
        f="$OUT/$zone.db"
        [ -s "$f" ] || { fail "no zone file $zone.db"; continue; }
        msg=$(named-checkzone -k fail -i full "$zone" "$f" 2>&1) || fail "named-checkzone -k fail refused $zone: $msg"
    done
}

test_lines() {
    [ -n "$OUT" ] || { fail "nothing exported"; return; }
    local cn owner type value line data lines
    # Every record is written once in each output, under its type's name in
    # the zone file, and the same record by number gets the same data.
    while IFS='|' read -r cn owner type value; do
        [ -n "$cn" ] || continue
        lines=$(grep -c -P "^\Q$owner.$RD.\E\t(\d+\t)?IN $type\t" "$OUT/$RD.db")
        [ "$lines" -ge 1 ] || fail "$type $value: no zone-file line"
    done <<<"$GOOD"
    while IFS= read -r line; do
        case $line in
        n-*) ;;
        *) continue ;;
        esac
        data=${line#n-}
        grep -qxF -- "$data" "$OUT/$RD.db" || fail "by number, not as given by name: $line"
    done <"$OUT/$RD.db"
    assert_eq "records by number in the zone file" "$(grep -c '^r' <<<"$GOOD")" "$(grep -c '^n-' "$OUT/$RD.db")"
    while IFS= read -r line; do
        grep -qxF -- ":${line#:n-}" "$OUT/data" || fail "by number, another data line: $line"
    done < <(grep "^:n-" "$OUT/data")
    # A few lines as the README shows them.
    for line in "https.$RD.	IN HTTPS	1 . alpn=h2,h3 ipv4hint=192.0.2.1 ipv6hint=2001:db8::1" \
        "_sip._udp.$RD.	IN SRV	10 5 5060 sip.$RD." "txt2.$RD.	IN TXT	\"v=DKIM1; k=rsa; p=MIIB\" \"a second string\" \"bare\"" \
        "caa.$RD.	IN CAA	0 issuewild \"ca.example.net\"" "child.$RD.	IN DS	12345 8 2 $H32"; do
        grep -qxF -- "$line" "$OUT/$RD.db" || fail "$RD.db has no line: $line"
    done
    grep -qxF ":https.$RD:65:\\000\\001\\000\\000\\001\\000\\006\\002h2\\002h3\\000\\004\\000\\004\\300\\000\\002\\001\\000\\006\\000\\020 \\001\\015\\270\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\001:86400::" "$OUT/data" ||
        fail "data has no HTTPS line as the README shows it: $(grep "^:https" "$OUT/data")"
}

test_invalid_left_out() {
    [ -n "$OUT" ] || { fail "nothing exported"; return; }
    local cn type value what dn warnings
    while IFS='|' read -r cn type value what; do
        [ -n "$cn" ] || continue
        dn="cn=$cn,$BAD_DN"
        warnings=$(grep -F "in $dn," <<<"$RUN_STDERR")
        assert_eq "$type $value: warnings" 1 "$(grep -c . <<<"$warnings")"
        grep -qF -- "$what" <<<"$warnings" || fail "$type $value: no warning with '$what'; got: $warnings"
        grep -qF -- "$cn.bad.$RD" "$OUT/data" && fail "$type $value is in the data file"
        grep -qF -- "$cn.bad.$RD" "$OUT/bad.$RD.db" && fail "$type $value is in the zone file"
    done < <(invalid_rows)
    return 0
}

test_zone_rules() {
    [ -n "$OUT" ] || { fail "nothing exported"; return; }
    local w f="$OUT/rules.$RD.db"
    for w in "CNAME d1.rules.$RD at a name with other data (cn=d1,$RULES_DN) in cn=d1-cname," \
        "DNSrdata two.example.net.: a second DNAME at one name in cn=d2,$RULES_DN, record left out" \
        "DNAME d3.rules.$RD at a name with a DNAME already (cn=d3,$RULES_DN) in cn=d3-again," \
        "DS at the apex of zone rules.$RD (its parent zone holds it) in cn=apex-ds," \
        "DNAME nsd.rules.$RD at or above the name server ns.nsd.rules.$RD of the zone's apex in cn=nsd-dname," \
        "CNAME k.rules.$RD at a name with other data (cn=k,$RULES_DN) in cn=k-cname,"; do
        grep -qF -- "Warning - $w" <<<"$RUN_STDERR" || fail "no warning: $w"
    done
    assert_eq "warnings of zone rules" 6 "$(grep -cF ",$RULES_DN," <<<"$RUN_STDERR")"
    grep -q "^d1\.rules.*CNAME" "$f" && fail "the CNAME beside a DNAME was written"
    grep -q "^:d1\.rules.*:5:\|^Cd1\.rules" "$OUT/data" && fail "the CNAME beside a DNAME is in the data file"
    assert_eq "DNAME lines of d2" 1 "$(grep -c "^d2\.rules.*DNAME" "$f")"
    assert_eq "DNAME lines of d3" 1 "$(grep -c "^d3\.rules.*DNAME" "$f")"
    grep -q "IN DS" "$f" && fail "the DS at the apex was written"
    grep -q "^nsd\.rules.*DNAME" "$f" && fail "the DNAME above the name server was written"
    grep -q "^k\.rules.*CNAME" "$f" && fail "the CNAME beside a KEY was written"
    grep -q "^a\.d1\.rules.*192\.0\.2\.9" "$f" || fail "the record below a DNAME was not written"
    return 0
}

test_same_answers() {
    [ -n "$OUT" ] || { fail "nothing exported"; return; }
    named_start "$OUT" || { fail "named did not start"; return; }
    tinydns_start "$OUT/data" || { fail "tinydns did not start"; return; }
    local zone results pairs="$SLAPD_DIR/rdata.pairs" type
    while read -r zone _; do
        grep -q "zone $zone/IN: loaded serial" "$NAMED_LOG" ||
            fail "named did not load $zone: $(grep -F "$zone" "$NAMED_LOG" | tail -n 3)"
    done < <(dns_zone_list "$OUT")
    # tinydns answers a DS question at a delegation point with a referral,
    # and makes no DNAME substitution for the names below a DNAME.
    { dns_pairs_from_zones "$OUT" && dns_pairs_from_cdb "$TINYDNS_ROOT/data.cdb"; } | LC_ALL=C sort -u |
        grep -vx -e "child\.$RD\. \(DS\|TYPE43\)" -e "a\.d1\.rules\.$RD\. A" | sed 's/$/ ttl/' >"$pairs"
    results=$(dns_compare "$pairs")
    grep -v '^same ' <<<"$results" | grep -q . && fail "the servers differ:"$'\n'"$(grep -v '^same ' <<<"$results")"
    # Every type was asked of both, in both forms.
    while IFS='|' read -r _ owner type _; do
        [ -n "$owner" ] || continue
        [ "$owner.$type" = child.DS ] && continue
        grep -qE "^same ($type|TYPE[0-9]+) $owner\.$RD\.$" <<<"$results" || fail "$type $owner was not compared"
        grep -qE "^same ($type|TYPE[0-9]+) n-$owner\.$RD\.$" <<<"$results" || fail "$type n-$owner was not compared"
    done <<<"$GOOD"
    assert_eq "named: the DS at the delegation" "child.$RD. 86400 IN DS 12345 8 2 $(tr a-f A-F <<<"$H32")" \
        "$(dns_ask named "child.$RD" DS | grep -v '^;' | awk '{ h = ""; for (i = 8; i <= NF; i++) h = h $i; print $1, $2, $3, $4, $5, $6, $7, h }')"
    assert_eq "both: HTTPS" "https.$RD. 86400 IN HTTPS 1 . alpn=\"h2,h3\" ipv4hint=192.0.2.1 ipv6hint=2001:db8::1" \
        "$(dns_ask tinydns "https.$RD" HTTPS | grep -v '^;')"
}

slapd_start || exit 1
run_test "every type, by name and by number, loads in tinydns-data and named-checkzone -k fail" test_export
run_test "each record gives its lines, the same by name and by number" test_lines
run_test "unusable values are left out of both outputs with one warning each" test_invalid_left_out
run_test "the rules named applies to a zone are kept in both outputs" test_zone_rules
if why=$(dns_servers_usable); then
    run_test "named and tinydns give the same answers and TTLs for every type" test_same_answers
else
    echo "SKIP: served part: $why"
fi
test_summary
