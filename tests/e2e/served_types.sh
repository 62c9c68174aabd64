#!/bin/bash
# Served test of the IPv6 addresses and the record types that DNSrdata
# holds: one export of a fixture with each kind of record (AAAA in the text
# forms that are easy to get wrong, AAAA with DNScipaddr, IPv6 glue of NS
# and MX, SRV with relative, absolute and root targets, CAA, TLSA, SSHFP,
# types given by number, an ip6.arpa reverse zone), then
#
#   - the lines each record gives in the data file and the zone files, as
#     the README shows them (tinydns generic lines with the wire data
#     escaped, zone files in presentation form with RFC 5952 addresses);
#   - tinydns-data compiles the data file, named-checkzone loads every zone
#     file, and the zone files served by a real named and the data file by
#     a real tinydns (both on loopback) give the same answers with the same
#     TTLs for every name and type either holds (the zones' DNSttl is
#     the TTL of every set without one, on its tinydns lines too);
#   - what the answers say is what the fixture means;
#   - a table of unusable values, a few per kind, each in a record set of
#     its own in zone bad.example.org: each is left out of both outputs
#     with a warning naming its DN; likewise types given by number that
#     named reads as A or TXT, with data or an owner that named refuses
#     (zone num.example.org, which must load);
#   - a zone file changed in one AAAA and one SRV shows as exactly those two
#     differences, so the comparison sees the new types.
#
# tinydns binds port 53 and chroots, so the served part needs root;
# elsewhere it says SKIP and exits 0.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
. "${ZONARIUM_SRC}/tests/support/dns_servers.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

# Digests in hex: TLSA 3 1 1 (32 bytes), 3 0 2 (64), SSHFP 1 2 (32), 4 1 (20).
T311=e62451c2c30e41127a60e0fb9ea66f97d77b45035e0013d92e88cc5e6d80fd2d
T302=50496972532540c0393a49afb82e89a41ef6e0bc58ae19169418a3033dadd4dd365e9833857676c30d372c73c79250a031230dd55eae59b50e1a4d0f12ef146f
S12=3de134d6ca54691d2ee761100e4dfbd34d2376b67fcb00dd757d2528aefdaca0
S41=820bd6d4eabf7f58a41de63d16bc78abe671dfea
REV=8.b.d.0.1.0.0.2.ip6.arpa
# The ip6.arpa names of 2001:db8::80, ::26, ::53 and ::10.
N80=0.8.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.$REV
N26=6.2.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.$REV
N53=3.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.$REV
N10=0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.$REV
BAD_DN="cn=bad.example.org,dc=example,dc=test"

# Unusable values: cn (also the owner, relative to bad.example.org) | type
# | attribute | value | what the warning that names the DN must say.
# @H32@ stands for 32 bytes in hex, @H31@ for 31, @H20@ for 20 and @H63@
# for 63 hex digits.
INVALID=$(cat <<'EOF'
b01|AAAA|DNSipaddr|2001:db8:::1|address 2001:db8:::1 not usable
b02|AAAA|DNSipaddr|2001:db8::1::2|address 2001:db8::1::2 not usable
b03|AAAA|DNSipaddr|2001:db8:1:2:3:4:5:6:7|address 2001:db8:1:2:3:4:5:6:7 not usable
b04|AAAA|DNSipaddr|2001:db8::12345|address 2001:db8::12345 not usable
b05|AAAA|DNSipaddr|::ffff:192.0.2.256|address ::ffff:192.0.2.256 not usable
b06|AAAA|DNSipaddr|::ffff:192.0.2|address ::ffff:192.0.2 not usable
b07|AAAA|DNSipaddr|2001:db8::192.0.2.1:1|address 2001:db8::192.0.2.1:1 not usable
b08|AAAA|DNSipaddr|1:2:3:4:5:6:7:192.0.2.1|address 1:2:3:4:5:6:7:192.0.2.1 not usable
b09|AAAA|DNSipaddr|192.0.2.1|address 192.0.2.1 not usable
b10|AAAA|DNSipaddr|2001:db8::1/64|address 2001:db8::1/64 not usable
b11|AAAA|DNSipaddr|fe80::1%eth0|address fe80::1%eth0 not usable
b12|AAAA|DNSipaddr|:2001:db8::1|address :2001:db8::1 not usable
b13|AAAA|DNSipaddr|2001:db8::1:|address 2001:db8::1: not usable
b14|AAAA|DNSipaddr|2001:db8::g|address 2001:db8::g not usable
b15|A|DNSipaddr|2001:db8::5|address 2001:db8::5 not usable
b16|SRV|DNSrdata|10 5 70000 sip|10 5 70000 sip
b17|SRV|DNSrdata|65536 5 5060 sip|65536 5 5060 sip
b18|SRV|DNSrdata|10 5 5060|10 5 5060
b19|SRV|DNSrdata|10 5 5060 _sip.example.org.|10 5 5060 _sip.example.org.
b20|SRV|DNSrdata|10 x 5060 sip|10 x 5060 sip
b21|CAA|DNSrdata|256 issue "ca.example.net"|256 issue
b22|CAA|DNSrdata|0 is-sue "ca.example.net"|0 is-sue
b23|CAA|DNSrdata|0 abcdefghijklmnop "ca.example.net"|0 abcdefghijklmnop
b24|CAA|DNSrdata|0 issue "ca.example.net|ca.example.net
b25|CAA|DNSrdata|0 issue|0 issue
b26|TLSA|DNSrdata|3 1 1 abc|3 1 1 abc
b27|TLSA|DNSrdata|3 1 1 @H31@|3 1 1 @H31@
b28|TLSA|DNSrdata|3 1 2 @H32@|3 1 2 @H32@
b29|TLSA|DNSrdata|256 1 1 @H32@|256 1 1 @H32@
b30|TLSA|DNSrdata|3 1 1 zz@H31@|3 1 1 zz@H31@
b31|SSHFP|DNSrdata|1 1 @H32@|1 1 @H32@
b32|SSHFP|DNSrdata|1 2 @H20@|1 2 @H20@
b33|SSHFP|DNSrdata|1 2 @H63@|1 2 @H63@
b34|SSHFP|DNSrdata|256 2 @H32@|256 2 @H32@
b35|TYPE65280|DNSrdata|\# 5 0a000001|\# 5 0a000001
b36|TYPE65280|DNSrdata|\# 4 0a00000|\# 4 0a00000
b37|TYPE65280|DNSrdata|0a000001|0a000001
b38|TYPE65280|DNSrdata|\# 4 0a0000zz|\# 4 0a0000zz
b39|TYPE0|DNSrdata|\# 0|type TYPE0 not written
b40|TYPE2|DNSrdata|\# 0|type TYPE2 not written
b41|TYPE15|DNSrdata|\# 0|type TYPE15 not written
b42|TYPE41|DNSrdata|\# 0|type TYPE41 not written
b43|TYPE128|DNSrdata|\# 0|type TYPE128 not written
b44|TYPE255|DNSrdata|\# 0|type TYPE255 not written
b45|TYPE65536|DNSrdata|\# 0|type TYPE65536 not written
b46|SRV|DNScname|sip|no DNSrdata
b47_x|AAAA|DNSipaddr|2001:db8::47|name b47_x.bad.example.org not a host name
b48|AAAA|DNSipaddr|::ffff:192.0.02.1|address ::ffff:192.0.02.1 not usable
EOF
)

# Types given by number that named knows and that have attributes of
# their own (A), or data that the type's own rules refuse (named would
# refuse the whole zone): in zone num.example.org, each left out with a
# warning naming its DN.
INVALID_NUM=$(cat <<'EOF'
n1|TYPE1|DNSrdata|\# 3 c00002|type TYPE1 not written by number
n2_x|TYPE1|DNSrdata|\# 4 c0000201|type TYPE1 not written by number
n3|TYPE16|DNSrdata|\# 0|data without all the type's fields
n4|TYPE1|DNSrdata|\# 4 c0000203|type TYPE1 not written by number
n5|TYPE33|DNSrdata|\# 8 0000000000000000|bytes the type's fields do not read
EOF
)
NUM_DN="cn=num.example.org,dc=example,dc=test"

# invalid_rows [num]: the table (or the one of zone num.example.org) with
# the placeholders replaced.
invalid_rows() {
    local h32=$T311 rows=$INVALID
    [ "${1:-}" = num ] && rows=$INVALID_NUM
    rows=${rows//@H32@/$h32}
    rows=${rows//@H31@/${h32:0:62}}
    rows=${rows//@H20@/$S41}
    rows=${rows//@H63@/${S12:0:63}}
    printf '%s\n' "$rows"
}

write_fixture() {
    local cn type attr value _
    cat >"$1" <<EOF
dn: cn=example.org,dc=example,dc=test
objectClass: DNSzone
cn: example.org
DNSzonename: example.org
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 2026123001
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
DNSipaddr: 2001:db8::53
DNSttl: 86400

dn: cn=ns2,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ns2
DNStype: NS
DNScname: ns2
DNSipaddr: 2001:db8::2:53
DNSttl: 86400

dn: cn=mx,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: mx
DNStype: MX
DNScname: mail
DNSpreference: 10
DNSipaddr: 192.0.2.25
DNSipaddr: 2001:db8::25
DNSttl: 3600

dn: cn=mx2,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: mx2
DNStype: MX
DNScname: mx2
DNSpreference: 20
DNSttl: 3600
DNScipaddr: 2001:db8::26

dn: cn=apex,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: apex
DNStype: AAAA
DNSipaddr: 2001:db8::10

dn: cn=web,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: web
DNStype: aaaa
DNSdomainname: web
DNScipaddr: 2001:db8::80
DNSipaddr: 2001:db8::81
DNSttl: 300

dn: cn=full,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: full
DNStype: AAAA
DNSdomainname: full
DNSipaddr: 2001:0DB8:0000:0000:0000:0000:0000:00A1

dn: cn=mapped,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: mapped
DNStype: AAAA
DNSdomainname: mapped
DNSipaddr: ::ffff:192.0.2.1
DNSipaddr: ::FFFF:c000:0202

dn: cn=forms,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: forms
DNStype: AAAA
DNSdomainname: forms
DNSipaddr: 2001:db8:0:0:1:0:0:1
DNSipaddr: 2001:db8:0:1:1:1:1:1
DNSipaddr: 2001:0:0:1:0:0:0:1
DNSipaddr: ::
DNSipaddr: 0:0:0:0:0:0:0:1
DNSipaddr: 1::
DNSipaddr: FE80::ABCD
DNSipaddr: 2001:DB8:00AB:0000:0000::0001

dn: cn=wild,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: wild
DNStype: AAAA
DNSdomainname: *.wild
DNSipaddr: 2001:db8::99

dn: cn=sip,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: sip
DNStype: SRV
DNSdomainname: _sip._tcp
DNSrdata: 10 5 5060 sip
DNSrdata: 20 0 5060 sipserver.example.net.
DNSttl: 600

dn: cn=imap,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: imap
DNStype: SRV
DNSdomainname: _imap._tcp
DNSrdata: 0 0 0 .

dn: cn=caa,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: caa
DNStype: CAA
DNSrdata: 0 issue "letsencrypt.org"
DNSrdata: 0 issue ca.example.net
DNSrdata: 0 issue "ca.example.com; account=230123"
DNSrdata: 0 iodef "mailto:security@example.org"
DNSrdata: 128 issuewild ";"

dn: cn=tlsa,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: tlsa
DNStype: TLSA
DNSdomainname: _443._tcp.web
DNSrdata: 3 1 1 $T311
DNSrdata: 3 0 2 $T302
DNSrdata: 3 1 0 0102030405

dn: cn=sshfp,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: sshfp
DNStype: SSHFP
DNSdomainname: web
DNSrdata: 1 2 $S12
DNSrdata: 4 1 $S41

dn: cn=gen,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: gen
DNStype: TYPE65280
DNSdomainname: gen
DNSrdata: \\# 4 0a000001

dn: cn=gen-top,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: gen-top
DNStype: type65535
DNSdomainname: gen
DNSrdata: \\# 0

dn: cn=$REV,dc=example,dc=test
objectClass: DNSzone
cn: $REV
DNSzonename: $REV
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 3
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 86400

dn: cn=ns,cn=$REV,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.
DNSttl: 86400

dn: cn=p80,cn=$REV,dc=example,dc=test
objectClass: DNSrrset
cn: p80
DNStype: PTR
DNSipaddr: 2001:db8::80
DNScname: web.example.org.
DNSttl: 300

dn: cn=p26,cn=$REV,dc=example,dc=test
objectClass: DNSrrset
cn: p26
DNStype: PTR
DNSipaddr: 2001:db8::26
DNScname: mx2.example.org.
DNSttl: 3600

dn: cn=p53,cn=$REV,dc=example,dc=test
objectClass: DNSrrset
cn: p53
DNStype: PTR
DNSipaddr: 2001:0db8:0000:0000:0000:0000:0000:0053
DNScname: ns1.example.org.

dn: cn=p10,cn=$REV,dc=example,dc=test
objectClass: DNSrrset
cn: p10
DNStype: PTR
DNSdomainname: ${N10%.$REV}
DNScname: example.org.

dn: $BAD_DN
objectClass: DNSzone
cn: bad.example.org
DNSzonename: bad.example.org
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 1
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 86400

dn: cn=ns,$BAD_DN
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.
DNSttl: 86400

dn: cn=mixed,$BAD_DN
objectClass: DNSrrset
cn: mixed
DNStype: AAAA
DNSdomainname: mixed
DNSipaddr: 2001:db8::7
DNSipaddr: 2001:db8::7::

dn: cn=mix,$BAD_DN
objectClass: DNSrrset
cn: mix
DNStype: SRV
DNSdomainname: _mix._tcp
DNSrdata: 10 0 80 www
DNSrdata: 10 0 80000 www

dn: cn=rdata-on-a,$BAD_DN
objectClass: DNSrrset
cn: rdata-on-a
DNStype: A
DNSdomainname: rdata-on-a
DNSipaddr: 192.0.2.7
DNSrdata: 10 5 5060 sip

dn: cn=f.f.f.3.ip6.arpa,dc=example,dc=test
objectClass: DNSzone
cn: f.f.f.3.ip6.arpa
DNSzonename: f.f.f.3.ip6.arpa
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 1
DNSttl: 86400

dn: cn=ns,cn=f.f.f.3.ip6.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.
DNSttl: 86400

dn: cn=p1,cn=f.f.f.3.ip6.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: p1
DNStype: PTR
DNSipaddr: 3fff::1
DNScname: _x.example.org.

EOF
    cat >>"$1" <<EOF
dn: $NUM_DN
objectClass: DNSzone
cn: num.example.org
DNSzonename: num.example.org
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 1
DNSttl: 86400

dn: cn=ns,$NUM_DN
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.
DNSttl: 86400

EOF
    local zone
    for zone in bad num; do
        while IFS='|' read -r cn type attr value _; do
            [ -n "$cn" ] || continue
            printf 'dn: cn=%s,cn=%s.example.org,dc=example,dc=test\nobjectClass: DNSrrset\ncn: %s\nDNStype: %s\nDNSdomainname: %s\n%s:: %s\n\n' \
                "$cn" "$zone" "$cn" "$type" "$cn" "$attr" "$(printf '%s' "$value" | base64 -w0)"
        done < <(invalid_rows "$zone")
    done >>"$1"
}

# The lines that records of the fixture give in the data file, each as
# written, in any order.
DATA_LINES=$(cat <<'EOF'
&example.org:192.0.2.1:ns1.example.org:86400::
:ns1.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000S:86400::
&example.org::ns2.example.org:86400::
:ns2.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\002\000S:86400::
@example.org:192.0.2.25:mail.example.org:10:3600::
:mail.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000%:3600::
@example.org::mx2.example.org:20:3600::
:mx2.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000&:3600::
^6.2.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa:mx2.example.org:3600::
:example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000\020:86400::
:web.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000\200:300::
^0.8.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa:web.example.org:300::
:web.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000\201:300::
:full.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000\241:86400::
:mapped.example.org:28:\000\000\000\000\000\000\000\000\000\000\377\377\300\000\002\001:86400::
:mapped.example.org:28:\000\000\000\000\000\000\000\000\000\000\377\377\300\000\002\002:86400::
:forms.example.org:28: \001\015\270\000\000\000\000\000\001\000\000\000\000\000\001:86400::
:forms.example.org:28: \001\015\270\000\000\000\001\000\001\000\001\000\001\000\001:86400::
:forms.example.org:28: \001\000\000\000\000\000\001\000\000\000\000\000\000\000\001:86400::
:forms.example.org:28:\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000:86400::
:forms.example.org:28:\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001:86400::
:forms.example.org:28:\000\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000:86400::
:forms.example.org:28:\376\200\000\000\000\000\000\000\000\000\000\000\000\000\253\315:86400::
:forms.example.org:28: \001\015\270\000\253\000\000\000\000\000\000\000\000\000\001:86400::
:*.wild.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000\231:86400::
:_sip._tcp.example.org:33:\000\012\000\005\023\304\003sip\007example\003org\000:600::
:_sip._tcp.example.org:33:\000\024\000\000\023\304\011sipserver\007example\003net\000:600::
:_imap._tcp.example.org:33:\000\000\000\000\000\000\000:86400::
:example.org:257:\000\005issueletsencrypt.org:86400::
:example.org:257:\000\005issueca.example.net:86400::
:example.org:257:\000\005issueca.example.com; account=230123:86400::
:example.org:257:\000\005iodefmailto\072security@example.org:86400::
:example.org:257:\200\011issuewild;:86400::
:_443._tcp.web.example.org:52:\003\001\001\346$Q\302\303\016A\022z`\340\373\236\246o\227\327{E\003^\000\023\331.\210\314^m\200\375-:86400::
:_443._tcp.web.example.org:52:\003\000\002PIirS%@\3009\072I\257\270.\211\244\036\366\340\274X\256\031\026\224\030\243\003=\255\324\3356^\2303\205vv\303\0157,s\307\222P\2401#\015\325^\256Y\265\016\032M\017\022\357\024o:86400::
:_443._tcp.web.example.org:52:\003\001\000\001\002\003\004\005:86400::
:web.example.org:44:\001\002=\3414\326\312Ti\035.\347a\020\016M\373\323M#v\266\177\313\000\335u}%(\256\375\254\240:86400::
:web.example.org:44:\004\001\202\013\326\324\352\277\177X\244\035\346=\026\274x\253\346q\337\352:86400::
:gen.example.org:65280:\012\000\000\001:86400::
:gen.example.org:65535::86400::
^3.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa:ns1.example.org:86400::
^0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa:example.org:86400::
:mixed.bad.example.org:28: \001\015\270\000\000\000\000\000\000\000\000\000\000\000\007:86400::
:_mix._tcp.bad.example.org:33:\000\012\000\000\000P\003www\003bad\007example\003org\000:86400::
+rdata-on-a.bad.example.org:192.0.2.7:86400::
EOF
)

# The lines of the zone files: "FILE: LINE", \t standing for a tab.
ZONE_LINES=$(cat <<'EOF'
example.org.db: example.org.\t86400\tIN NS\tns1.example.org.
example.org.db: ns1.example.org.\t86400\tIN A\t192.0.2.1
example.org.db: ns1.example.org.\t86400\tIN AAAA\t2001:db8::53
example.org.db: example.org.\t86400\tIN NS\tns2.example.org.
example.org.db: ns2.example.org.\t86400\tIN AAAA\t2001:db8::2:53
example.org.db: example.org.\t3600\tIN MX\t10 mail.example.org.
example.org.db: mail.example.org.\t3600\tIN A\t192.0.2.25
example.org.db: mail.example.org.\t3600\tIN AAAA\t2001:db8::25
example.org.db: example.org.\t3600\tIN MX\t20 mx2.example.org.
example.org.db: mx2.example.org.\t3600\tIN AAAA\t2001:db8::26
example.org.db: example.org.\tIN AAAA\t2001:db8::10
example.org.db: web.example.org.\t300\tIN AAAA\t2001:db8::80
example.org.db: web.example.org.\t300\tIN AAAA\t2001:db8::81
example.org.db: full.example.org.\tIN AAAA\t2001:db8::a1
example.org.db: mapped.example.org.\tIN AAAA\t::ffff:192.0.2.1
example.org.db: mapped.example.org.\tIN AAAA\t::ffff:192.0.2.2
example.org.db: forms.example.org.\tIN AAAA\t2001:db8::1:0:0:1
example.org.db: forms.example.org.\tIN AAAA\t2001:db8:0:1:1:1:1:1
example.org.db: forms.example.org.\tIN AAAA\t2001:0:0:1::1
example.org.db: forms.example.org.\tIN AAAA\t::
example.org.db: forms.example.org.\tIN AAAA\t::1
example.org.db: forms.example.org.\tIN AAAA\t1::
example.org.db: forms.example.org.\tIN AAAA\tfe80::abcd
example.org.db: forms.example.org.\tIN AAAA\t2001:db8:ab::1
example.org.db: *.wild.example.org.\tIN AAAA\t2001:db8::99
example.org.db: _sip._tcp.example.org.\t600\tIN SRV\t10 5 5060 sip.example.org.
example.org.db: _sip._tcp.example.org.\t600\tIN SRV\t20 0 5060 sipserver.example.net.
example.org.db: _imap._tcp.example.org.\tIN SRV\t0 0 0 .
example.org.db: example.org.\tIN CAA\t0 issue "letsencrypt.org"
example.org.db: example.org.\tIN CAA\t0 issue "ca.example.net"
example.org.db: example.org.\tIN CAA\t0 issue "ca.example.com; account=230123"
example.org.db: example.org.\tIN CAA\t0 iodef "mailto:security@example.org"
example.org.db: example.org.\tIN CAA\t128 issuewild ";"
example.org.db: _443._tcp.web.example.org.\tIN TLSA\t3 1 1 e62451c2c30e41127a60e0fb9ea66f97d77b45035e0013d92e88cc5e6d80fd2d
example.org.db: _443._tcp.web.example.org.\tIN TLSA\t3 0 2 50496972532540c0393a49afb82e89a41ef6e0bc58ae19169418a3033dadd4dd365e9833857676c30d372c73c79250a031230dd55eae59b50e1a4d0f12ef146f
example.org.db: _443._tcp.web.example.org.\tIN TLSA\t3 1 0 0102030405
example.org.db: web.example.org.\tIN SSHFP\t1 2 3de134d6ca54691d2ee761100e4dfbd34d2376b67fcb00dd757d2528aefdaca0
example.org.db: web.example.org.\tIN SSHFP\t4 1 820bd6d4eabf7f58a41de63d16bc78abe671dfea
example.org.db: gen.example.org.\tIN TYPE65280\t\# 4 0a000001
example.org.db: gen.example.org.\tIN TYPE65535\t\# 0
8.b.d.0.1.0.0.2.ip6.arpa.db: 0.8.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa.\t300\tIN PTR\tweb.example.org.
8.b.d.0.1.0.0.2.ip6.arpa.db: 6.2.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa.\t3600\tIN PTR\tmx2.example.org.
8.b.d.0.1.0.0.2.ip6.arpa.db: 3.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa.\tIN PTR\tns1.example.org.
8.b.d.0.1.0.0.2.ip6.arpa.db: 0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa.\tIN PTR\texample.org.
bad.example.org.db: mixed.bad.example.org.\tIN AAAA\t2001:db8::7
bad.example.org.db: _mix._tcp.bad.example.org.\tIN SRV\t10 0 80 www.bad.example.org.
bad.example.org.db: rdata-on-a.bad.example.org.\tIN A\t192.0.2.7
EOF
)

# Set by the export for the tests after it.
OUT=""

test_export() {
    write_fixture "$SLAPD_DIR/types.ldif"
    slapd_load "$SLAPD_DIR/types.ldif" || return
    new_outdir || return
    OUT=$OUTDIR
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db
    RUN_ENV=()
    assert_eq "exit status" 0 "$RUN_STATUS" || return
    local msg f
    msg=$(check_tinydns "$OUT") || fail "$msg"
    msg=$(check_zonefiles "$OUT") || fail "$msg"
    msg=$(check_namedconf "$OUT") || fail "$msg"
    for f in example.org.db "$REV.db" bad.example.org.db num.example.org.db f.f.f.3.ip6.arpa.db; do
        [ -s "$OUT/$f" ] || fail "no zone file $f"
    done
    # The valid part of the fixture gives no warning.
    local others
    others=$(grep -v -e ",$BAD_DN," -e ",$NUM_DN," -e ',cn=f\.f\.f\.3\.ip6\.arpa,' <<<"$RUN_STDERR")
    [ -z "$others" ] || fail "warnings about valid entries:"$'\n'"$others"
}

test_lines() {
    [ -n "$OUT" ] || { fail "nothing exported"; return; }
    local line file
    while IFS= read -r line; do
        grep -qxF -- "$line" "$OUT/data" || fail "data has no line: $line"
    done <<<"$DATA_LINES"
    while IFS= read -r line; do
        file=${line%%: *}
        line=${line#*: }
        line=${line//\\t/$'\t'}
        grep -qxF -- "$line" "$OUT/$file" || fail "$file has no line: $(cat -A <<<"$line")"
    done <<<"$ZONE_LINES"
    # The zone file gets no pointer for a DNScipaddr (the reverse zone's PTR
    # set gives it to BIND), and the forward zone no ip6.arpa name at all.
    grep -q 'ip6\.arpa' "$OUT/example.org.db" && fail "example.org.db names ip6.arpa: $(grep 'ip6\.arpa' "$OUT/example.org.db")"
    return 0
}

test_invalid_left_out() {
    [ -n "$OUT" ] || { fail "nothing exported"; return; }
    local cn type attr value what dn owner zone
    for zone in bad num; do
        while IFS='|' read -r cn type attr value what; do
            [ -n "$cn" ] || continue
            dn="cn=$cn,cn=$zone.example.org,dc=example,dc=test"
            owner="$cn.$zone.example.org"
            grep -F "in $dn," <<<"$RUN_STDERR" | grep -q '^Warning - ' &&
                grep -F "in $dn," <<<"$RUN_STDERR" | grep -qF -- "$what" ||
                fail "$type $value: no warning with '$what' in $dn; got: $(grep -F "$dn," <<<"$RUN_STDERR")"
            grep -qF -- "$owner" "$OUT/data" && fail "$type $value is in the data file: $(grep -F -- "$owner" "$OUT/data")"
            grep -qF -- "$owner" "$OUT/$zone.example.org.db" &&
                fail "$type $value is in the zone file: $(grep -F -- "$owner" "$OUT/$zone.example.org.db")"
        done < <(invalid_rows "$zone")
    done

    # A bad value beside a good one leaves only that record out; a DNSrdata
    # on an A set is ignored.
    local w
    for w in "address 2001:db8::7:: not usable in cn=mixed,$BAD_DN, record left out" \
        "in cn=mix,$BAD_DN" "in cn=rdata-on-a,$BAD_DN"; do
        grep -qF -- "$w" <<<"$RUN_STDERR" || fail "no warning: $w"
    done
    grep -F 'cn=mix,' <<<"$RUN_STDERR" | grep -qF 80000 || fail "the SRV warning does not name the value"
    grep -F 'cn=rdata-on-a,' <<<"$RUN_STDERR" | grep -qF DNSrdata || fail "the warning for the A set does not name DNSrdata"
    assert_eq "data lines of mixed" 1 "$(grep -c '^:mixed\.bad\.example\.org:' "$OUT/data")"
    assert_eq "data lines of _mix._tcp" 1 "$(grep -c '^:_mix\._tcp\.bad\.example\.org:' "$OUT/data")"
    assert_eq "zone file lines of mixed" 1 "$(grep -c '^mixed\.bad\.example\.org\.' "$OUT/bad.example.org.db")"
    assert_eq "zone file lines of _mix._tcp" 1 "$(grep -c '^_mix\._tcp\.bad\.example\.org\.' "$OUT/bad.example.org.db")"

    # A pointer in ip6.arpa to a name that is no host name.
    local n1=1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.f.f.f.3.ip6.arpa
    grep -F 'cn=p1,cn=f.f.f.3.ip6.arpa,dc=example,dc=test,' <<<"$RUN_STDERR" | grep -qF '_x.example.org' ||
        fail "no warning for the pointer to _x.example.org"
    grep -qF "$n1" "$OUT/data" && fail "the pointer to _x.example.org is in the data file"
    grep -qF "$n1" "$OUT/f.f.f.3.ip6.arpa.db" && fail "the pointer to _x.example.org is in the zone file"
    grep -q '_x\.example\.org' "$OUT/data" "$OUT"/*.db && fail "_x.example.org was published"
    return 0
}

SERVED_PAIRS=""

test_same_answers() {
    [ -n "$OUT" ] || { fail "nothing exported"; return; }
    named_start "$OUT" || { fail "named did not start"; return; }
    tinydns_start "$OUT/data" || { fail "tinydns did not start"; return; }
    local zone results pair
    while read -r zone _; do
        grep -q "zone $zone/IN: loaded serial" "$NAMED_LOG" ||
            fail "named did not load $zone: $(grep -F "$zone" "$NAMED_LOG" | tail -n 3)"
    done < <(dns_zone_list "$OUT")
    SERVED_PAIRS="$SLAPD_DIR/types.pairs"
    { dns_pairs_from_zones "$OUT" && dns_pairs_from_cdb "$TINYDNS_ROOT/data.cdb"; } | LC_ALL=C sort -u |
        sed 's/$/ ttl/' >"$SERVED_PAIRS"
    results=$(dns_compare "$SERVED_PAIRS")
    grep -v '^same ' <<<"$results" | grep -q . && fail "the servers differ:"$'\n'"$(grep -v '^same ' <<<"$results")"
    # The pairs that agree, for the fault test.
    awk '$1 == "same" { print $3, $2, "ttl" }' <<<"$results" >"$SLAPD_DIR/types.same"
    for pair in "AAAA example.org." "AAAA ns1.example.org." "AAAA ns2.example.org." "AAAA mail.example.org." \
        "AAAA mx2.example.org." "AAAA web.example.org." "AAAA full.example.org." "AAAA mapped.example.org." \
        "AAAA forms.example.org." "AAAA *.wild.example.org." "SRV _sip._tcp.example.org." \
        "SRV _imap._tcp.example.org." "CAA example.org." "TLSA _443._tcp.web.example.org." \
        "SSHFP web.example.org." "TYPE65280 gen.example.org." "TYPE65535 gen.example.org." \
        "SOA $REV." "NS $REV." "PTR $N80." "PTR $N26." "PTR $N53." "PTR $N10." \
        "AAAA mixed.bad.example.org." "SRV _mix._tcp.bad.example.org." "A rdata-on-a.bad.example.org."; do
        grep -qxF "same $pair" <<<"$results" || fail "$pair was not compared"
    done
}

# answer SERVER NAME TYPE: the answer records, hex data without blanks.
answer() {
    dns_ask "$1" "$2" "$3" | grep -v '^;' | awk '
        $4 == "TLSA" { h = ""; for (i = 8; i <= NF; i++) h = h $i; print $1, $2, $3, $4, $5, $6, $7, h; next }
        $4 == "SSHFP" { h = ""; for (i = 7; i <= NF; i++) h = h $i; print $1, $2, $3, $4, $5, $6, h; next }
        { print }'
}

# What the servers answer is what the fixture means, not only the same.
test_answers_mean_the_values() {
    [ -n "$SERVED_PAIRS" ] && [ -n "$TINYDNS_PID" ] && [ -n "$NAMED_PID" ] || {
        fail "nothing is served"
        return
    }
    local server got t311 s41
    t311=$(tr a-f A-F <<<"$T311")
    s41=$(tr a-f A-F <<<"$S41")
    for server in named tinydns; do
        assert_eq "$server: web AAAA" "web.example.org. 300 IN AAAA 2001:db8::80
web.example.org. 300 IN AAAA 2001:db8::81" "$(answer "$server" web.example.org AAAA)"
        assert_eq "$server: mapped AAAA" "mapped.example.org. 86400 IN AAAA ::ffff:192.0.2.1
mapped.example.org. 86400 IN AAAA ::ffff:192.0.2.2" "$(answer "$server" mapped.example.org AAAA)"
        assert_eq "$server: the IPv6 glue" "ns2.example.org. 86400 IN AAAA 2001:db8::2:53" \
            "$(answer "$server" ns2.example.org AAAA)"
        assert_eq "$server: SRV" "_sip._tcp.example.org. 600 IN SRV 10 5 5060 sip.example.org.
_sip._tcp.example.org. 600 IN SRV 20 0 5060 sipserver.example.net." "$(answer "$server" _sip._tcp.example.org SRV)"
        assert_eq "$server: SRV to the root" "_imap._tcp.example.org. 86400 IN SRV 0 0 0 ." \
            "$(answer "$server" _imap._tcp.example.org SRV)"
        assert_eq "$server: CAA" 'example.org. 86400 IN CAA 0 iodef "mailto:security@example.org"
example.org. 86400 IN CAA 0 issue "ca.example.com; account=230123"
example.org. 86400 IN CAA 0 issue "ca.example.net"
example.org. 86400 IN CAA 0 issue "letsencrypt.org"
example.org. 86400 IN CAA 128 issuewild ";"' "$(answer "$server" example.org CAA)"
        got=$(answer "$server" _443._tcp.web.example.org TLSA | grep ' 3 1 1 ')
        assert_eq "$server: TLSA" "_443._tcp.web.example.org. 86400 IN TLSA 3 1 1 $t311" "$got"
        got=$(answer "$server" web.example.org SSHFP | grep ' 4 1 ')
        assert_eq "$server: SSHFP" "web.example.org. 86400 IN SSHFP 4 1 $s41" "$got"
        assert_eq "$server: TYPE65280" 'gen.example.org. 86400 IN TYPE65280 \# 4 0A000001' \
            "$(answer "$server" gen.example.org TYPE65280)"
        assert_eq "$server: the pointer of web's DNScipaddr" "$N80. 300 IN PTR web.example.org." \
            "$(answer "$server" "$N80" PTR)"
        assert_eq "$server: the wildcard owner" "x.wild.example.org. 86400 IN AAAA 2001:db8::99" \
            "$(answer "$server" x.wild.example.org AAAA)"
    done
}

# The same tinydns against zone files with the address 2001:db8::81 of web
# and the port of one SRV record changed: of the answers that agreed,
# exactly those two differ.
test_fault_is_seen() {
    [ -n "$SERVED_PAIRS" ] && [ -n "$TINYDNS_PID" ] || {
        fail "nothing is served"
        return
    }
    local bad="$SLAPD_DIR/tampered" results got
    cp -r "$OUT" "$bad" || return
    sed -i -e 's/^\(web\.example\.org\.\s.*AAAA\s*\)2001:db8::81$/\12001:db8::91/' \
        -e 's/^\(_sip\._tcp\.example\.org\.\s.*SRV\s*10 5 \)5060/\15061/' "$bad/example.org.db"
    assert_eq "lines changed" 2 "$(diff "$OUT/example.org.db" "$bad/example.org.db" | grep -c '^>')" || return
    named_stop
    named_start "$bad" || { fail "named did not start on the changed files"; return; }
    if results=$(dns_compare "$SLAPD_DIR/types.same"); then
        fail "the comparison found no difference"
    fi
    got=$(grep '^differ ' <<<"$results" | sort | tr '\n' ' ')
    assert_eq "the answers that differ" "differ AAAA web.example.org. differ SRV _sip._tcp.example.org. " "$got"
}

slapd_start || exit 1
run_test "the export loads in tinydns-data and named-checkzone" test_export
run_test "each record gives its lines in both outputs" test_lines
run_test "unusable values are left out of both outputs with a warning" test_invalid_left_out
if why=$(dns_servers_usable); then
    run_test "named and tinydns give the same answers and TTLs" test_same_answers
    run_test "the answers are what the values mean" test_answers_mean_the_values
    run_test "a changed AAAA and SRV show as differences" test_fault_is_seen
else
    echo "SKIP: served part: $why"
fi
test_summary
