#!/bin/bash
# Round trip through the LDIF echo: export a directory with -L, empty the
# directory down to its base entries, load the echo with ldapadd, export
# again. The second export must give the same data file, zone list and zone
# files byte for byte, and echo the same LDIF. The fixture's entries carry
# their structural class as their first objectClass value (the echo keeps
# only the first), and its values include ones that the echo must write in
# base64: a newline, a leading ':', a trailing blank, bytes above 0x7f. It
# holds IPv6 addresses in forms other than RFC 5952's (the echo writes that
# form), an ip6.arpa zone, DNSrdata values of every kind, quotes and a
# backslash included, and values that the echo once cut: TTLs of 13 and 31
# characters with leading zeros, a value with words after its first.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

write_fixture() {
    local b64 dn
    b64() { printf '%s' "$1" | base64 -w0; }
    dn="cn=example.org,dc=example,dc=test"
    cat >"$1" <<EOF
dn: cn=ab,dc=example,dc=test
objectClass: DNSloccodes
objectClass: top
cn: ab
description: office network
DNSlocation: ab
DNSipaddr: 10.1
DNSipaddr: 192.168.7

dn: $dn
objectClass: DNSzone
objectClass: top
cn: example.org
cn: the example zone
DNSzonename: example.org
DNSzonename: example.net
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org.
DNSserial: 2024010101
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 3600 seconds
DNSclass: CH
DNStimestamp: 4000000065a0bc00
DNSlocation: ab

dn: cn=s01,$dn
objectClass: DNSrrset
cn: s01
DNStype: NS
DNScname: ns1
DNScipaddr: 192.0.2.1
DNSipaddr: 192.000.002.001
DNSipaddr: 192.0.2.2
DNSttl: 86400

dn: cn=s02,$dn
objectClass: DNSrrset
objectClass: top
cn: s02
description: mail
DNStype: mx
DNSclass: in
DNScname: mail
DNSpreference: 10 backup
DNSipaddr: 192.0.2.025

dn: cn=s03,$dn
objectClass: DNSrrset
cn: s03
DNStype: A
DNSdomainname: web
DNScipaddr: 192.0.2.80
DNSipaddr: 192.000.002.081
DNSipaddr: 192.0.2.82
DNSttl: 300
DNSlocation: ab

dn: cn=ttl-padded,$dn
objectClass: DNSrrset
cn: ttl-padded
DNStype: A
DNSdomainname: padded
DNSipaddr: 192.0.2.91
DNSttl: 0000000000300

dn: cn=ttl-long,$dn
objectClass: DNSrrset
cn: ttl-long
DNStype: TXT
DNSdomainname: long
DNScname: long TTL.
DNSttl: 0000000000000000000000000086400

dn: cn=s04,$dn
objectClass: DNSrrset
cn: s04
DNStype: CNAME
DNSdomainname: www
DNScname: web

dn: cn=s05,$dn
objectClass: DNSrrset
cn: s05
DNStype: TXT
DNSdomainname:: $(b64 ":colon")
DNScname:: $(b64 $'two\nlines.')

dn: cn=s06,$dn
objectClass: DNSrrset
cn: s06
DNStype: TXT
DNSdomainname:: $(b64 "trailing ")
DNScname:: $(b64 "café.")

dn: cn=s07,$dn
objectClass: DNSrrset
cn: s07
DNStype: TXT
DNSdomainname: back\\slash
DNScname: say "hi"; (a:b).

dn:: $(b64 "cn=grüße,$dn")
objectClass: DNSrrset
cn:: $(b64 "grüße")
DNStype: A
DNSdomainname: greet
DNSipaddr: 192.0.2.90

dn: cn=s08,$dn
objectClass: DNSrrset
cn: s08
DNStype: AAAA
DNSdomainname: web
DNScipaddr: 2001:DB8:0:0:0:0:0:80
DNSipaddr: 2001:0db8::0081
DNSipaddr: ::FFFF:192.0.2.81
DNSttl: 300

dn: cn=s09,$dn
objectClass: DNSrrset
cn: s09
DNStype: SRV
DNSdomainname: _sip._tcp
DNSrdata: 10 5 5060 sip
DNSrdata: 20 0 5060 sip.example.test.
DNSrdata: 0 0 0 .

dn: cn=s10,$dn
objectClass: DNSrrset
cn: s10
DNStype: CAA
DNSrdata: 0 issue "ca.example.net; account=1"
DNSrdata: 0 iodef "mailto:hostmaster@example.org"
DNSrdata: 128 issuewild ";"

dn: cn=s11,$dn
objectClass: DNSrrset
cn: s11
DNStype: TLSA
DNSdomainname: _443._tcp.web
DNSrdata: 3 1 1 e62451c2c30e41127a60e0fb9ea66f97d77b45035e0013d92e88cc5e6d80fd2d

dn: cn=s12,$dn
objectClass: DNSrrset
cn: s12
DNStype: SSHFP
DNSdomainname: web
DNSrdata: 4 2 3de134d6ca54691d2ee761100e4dfbd34d2376b67fcb00dd757d2528aefdaca0

dn: cn=s13,$dn
objectClass: DNSrrset
cn: s13
DNStype: TYPE65280
DNSdomainname: gen
DNSrdata: \\# 4 0a000001

dn: cn=s14,$dn
objectClass: DNSrrset
cn: s14
DNStype: MX
DNScname: mail6
DNSpreference: 20
DNSipaddr: 2001:db8::25
DNSipaddr: 192.0.2.26

dn: cn=8.b.d.0.1.0.0.2.ip6.arpa,dc=example,dc=test
objectClass: DNSzone
cn: 8.b.d.0.1.0.0.2.ip6.arpa
DNSzonename: 8.b.d.0.1.0.0.2.ip6.arpa
DNSzonemaster: ns1.example.org.
DNSadminmailbox: hostmaster.example.org
DNSserial: 7

dn: cn=s01,cn=8.b.d.0.1.0.0.2.ip6.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s01
DNStype: NS
DNScname: ns1.example.org.

dn: cn=s02,cn=8.b.d.0.1.0.0.2.ip6.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s02
DNStype: PTR
DNSipaddr: 2001:DB8::80
DNScname: web.example.org.

dn: cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSzone
cn: 2.0.192.in-addr.arpa
DNSzonename: 2.0.192.in-addr.arpa
DNSzonemaster: ns1.example.org.
DNSadminmailbox: hostmaster.example.org
DNSserial: 7
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300

dn: cn=s01,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s01
DNStype: NS
DNScname: ns1.example.org.

dn: cn=s02,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s02
DNStype: PTR
DNSipaddr: 192.0.2.80
DNSipaddr: 192.0.2.81
DNScname: web.example.org.

dn: cn=s03,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s03
DNStype: PTR
DNSdomainname: 25
DNScname: mail.example.org.
EOF
}

# export NAME: one export into a fresh directory, kept as $SLAPD_DIR/NAME.
export_to() {
    new_outdir || return 1
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db -Lout.ldif
    RUN_ENV=()
    assert_eq "$1: exit status" 0 "$RUN_STATUS"
    assert_eq "$1: standard error" "" "$RUN_STDERR"
    mv "$OUTDIR" "$SLAPD_DIR/$1"
}

test_roundtrip() {
    slapd_reset || return
    write_fixture "$SLAPD_DIR/roundtrip.ldif"
    slapd_load "$SLAPD_DIR/roundtrip.ldif" || return
    export_to first || return
    local first="$SLAPD_DIR/first" second="$SLAPD_DIR/second"

    # The echo must hold the base64 forms, or the round trip proves little.
    grep -q '^DNScname:: ' "$first/out.ldif" || fail "no base64 value in the echo"
    grep -q '^dn:: ' "$first/out.ldif" || fail "no base64 DN in the echo"
    # IPv6 addresses are echoed in RFC 5952 form (in base64 when that
    # begins with ':'), DNSrdata as given.
    local v
    for v in 'DNScipaddr: 2001:db8::80' 'DNSipaddr: 2001:db8::81' \
        "DNSipaddr:: $(printf '%s' '::ffff:192.0.2.81' | base64 -w0)" \
        'DNSipaddr: 2001:db8::80' 'DNSrdata: 0 issue "ca.example.net; account=1"' 'DNSrdata: 0 0 0 .' \
        'DNSrdata: \# 4 0a000001' 'DNSrdata: 10 5 5060 sip' \
        'DNSttl: 0000000000300' 'DNSttl: 0000000000000000000000000086400' 'DNSttl: 3600 seconds' \
        'DNSpreference: 10 backup'; do
        grep -qxF "$v" "$first/out.ldif" || fail "the echo has no line: $v"
    done

    slapd_reset || return
    slapd_load "$first/out.ldif" || return
    export_to second || return

    local f
    assert_eq "files written" "$(cd "$first" && ls)" "$(cd "$second" && ls)"
    for f in data named.zones example.org.db example.net.db 2.0.192.in-addr.arpa.db \
        8.b.d.0.1.0.0.2.ip6.arpa.db out.ldif; do
        assert_file_eq "$f" "$first/$f" "$second/$f"
    done
    local msg
    msg=$(check_tinydns "$second") || fail "$msg"
    msg=$(check_zonefiles "$second") || fail "$msg"
    msg=$(check_namedconf "$second") || fail "$msg"
}

slapd_start || exit 1
run_test "the LDIF echo loads and exports the same outputs" test_roundtrip
test_summary
