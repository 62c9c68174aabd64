#!/bin/bash
# Hostile directory: names, texts and zone names with newlines, ':', '\\',
# quotes, '/', '$INCLUDE', ';', NUL and control bytes, bytes that are not
# UTF-8, over-long values, 300-value attributes, values of blanks only,
# labels over 63 characters, empty labels, path-like zone names and zone
# names given twice. The export must end normally; every output must load
# in tinydns-data, named-checkzone and named-checkconf; the outputs must hold
# no line, field or stanza that the directory did not ask for; and no file
# may be written outside the working directory and TINYDNSDIR.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

# fixture.py OUT.ldif ZONES ABSNAME: writes the fixture and, to ZONES, the
# number of zone names it asks to export (a zone entry exports at most 256,
# and none when its first zone name value is empty).
write_generator() {
    cat >"$1" <<'EOF'
import base64, re, sys

out, zones_file, absname = sys.argv[1], sys.argv[2], sys.argv[3].encode()
B = b"dc=example,dc=test"
lines = []
zone_names = 0
seen_names = set()

def val(attr, v):
    """One attribute line; base64 unless the value is a plain safe string."""
    if isinstance(v, str):
        v = v.encode()
    safe = (v and all(0x20 <= c < 0x7f for c in v) and v[:1] not in (b" ", b":", b"<")
            and not v.endswith(b" "))
    if safe:
        lines.append(attr + b": " + v)
    else:
        lines.append(attr + b":: " + base64.b64encode(v))

def entry(dn, cls, attrs):
    global zone_names
    lines.append(b"dn: " + dn)
    lines.append(b"objectClass: " + cls)
    for a, vs in attrs:
        for v in vs if isinstance(vs, list) else [vs]:
            val(a.encode(), v)
    lines.append(b"")
    if cls == b"DNSzone":
        values = lambda name: [v.encode() if isinstance(v, str) else v
                               for a, vs in attrs if a == name for v in (vs if isinstance(vs, list) else [vs])]
        # A zone goes to both outputs or to neither: its name (a first word,
        # up to a NUL) must be a DNS name of at most 253 bytes with labels of
        # 1 to 63 that can name a zone file; its serial and SOA numbers
        # decimal of 32 bits; its master a host name, its mailbox a mailbox.
        word = lambda v: (v.split(b"\0")[0].split() or [b""])[0]
        host_label = lambda l: re.fullmatch(rb"[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?", l) is not None
        def dns_name(n):
            return len(n) <= 253 and (n == b"" or all(0 < len(l) <= 63 for l in n.split(b".")))
        def zone_name_ok(v):
            n = word(v)
            return (n not in (b"", b"@") and dns_name(n)
                    and not any(c in b'/"\\' or c < 0x20 or c == 0x7f for c in n))
        def absolute(v):
            n = word(v)
            return n[:-1] if n.endswith(b".") else n
        def number_ok(name, required):
            vs = values(name)[:1]
            if not vs or word(vs[0]) == b"":
                return not required
            return re.fullmatch(rb"[0-9]+", word(vs[0])) is not None and int(word(vs[0])) <= 4294967295
        master = absolute((values("DNSzonemaster") or [b""])[0])
        mailbox = absolute((values("DNSadminmailbox") or [b""])[0])
        soa_ok = (number_ok("DNSserial", True) and all(number_ok(a, False) for a in
                  ("DNSrefresh", "DNSretry", "DNSexpire", "DNSminimum"))
                  and dns_name(master) and (master == b"" or all(map(host_label, master.split(b"."))))
                  and dns_name(mailbox)
                  and (mailbox == b"" or (all(0x20 < c < 0x7f for c in mailbox.split(b".")[0])
                                          and all(map(host_label, mailbox.split(b".")[1:])))))
        names = values("DNSzonename")
        # A name given again (in any case) is left out of both outputs.
        if names and names[0] and soa_ok:
            for v in names[:256]:
                if zone_name_ok(v) and word(v).lower() not in seen_names:
                    seen_names.add(word(v).lower())
                    zone_names += 1

SOA = [("DNSzonemaster", "ns.hostile.example."), ("DNSadminmailbox", "hostmaster.hostile.example."),
       ("DNSserial", "1"), ("DNSrefresh", "3600"), ("DNSretry", "900"), ("DNSexpire", "604800"),
       ("DNSminimum", "3600")]

# Location codes: a hostile code and 300 members, some of them hostile; and
# an entry without members.
members = [b"1.2:3", b"\n", b"10.1\n%evil:1", b"   ", b"\x00", b"\xff\xfe",
           b"192.168.100.200/24extra"] + [b"10.7.%d.%d" % (i // 100, i % 100) for i in range(293)]
entry(b"cn=loc1," + B, b"DNSloccodes",
      [("cn", "loc1"), ("DNSlocation", b":x\n"), ("DNSipaddr", members)])
entry(b"cn=loc2," + B, b"DNSloccodes", [("cn", "loc2"), ("DNSlocation", "zz")])

H = b"cn=hostile," + B
hostile_names = [
    b"hostile.example", b"../../escape", absname, b'in"ject', b'"};zone"evil',
    b"semi;colon.example", b"$INCLUDE", b"a..b", b".", b"back\\slash", b"nul\x00byte",
    b"ctl\x07bell", b"\xff\xfe.example", b"a" * 64, b"b" * 65, b"new\nline", b"   ",
    b"dup.example", b" dup.example", b"tab\there", b"x" * 300, b"c:olon", b"dollar$sign",
]
entry(H, b"DNSzone", [("cn", "hostile"), ("DNSzonename", hostile_names)] + SOA)

def rr(n, attrs):
    entry(b"cn=r%02d," % n + H, b"DNSrrset", [("cn", "r%02d" % n)] + attrs)

rr(1, [("DNStype", "NS"), ("DNScname", "ns.hostile.example."), ("DNSipaddr", "192.0.2.1")])
rr(2, [("DNStype", "TXT"), ("DNSdomainname", "$INCLUDE /etc/passwd"),
       ("DNScname", "$INCLUDE /etc/passwd\n$ORIGIN evil.")])
rr(3, [("DNStype", "TXT"), ("DNSdomainname", "evil\n$INCLUDE /etc/passwd"),
       ("DNScname", 'q"uote;semi:colon\\back (paren).')])
rr(4, [("DNStype", "A"), ("DNSdomainname", "semi;colon"), ("DNSipaddr", "192.0.2.4")])
rr(5, [("DNStype", "A\nMX"), ("DNSdomainname", b"nul\x00byte"), ("DNSipaddr", "192.0.2.5")])
rr(6, [("DNStype", "CNAME"), ("DNSdomainname", b"\xff\xfe"), ("DNScname", b"\x01\x02ctl.")])
rr(7, [("DNStype", "MX"), ("DNScname", "mail;rm -rf /"), ("DNSpreference", "10:20"),
       ("DNSipaddr", "192.0.2.7")])
rr(8, [("DNStype", "TXT"), ("DNSdomainname", "   "), ("DNScname", "t" * 200)])
addresses = [b"1.2.3.4\n+evil.example:6.6.6.6", b"999.1.1.1", b"-1.2.3.4", b"1.2.3.4:53", b"  ",
             b"0x7f.0.0.1"] + [b"10.9.%d.%d" % (i // 100, i % 100) for i in range(294)]
rr(9, [("DNStype", "A"), ("DNSdomainname", "many"), ("DNSipaddr", addresses)])
rr(10, [("DNStype", "TXT"), ("DNSdomainname", "stamps"), ("DNScname", "tab\tand trailing  "),
        ("DNSttl", ":::"), ("DNStimestamp", "zz:zz"), ("DNSlocation", ":x"), ("DNSclass", "in\nch")])
rr(11, [("DNStype", "PTR"), ("DNSipaddr", "192.0.2.11"), ("DNScname", 'ptr"target.')])
rr(12, [("DNStype", "NS"), ("DNScname", "sub;evil")])
entry(b"cn=r13," + H, b"DNSrrset",
      [("cn", b"r13 " + b"long\n" * 60), ("DNStype", "TXT"), ("DNScname", "long cn.")])
rr(14, [("DNStype", "TXT"), ("DNSdomainname", "../../../etc"), ("DNScname", "path.")])

# 300 zone names, and the upper-case twin of a zone name above.
M = b"cn=many," + B
entry(M, b"DNSzone", [("cn", "many"), ("DNSzonename", [b"h%03d.example" % i for i in range(300)])] + SOA)
entry(b"cn=ns," + M, b"DNSrrset", [("cn", "ns"), ("DNStype", "NS"), ("DNScname", "ns.hostile.example.")])
D = b"cn=dup," + B
entry(D, b"DNSzone", [("cn", "dup"), ("DNSzonename", "DUP.example")] + SOA)
entry(b"cn=ns," + D, b"DNSrrset", [("cn", "ns"), ("DNStype", "NS"), ("DNScname", "ns.hostile.example.")])

# SOA values that must not shift fields or lines.
S = b"cn=soa," + B
entry(S, b"DNSzone", [("cn", "soa"), ("DNSzonename", "soa.example"),
                      ("DNSzonemaster", b"ns:1\nevil"), ("DNSadminmailbox", 'a"b;c\\d'),
                      ("DNSserial", "1;2"), ("DNSrefresh", ":"), ("DNSretry", "$INCLUDE"),
                      ("DNSexpire", b"\x00"), ("DNSminimum", "3600)"), ("DNSttl", "(600"),
                      ("DNStimestamp", "z" * 300), ("DNSlocation", b"\x7f\x7f")])
entry(b"cn=ns," + S, b"DNSrrset", [("cn", "ns"), ("DNStype", "NS"), ("DNScname", "ns.hostile.example.")])

# Server and mailbox names with a label over 63 characters.
S2 = b"cn=soa2," + B
entry(S2, b"DNSzone", [("cn", "soa2"), ("DNSzonename", "soa2.example")] +
      [(a, v) for a, v in SOA if a not in ("DNSzonemaster", "DNSadminmailbox")] +
      [("DNSzonemaster", "m" * 70), ("DNSadminmailbox", "n" * 64)])
entry(b"cn=ns," + S2, b"DNSrrset", [("cn", "ns"), ("DNStype", "NS"), ("DNScname", "ns.hostile.example.")])

open(out, "wb").write(b"\n".join(lines) + b"\n")
open(zones_file, "w").write("%d\n" % zone_names)
EOF
}

# check.py WORK TINY: checks the grammar of every output line. Prints one
# line per violation and "zlines N" with the number of Z lines.
write_checker() {
    cat >"$1" <<'EOF'
import base64, os, re, sys

work, tiny = sys.argv[1], sys.argv[2]

def bad(f, n, why, line):
    print("%s:%d: %s: %r" % (f, n, why, line))

# tinydns: every line is one of the two comments or a known kind with its
# number of fields; no raw control byte anywhere.
fields = {"%": 2, "Z": 11, "&": 6, "@": 7, "+": 5, "=": 5, "^": 5, "C": 5, "'": 5, ":": 6}
comments = {b"# Location Codes (if any) - generated by zonarium - DO NOT EDIT!",
            b"# Automatically generated by zonarium - DO NOT EDIT!"}
zlines = 0
data = open(os.path.join(tiny, "data"), "rb").read()
if not data.endswith(b"\n"):
    print("data: no final newline")
for n, line in enumerate(data.split(b"\n")[:-1], 1):
    if line in comments:
        continue
    if any(c < 0x20 or c == 0x7f for c in line):
        bad("data", n, "control byte", line)
        continue
    kind = chr(line[0]) if line else ""
    if kind not in fields:
        bad("data", n, "unknown line kind", line)
    elif line.count(b":") + 1 != fields[kind]:
        bad("data", n, "%d fields, not %d" % (line.count(b":") + 1, fields[kind]), line)
    if kind == "Z":
        zlines += 1
print("zlines %d" % zlines)

# Zone files: the header and record lines only, each token plain ASCII
# without blanks, quotes, ';' or parentheses except where the syntax puts them.
char = rb"[!#%&'*+,\-./0-9:<=>?@A-Z\[\]^_`a-z{|}~$]"
first = rb"[!#%&'*+,\-./0-9:<=>?@A-Z\[\]^_`a-z{|}~]"
code = rb"\\[0-9]{3}"
name = rb"(?:(?:" + first + rb"|" + code + rb")(?:" + char + rb"|" + code + rb")*)?\."
number = rb"[0-9]+"
header = [rb"; Automatically generated by zonarium - DO NOT EDIT!",
          rb"\$TTL " + number,
          name + rb" IN SOA " + name + rb" " + name + rb" \(",
          rb"\t" + number + rb"\t; Serial", rb"\t" + number + rb"\t; Refresh",
          rb"\t" + number + rb"\t; Retry", rb"\t" + number + rb"\t; Expire",
          rb"\t" + number + rb" \)\t; Minimum"]
record = re.compile(name + rb"\t(?:" + number + rb"\t)?IN (?:"
                    rb"(?:NS|CNAME|PTR)\t" + name + rb"|"
                    rb"MX\t" + number + rb" " + name + rb"|"
                    rb"A\t[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}|"
                    rb'TXT\t"(?:[ !#-\[\]-~]|\\["\\]|\\[0-9]{3})*"(?: "(?:[ !#-\[\]-~]|\\["\\]|\\[0-9]{3})*")*)')
dbs = sorted(f for f in os.listdir(work.encode()) if f.endswith(b".db"))
for f in dbs:
    text = open(os.path.join(work.encode(), f), "rb").read()
    if not text.endswith(b"\n"):
        print("%r: no final newline" % f)
    lines = text.split(b"\n")[:-1]
    for n, line in enumerate(lines, 1):
        if n <= len(header):
            if not re.fullmatch(header[n - 1], line):
                bad(f, n, "not a header line", line)
        elif not record.fullmatch(line):
            bad(f, n, "not a record line", line)

# named.zones: the comment line, then stanzas of four lines whose file is
# the zone name plus ".db" and exists.
zl = open(os.path.join(work, "named.zones"), "rb").read().split(b"\n")
if zl[0] != b"// Automatically generated by zonarium - DO NOT EDIT!" or zl[-1] != b"":
    print("named.zones: bad first or last line")
stanzas = zl[1:-1]
if len(stanzas) % 4:
    print("named.zones: %d lines after the comment" % len(stanzas))
files = []
for i in range(0, len(stanzas) - 3, 4):
    m = re.fullmatch(rb'zone "([!#-\[\]-~\x80-\xff]+)" IN \{', stanzas[i])
    if not m or stanzas[i + 1] != b"\ttype master;" or stanzas[i + 2] != b'\tfile "' + m.group(1) + b'.db";' \
            or stanzas[i + 3] != b"};":
        bad("named.zones", i + 2, "not a stanza", b"\n".join(stanzas[i:i + 4]))
        continue
    if b"/" in m.group(1):
        bad("named.zones", i + 2, "path in a zone name", stanzas[i])
    files.append(m.group(1) + b".db")
if sorted(files) != sorted(dbs):
    print("named.zones names %d files, %d zone files written" % (len(files), len(dbs)))

# LDIF echo: entry lines "name: SAFE-STRING", "name:: BASE64" or empty.
init = rb"[\x01-\x09\x0b\x0c\x0e-\x1f!-9;=-\x7f]"
safe_char = rb"[\x01-\x09\x0b\x0c\x0e-\x7f]"
last = rb"[\x01-\x09\x0b\x0c\x0e-\x1f!-\x7f]"
safe = re.compile(rb"[A-Za-z][A-Za-z0-9-]*: (?:" + init + rb"(?:" + safe_char + rb"*" + last + rb")?)?")
b64 = re.compile(rb"[A-Za-z][A-Za-z0-9-]*:: ([A-Za-z0-9+/]*={0,2})")
ldif = open(os.path.join(work, "out.ldif"), "rb").read()
for n, line in enumerate(ldif.split(b"\n")[:-1], 1):
    if line == b"" or safe.fullmatch(line):
        continue
    m = b64.fullmatch(line)
    if m:
        try:
            base64.b64decode(m.group(1), validate=True)
            continue
        except Exception:
            pass
    bad("out.ldif", n, "not an LDIF line", line)
EOF
}

# Every file below DIR, one path a line.
list_tree() {
    (cd "$1" && find . -mindepth 1 -printf '%p\n' | LC_ALL=C sort)
}

test_hostile() {
    local root="$SLAPD_DIR/hostile" work tiny
    work="$root/a/b/c/work"
    tiny="$root/t/u/v/tiny"
    mkdir -p "$work" "$tiny" || return
    slapd_reset || return
    write_generator "$SLAPD_DIR/fixture.py"
    python3 "$SLAPD_DIR/fixture.py" "$SLAPD_DIR/hostile.ldif" "$SLAPD_DIR/hostile.zones" \
        "$root/abs" || { fail "fixture generator failed"; return; }
    slapd_load "$SLAPD_DIR/hostile.ldif" || return

    local before after
    before=$(list_tree "$root")
    cd "$work" || return
    RUN_ENV=("TINYDNSDIR=$tiny")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db -Lout.ldif -vv
    RUN_ENV=()
    assert_eq "exit status (stderr: $(head -c 300 "$RUN_STDERR_FILE"))" 0 "$RUN_STATUS"

    # Nothing outside the two output directories; in them only outputs.
    after=$(list_tree "$root")
    local path
    while IFS= read -r path; do
        case $path in
        ./a/b/c/work/*)
            case ${path#./a/b/c/work/} in
            named.zones | out.ldif | *.db) ;;
            *) fail "unexpected file in the working directory: $path" ;;
            esac
            ;;
        ./t/u/v/tiny/data) ;;
        *) fail "file written outside the output directories: $path" ;;
        esac
    done < <(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after"))
    [ ! -e "$root/abs.db" ] || fail "a zone name wrote $root/abs.db"
    [ ! -e "$root/a/b/escape.db" ] || fail "a zone name wrote ../../escape.db"
    [ -f "$tiny/data" ] || { fail "no data file"; return; }
    [ -f "$work/named.zones" ] || { fail "no named.zones"; return; }

    # The consumers load everything.
    local msg
    msg=$(check_tinydns "$tiny") || fail "$msg"
    msg=$(check_zonefiles "$work") || fail "$msg"
    msg=$(check_namedconf "$work") || fail "$msg"

    # Nothing the directory did not ask for.
    write_checker "$SLAPD_DIR/check.py"
    local results line want
    results=$(python3 "$SLAPD_DIR/check.py" "$work" "$tiny") || fail "check.py failed"
    want=$(cat "$SLAPD_DIR/hostile.zones")
    while IFS= read -r line; do
        case $line in
        "zlines "*) assert_eq "Z lines (one per zone name asked for, over-long labels left out)" "$want" "${line#zlines }" ;;
        *) fail "$line" ;;
        esac
    done <<<"$results"
}

slapd_start || exit 1
run_test "a hostile directory gives loadable outputs and nothing more" test_hostile
test_summary
