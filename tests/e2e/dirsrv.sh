#!/bin/bash
# 389 Directory Server end to end: a real instance (tests/support/dirsrv.sh)
# with the 389-ds schema form, the sample data and a few thousand generated
# zones, and the account set up as the README's "389 Directory Server"
# section says. The export runs over StartTLS; every output must load in
# tinydns-data, named-checkzone and named-checkconf, and must be what the
# same data gives on OpenLDAP, but for the order of lines within a file and
# of entries in the LDIF echo (389-ds returns entries in the order they were
# added).

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
. "$ZONARIUM_SRC/tests/support/dirsrv.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi
for tool in /usr/sbin/ns-slapd /usr/bin/pwdhash /usr/bin/certutil /usr/bin/pk12util; do
    if [ ! -x "$tool" ]; then
        echo "$tool is missing (scripts/install-deps installs 389-ds-base and libnss3-tools)" >&2
        exit 1
    fi
done

SCHEMA_OID=2.25.97131762241836369223914641925675634104
# More zones than 389-ds's default size limit (2000) and ID list scan limit
# (4000) allow: the limits are what the account's settings must lift.
ZONES=4100
SAMPLE_ZONES=4 # example.org, example.net, 2.0.192.in-addr.arpa, 8.b.d.0.1.0.0.2.ip6.arpa
DNS_BASE="ou=dns,$SLAPD_BASE"

# Our definitions as a server publishes them in its subschema entry, in the
# canonical form of schema_defs.py; extra arguments go to that script.
published_defs() {
    local uri=$1 base=$2
    shift 2
    ds_tls_client ldapsearch -x -H "$uri" -b "$base" -s base \
        -LLL -o ldif-wrap=no attributeTypes objectClasses >"$SLAPD_DIR/subschema.ldif" ||
        return 1
    python3 "$ZONARIUM_SRC/tests/support/schema_defs.py" --arc "$SCHEMA_OID" "$@" \
        "$SLAPD_DIR/subschema.ldif"
}

# The README's online way of adding the schema to a running 389-ds: the
# file's values turned into one modify of cn=schema.
schema_as_modify() {
    awk '/^#/ { next }
         /^dn:/ { print; print "changetype: modify"; next }
         /^[A-Za-z]/ { a = substr($1, 1, length($1) - 1)
                       if (a != last) { if (last != "") print "-"; print "add: " a; last = a } }
         { print }' "$1"
}

# The directory: the sample data moved to the test suffix, then the
# generated zones below it.
write_data() {
    sed 's/dc=example,dc=org/'"$SLAPD_BASE"'/g' "$ZONARIUM_SRC/examples/sample.ldif" >"$1" &&
        echo >>"$1" &&
        python3 "$ZONARIUM_SRC/bench/gen-ldif" --zones "$ZONES" --records 2 \
            --base "dc=bulk,$DNS_BASE" >>"$1"
}

# The README's settings for zonarium's account (here the bed's reader) and
# its DNS subtree: no size and look-through limits, read and search on the
# DNS subtree only.
write_account_limits() {
    cat >"$1" <<EOF
dn: $SLAPD_READERDN
changetype: modify
replace: nsSizeLimit
nsSizeLimit: -1
-
replace: nsLookThroughLimit
nsLookThroughLimit: -1

EOF
}
write_account_aci() {
    cat >"$1" <<EOF
dn: $DNS_BASE
changetype: modify
add: aci
aci: (targetattr = "*")(version 3.0; acl "zonarium reads the DNS data"; allow (read, search, compare) userdn = "ldap:///$SLAPD_READERDN";)

EOF
}
write_secure_binds() {
    cat >"$1" <<EOF
dn: cn=config
changetype: modify
replace: nsslapd-require-secure-binds
nsslapd-require-secure-binds: on

EOF
}

# export_to DIR URI: one export of both outputs and the LDIF echo (DIR.ldif)
# as the reader, over the ldap:// URI (so with StartTLS), into DIR.
export_to() {
    mkdir -p "$1" && cd "$1" || return 1
    RUN_ENV=("ZONARIUM_BINDDN=$SLAPD_READERDN" "ZONARIUM_PASSWORD=$SLAPD_READERPW")
    run_zonarium -H "$2" -b "$DNS_BASE" -o data -o db "-L$1.ldif"
    RUN_ENV=()
    cd "$SLAPD_DIR" || return 1
}

# Every zone file of DIR passes named-checkzone; files are checked in
# parallel batches, and the names of refused ones are printed.
check_zonefiles_parallel() {
    (cd "$1" && find . -maxdepth 1 -name '*.db' -printf '%f\n' |
        xargs -r -P "$(nproc)" -n 100 sh -c '
            for f; do
                named-checkzone -i local -q "${f%.db}" "$f" >/dev/null 2>&1 || echo "$f"
            done' sh)
}

# Both exports hold the same files, each with the same lines in any order,
# and LDIF echoes with the same entries in any order. Prints what differs.
same_outputs() {
    python3 - "$@" <<'EOF'
import collections, os, re, sys
a, b = sys.argv[1], sys.argv[2]
bad = []
fa, fb = sorted(os.listdir(a)), sorted(os.listdir(b))
if fa != fb:
    bad.append("files only in %s: %s; only in %s: %s" % (
        a, sorted(set(fa) - set(fb))[:5], b, sorted(set(fb) - set(fa))[:5]))
for name in sorted(set(fa) & set(fb)):
    la = open(os.path.join(a, name), "rb").read().splitlines()
    lb = open(os.path.join(b, name), "rb").read().splitlines()
    if sorted(la) != sorted(lb):
        ca, cb = collections.Counter(la), collections.Counter(lb)
        bad.append("%s: only OpenLDAP's %s; only 389-ds's %s" % (
            name, list(ca - cb)[:3], list(cb - ca)[:3]))
def entries(path):
    text = open(path, "rb").read()
    return collections.Counter(e for e in re.split(rb"\n\s*\n", text) if e.strip())
ea, eb = entries(a + ".ldif"), entries(b + ".ldif")
if ea != eb:
    bad.append("LDIF echo: %d entries only from OpenLDAP (%s), %d only from 389-ds (%s)" % (
        sum((ea - eb).values()), list(ea - eb)[:1], sum((eb - ea).values()), list(eb - ea)[:1]))
for line in bad[:10]:
    print(line)
sys.exit(1 if bad else 0)
EOF
}

t_schema_file() {
    local ours theirs
    ours=$(published_defs "$DS_URI" cn=schema --origin zonarium) ||
        fail "389-ds's subschema entry: $ours"
    assert_eq "20 attribute types and 3 object classes, each of X-ORIGIN 'zonarium'" 23 \
        "$(printf '%s\n' "$ours" | grep -c .)"
    theirs=$(published_defs "$SLAPD_URI" cn=Subschema)
    assert_eq "389-ds publishes what OpenLDAP publishes from the slapd.conf form" \
        "$theirs" "$ours"
}

# A second instance without the schema file gets it online, as the README
# shows, and publishes the same definitions.
t_schema_online() {
    local main_pid=$DS_PID main_dir=$DS_DIR main_uri=$DS_URI main_port=$DS_PORT
    if dirsrv_start "$SLAPD_DIR/ds-online"; then
        assert_eq "without the file the instance knows none of our definitions" "" \
            "$(published_defs "$DS_URI" cn=schema)"
        schema_as_modify "$ZONARIUM_SRC/schema/zonarium-389ds.ldif" >"$DS_DIR/schema-modify.ldif"
        if ds_modify "$DS_DIR/schema-modify.ldif"; then
            local online
            online=$(published_defs "$DS_URI" cn=schema --origin zonarium 2>&1) ||
                fail "the subschema entry after the online load: $online"
            assert_eq "added online, the definitions are those of OpenLDAP" \
                "$(published_defs "$SLAPD_URI" cn=Subschema)" "$online"
        fi
        dirsrv_stop
    else
        fail "the second instance did not start"
    fi
    DS_PID=$main_pid DS_DIR=$main_dir DS_URI=$main_uri DS_PORT=$main_port
}

# With read access but 389-ds's default limits the searches are cut short:
# the export fails and installs nothing.
t_default_limits() {
    local out="$SLAPD_DIR/limited"
    export_to "$out" "$DS_URI"
    assert_eq "exit status under the default limits" 1 "$RUN_STATUS"
    case $RUN_STDERR in
    *"limit exceeded"*) ;;
    *) fail "the error does not name the limit: [$RUN_STDERR]" ;;
    esac
    assert_ok "no data installed" test ! -e "$out/data"
    assert_ok "no named.zones installed" test ! -e "$out/named.zones"
}

# Binds must come over TLS; a plain bind of the account is refused, and one
# after StartTLS succeeds.
t_secure_binds() {
    local plain tls
    plain=$(_t_ldap_tool ldapwhoami -x -H "$DS_URI" -D "$SLAPD_READERDN" -w "$SLAPD_READERPW" 2>&1)
    case $plain in
    *"Confidentiality required"*) _t_pass ;;
    *) fail "a plain simple bind was not refused: [$plain]" ;;
    esac
    tls=$(ds_tls_client ldapwhoami -ZZ -x -H "$DS_URI" \
        -D "$SLAPD_READERDN" -w "$SLAPD_READERPW" 2>&1)
    assert_eq "bind after StartTLS" "dn: $SLAPD_READERDN" "$tls"
}

t_export_loads() {
    local out="$SLAPD_DIR/dirsrv-out" bad
    export_to "$out" "$DS_URI"
    assert_eq "exit status" 0 "$RUN_STATUS"
    assert_eq "stderr" "" "$RUN_STDERR"
    assert_eq "zone files" "$((ZONES + SAMPLE_ZONES))" \
        "$(find "$out" -maxdepth 1 -name '*.db' | wc -l)"
    assert_eq "zones in data" "$((ZONES + SAMPLE_ZONES))" "$(grep -c '^Z' "$out/data")"
    bad=$(check_tinydns "$out") || fail "$bad"
    bad=$(check_zonefiles_parallel "$out")
    assert_eq "zone files that named-checkzone refuses" "" "$bad"
    bad=$(check_namedconf "$out") || fail "$bad"
}

t_same_as_openldap() {
    local diffs
    export_to "$SLAPD_DIR/openldap-out" "$SLAPD_URI"
    assert_eq "OpenLDAP export's exit status" 0 "$RUN_STATUS"
    assert_eq "OpenLDAP zone files" "$((ZONES + SAMPLE_ZONES))" \
        "$(find "$SLAPD_DIR/openldap-out" -maxdepth 1 -name '*.db' | wc -l)"
    diffs=$(same_outputs "$SLAPD_DIR/openldap-out" "$SLAPD_DIR/dirsrv-out") ||
        fail "the outputs differ: $diffs"
}

slapd_start || exit 1
dirsrv_start "$SLAPD_DIR/ds" "$ZONARIUM_SRC/schema/zonarium-389ds.ldif" || exit 1
write_data "$SLAPD_DIR/dns.ldif" || exit 1
# Both servers load the same file at once, each in the file's order.
slapd_load "$SLAPD_DIR/dns.ldif" &
openldap_load=$!
ds_load "$SLAPD_DIR/dns.ldif" || exit 1
wait "$openldap_load" || exit 1
write_account_aci "$SLAPD_DIR/aci.ldif"
write_account_limits "$SLAPD_DIR/limits.ldif"
write_secure_binds "$SLAPD_DIR/secure-binds.ldif"

run_test "389-ds form loads from the schema directory" t_schema_file
run_test "389-ds form added online with ldapmodify" t_schema_online
ds_modify "$SLAPD_DIR/aci.ldif" || exit 1
run_test "default limits: the export fails, nothing installed" t_default_limits
ds_modify "$SLAPD_DIR/limits.ldif" || exit 1
ds_modify "$SLAPD_DIR/secure-binds.ldif" || exit 1
run_test "secure binds required" t_secure_binds
run_test "export over StartTLS loads in every consumer" t_export_loads
run_test "same outputs as OpenLDAP, order aside" t_same_as_openldap
dirsrv_stop
test_summary
