#!/bin/bash
# Differential test: one export of a realistic directory (all six record
# types, a zone entry with two zone names, a reverse zone whose PTR sets give
# the pointers of two DNScipaddr values again with other TTLs, location
# codes and a record restricted to one location), then for every name and type in the
# canonical dumps of the zone files (named-checkzone -D), the records that
# tinydns serves for that name and type (tinydns-get on the compiled data)
# must be the same set, with the same TTLs. Queries come from an address
# inside the location "ab", so the restricted record is served; a query from
# outside must not get it.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

INSIDE=10.1.0.1    # a client in location ab
OUTSIDE=192.0.2.200

write_fixture() {
    cat >"$1" <<'EOF'
dn: cn=ab,dc=example,dc=test
objectClass: DNSloccodes
cn: ab
DNSlocation: ab
DNSipaddr: 10.1
DNSipaddr: 192.168.7

dn: cn=cd,dc=example,dc=test
objectClass: DNSloccodes
cn: cd
DNSlocation: cd
DNSipaddr: 10.2

dn: cn=example.org,dc=example,dc=test
objectClass: DNSzone
cn: example.org
DNSzonename: example.org
DNSzonename: example.net
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org.
DNSserial: 2024010101
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 3600

dn: cn=s01,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s01
DNStype: NS
DNScname: ns1.example.org.
DNSipaddr: 192.0.2.1
DNSttl: 86400

dn: cn=s02,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s02
DNStype: NS
DNScname: ns2
DNScipaddr: 192.0.2.2
DNSipaddr: 192.0.2.2
DNSttl: 86400

dn: cn=s03,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s03
DNStype: MX
DNScname: mail
DNSpreference: 10
DNSipaddr: 192.0.2.25

dn: cn=s04,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s04
DNStype: MX
DNScname: mx2.example.org.
DNSpreference: 20
DNSipaddr: 192.0.2.26
DNSipaddr: 192.0.2.27

dn: cn=s05,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s05
DNStype: A
DNSdomainname: web
DNScipaddr: 192.0.2.80
DNSipaddr: 192.0.2.81
DNSipaddr: 192.0.2.82
DNSttl: 300

dn: cn=s06,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s06
DNStype: A
DNSipaddr: 192.0.2.10

dn: cn=s07,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s07
DNStype: CNAME
DNSdomainname: www
DNScname: web

dn: cn=s08,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s08
DNStype: CNAME
DNSdomainname: ftp
DNScname: files.example.test.

dn: cn=s09,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s09
DNStype: TXT
DNScname: v=spf1 mx -all.

dn: cn=s10,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s10
DNStype: TXT
DNSdomainname: _dmarc
DNScname: v=DMARC1; p=none; rua=mailto:dmarc@example.org.

dn: cn=s11,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: s11
DNStype: A
DNSdomainname: lan
DNSipaddr: 10.1.0.5
DNSlocation: ab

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
DNSttl: 7200

dn: cn=s01,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s01
DNStype: NS
DNScname: ns1.example.org.

dn: cn=s02,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s02
DNStype: PTR
DNSdomainname: 1
DNScname: ns1.example.org.

dn: cn=s03,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s03
DNStype: PTR
DNSipaddr: 192.0.2.2
DNScname: ns2.example.org.

dn: cn=s04,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s04
DNStype: PTR
DNSipaddr: 192.0.2.25
DNScname: mail.example.org.

dn: cn=s05,cn=2.0.192.in-addr.arpa,dc=example,dc=test
objectClass: DNSrrset
cn: s05
DNStype: PTR
DNSipaddr: 192.0.2.80
DNScname: web.example.org.
EOF
}

# compare.py DIR CLIENT: for every zone file DIR/*.db, dumps it with
# named-checkzone and asks tinydns-get (in DIR/cdb) for every name and type
# of the dump. Prints "same TYPE NAME", "differ TYPE NAME: ..." or
# "error ..." lines.
write_compare() {
    cat >"$1" <<'EOF'
import os, re, subprocess, sys

outdir, client = sys.argv[1], sys.argv[2]
cdb = os.path.join(outdir, "cdb")

def name(n):
    n = n.lower()
    return n[:-1] if n.endswith(".") and n != "." else n

def bind_txt(rdata):
    """The character-strings of a TXT record in zone file syntax."""
    strings, i = [], 0
    while i < len(rdata):
        if rdata[i] != '"':
            i += 1
            continue
        i += 1
        cur = bytearray()
        while rdata[i] != '"':
            c = rdata[i]
            if c == "\\":
                if rdata[i + 1:i + 4].isdigit():
                    cur.append(int(rdata[i + 1:i + 4]))
                    i += 4
                else:
                    cur += rdata[i + 1].encode()
                    i += 2
            else:
                cur += c.encode()
                i += 1
        strings.append(bytes(cur))
        i += 1
    return tuple(strings)

def tiny_txt(raw):
    """The character-strings of a TXT record as tinydns-get prints its
    rdata: printable bytes as they are, the others as \\ooo."""
    data, i = bytearray(), 0
    while i < len(raw):
        if raw[i] == "\\":
            data.append(int(raw[i + 1:i + 4], 8))
            i += 4
        else:
            data += raw[i].encode()
            i += 1
    strings, i = [], 0
    while i < len(data):
        n = data[i]
        strings.append(bytes(data[i + 1:i + 1 + n]))
        i += 1 + n
    return tuple(strings)

def rdata_key(rtype, fields, raw):
    if rtype in ("NS", "CNAME", "PTR"):
        return name(fields[0])
    if rtype == "MX":
        return (int(fields[0]), name(fields[1]))
    if rtype == "SOA":
        return (name(fields[0]), name(fields[1])) + tuple(int(f) for f in fields[2:7])
    if rtype == "A":
        return fields[0]
    raise ValueError(rtype)

# Types by number as tinydns-get prints the ones it does not name.
tiny_types = {"16": "TXT"}

def tinydns(rtype, qname):
    out = subprocess.run(["tinydns-get", rtype.lower(), qname, client], cwd=cdb,
                         capture_output=True, text=True, errors="surrogateescape")
    got = set()
    for line in out.stdout.splitlines():
        if not line.startswith("answer: "):
            continue
        owner, ttl, t, rest = line[len("answer: "):].split(" ", 3)
        t = tiny_types.get(t, t)
        if name(owner) != name(qname) or t != rtype:
            continue
        got.add((tiny_txt(rest) if t == "TXT" else rdata_key(t, rest.split(), rest), int(ttl)))
    return got

for f in sorted(os.listdir(outdir)):
    if not f.endswith(".db"):
        continue
    zone = f[:-3]
    dump = subprocess.run(["named-checkzone", "-i", "local", "-D", "-o", "-", zone,
                           os.path.join(outdir, f)], capture_output=True, text=True)
    if dump.returncode != 0:
        print("error named-checkzone refused %s: %s" % (f, dump.stderr.strip()))
        continue
    bind = {}
    for line in dump.stdout.splitlines():
        if not line or line.startswith(";"):
            continue
        owner, ttl, cls, rtype, rdata = line.split(None, 4)
        if cls != "IN":
            continue
        key = bind_txt(rdata) if rtype == "TXT" else rdata_key(rtype, rdata.split(), rdata)
        bind.setdefault((rtype, name(owner)), set()).add((key, int(ttl)))
    for (rtype, owner), want in sorted(bind.items()):
        got = tinydns(rtype, owner)
        if got == want:
            print("same %s %s" % (rtype, owner))
        else:
            print("differ %s %s: zone file %s, tinydns %s" % (rtype, owner, sorted(want), sorted(got)))
EOF
}

test_differential() {
    slapd_reset || return
    write_fixture "$SLAPD_DIR/differential.ldif"
    slapd_load "$SLAPD_DIR/differential.ldif" || return
    new_outdir || return
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db
    RUN_ENV=()
    assert_eq "exit status" 0 "$RUN_STATUS"
    assert_eq "standard error" "" "$RUN_STDERR"

    local msg
    msg=$(check_zonefiles "$OUTDIR") || fail "$msg"
    msg=$(check_namedconf "$OUTDIR") || fail "$msg"
    mkdir "$OUTDIR/cdb" && cp "$OUTDIR/data" "$OUTDIR/cdb/data" || return
    if ! msg=$(cd "$OUTDIR/cdb" && /usr/sbin/tinydns-data 2>&1); then
        fail "tinydns-data refused the data file: $msg"
        return
    fi

    write_compare "$SLAPD_DIR/compare.py"
    local line results seen=" "
    results=$(python3 "$SLAPD_DIR/compare.py" "$OUTDIR" "$INSIDE") || fail "compare.py failed"
    while IFS= read -r line; do
        case $line in
        "same "*)
            set -- $line
            seen+="$2 "
            ;;
        *) fail "$line" ;;
        esac
    done <<<"$results"
    # The comparison must really have covered every record type.
    local t
    for t in SOA NS MX A PTR CNAME TXT; do
        case $seen in *" $t "*) ;; *) fail "no $t record set was compared" ;; esac
    done
    for t in example.org example.net 2.0.192.in-addr.arpa; do
        grep -q "^same SOA $t\$" <<<"$results" || fail "zone $t was not compared"
    done

    # The restricted record is served inside its location only.
    local inside outside
    inside=$(cd "$OUTDIR/cdb" && tinydns-get a lan.example.org "$INSIDE" | grep '^answer:')
    outside=$(cd "$OUTDIR/cdb" && tinydns-get a lan.example.org "$OUTSIDE" | grep '^answer:')
    assert_eq "lan.example.org inside location ab" "answer: lan.example.org 3600 A 10.1.0.5" "$inside"
    assert_eq "lan.example.org outside location ab" "" "$outside"
}

slapd_start || exit 1
run_test "zone files and tinydns serve the same records" test_differential
test_summary
