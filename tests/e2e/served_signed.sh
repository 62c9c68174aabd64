#!/bin/bash
# Served test of signed zones: the outputs of an export with
# --bind-dnssec-policy default served by a real named on loopback, which
# signs them itself (inline signing: a signed copy beside each zone file,
# keys in a key directory of its own).
#
#   a.test      no DNSdnssecpolicy: the option's policy (default, one CSK)
#   b.test      its own policy zonarium-fast (KSK and ZSK, Ed25519), which
#               the test's named.conf defines
#   plain.test  none: unsigned
#   blank.test, quote.test
#               a policy value with a blank, one with a quote that would end
#               the string in named.conf: unsigned, with a warning each
#
# dig +dnssec shows signatures for the signed zones only; delv, given a
# signed zone's own key (as named publishes it) as its only trust anchor,
# validates an answer, and refuses it with another key. An address changed
# with a new serial is published (only that zone file rewritten), the
# command (examples/reload-servers, told what changed) runs rndc reload for
# that zone alone, and named answers the new address with a valid
# signature; one changed without a new serial is refused by named for the
# signed zone (it goes on serving the old data, signed) and taken for the
# unsigned one. A parent zone's DS set, taken from named's key with
# dnssec-dsfromkey, completes the chain of trust to the child. A daemon fed
# by content synchronization, with the same command, has a pushed change
# answered signed and writes the stanzas that a one-shot export writes;
# one with --any-change and a policy warns once. Signed zones in views
# (--bind-views) share their key, so one DS validates every view's answers.
# named gets its own rndc key and control channel on 127.0.0.1.
#
# tinydns is not started, but dns_servers_usable wants root all the same;
# elsewhere this says SKIP and exits 0.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
. "${ZONARIUM_SRC}/tests/support/dns_servers.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

# zone_ldif ZONE SERIAL ADDRESS [POLICY]: a zone entry with a name server
# and www at ADDRESS; POLICY, when given, as its DNSdnssecpolicy.
zone_ldif() {
    cat <<EOF
dn: cn=$1,$SLAPD_BASE
objectClass: DNSzone
cn: $1
DNSzonename: $1
DNSzonemaster: ns.$1.
DNSadminmailbox: hostmaster.$1.
DNSserial: $2
EOF
    [ -n "${4:-}" ] && printf 'DNSdnssecpolicy: %s\n' "$4"
    cat <<EOF

dn: cn=ns,cn=$1,$SLAPD_BASE
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.1

dn: cn=www,cn=$1,$SLAPD_BASE
objectClass: DNSrrset
cn: www
DNSdomainname: www
DNStype: A
DNSipaddr: $3

EOF
}

QUOTE_POLICY='x";};zone "evil'
SIGNED_ZONES="a.test b.test"
UNSIGNED_ZONES="plain.test blank.test quote.test"

write_fixture() {
    zone_ldif a.test 1 192.0.2.10
    zone_ldif b.test 1 192.0.2.20 zonarium-fast
    zone_ldif plain.test 1 192.0.2.30 none
    zone_ldif blank.test 1 192.0.2.40 'my policy'
    zone_ldif quote.test 1 192.0.2.50 "$QUOTE_POLICY"
}

# ask NAME TYPE: named's answer section, with DNSSEC records asked for,
# from the source address SOURCE when it is set.
ask() {
    dig @127.0.0.1 -p "$NAMED_PORT" ${SOURCE:+-b "$SOURCE"} +norec +tries=1 +time=2 +nocookie +dnssec +noall \
        +answer "$1" "$2" 2>/dev/null
}

# signatures_of NAME TYPE: how many RRSIG records cover the answer.
signatures_of() {
    ask "$1" "$2" | awk -v t="$2" '$4 == "RRSIG" && $5 == t { n++ } END { print n + 0 }'
}

has_signature() { [ "$(signatures_of "$1" "$2")" -gt 0 ]; }

# answers_with NAME ADDRESS: named answers NAME A with ADDRESS alone.
answers_with() {
    [ "$(ask "$1" A | awk '$4 == "A" { print $5 }')" = "$2" ]
}

# anchor_file ZONE FILE: a trust-anchors statement for delv holding the
# zone's key-signing DNSKEY (flags 257) as named publishes it.
anchor_file() {
    ask "$1" DNSKEY | awk '
        $4 == "DNSKEY" && $5 == 257 {
            key = ""
            for (i = 8; i <= NF; i++) key = key $i
            printf "trust-anchors {\n\t%s static-key %s %s %s \"%s\";\n};\n", $1, $5, $6, $7, key
            n++
        }
        END { exit n == 0 }' >"$2"
}

# validated ZONE NAME ANCHORS: delv validates NAME A with ANCHORS as its only
# trust anchor, ZONE as its root; prints delv's output.
validated() {
    local out
    out=$(delv -4 @127.0.0.1 -p "$NAMED_PORT" ${SOURCE:+-b "$SOURCE"} -a "$3" +root="$1" "$2" A 2>&1)
    printf '%s\n' "$out"
    grep -q '^; fully validated$' <<<"$out"
}

# The -e command of the exports that reload named: examples/reload-servers,
# its rndc going to the test's named through a wrapper that notes each call
# (its arguments, one line each) in RNDC_CALLS.
RELOAD_COMMAND="'$ZONARIUM_SRC/examples/reload-servers'"
RNDC_CALLS=""

# reload_env: empties RNDC_CALLS and sets RUN_ENV for the command.
reload_env() {
    local wrapper="$SLAPD_DIR/rndc-noted"
    RNDC_CALLS="$SLAPD_DIR/rndc.calls"
    : >"$RNDC_CALLS"
    printf '#!/bin/sh\necho "$*" >>"%s"\nexec rndc -c "%s" "$@"\n' "$RNDC_CALLS" "$NAMED_DIR/rndc.conf" >"$wrapper"
    chmod +x "$wrapper"
    RUN_ENV=("RNDC=$wrapper" "TINYDNS_DATA=none")
}

# export_reloading: an export with a policy whose command reloads named.
export_reloading() {
    reload_env
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-dnssec-policy default -e "$RELOAD_COMMAND"
    RUN_ENV=()
}

# change_www ZONE ADDRESS [SERIAL]: gives www.ZONE the address ADDRESS and,
# when SERIAL is given, the zone that serial, in one ldapmodify: the record
# first, the serial last.
change_www() {
    {
        printf 'dn: cn=www,cn=%s,%s\nchangetype: modify\nreplace: DNSipaddr\nDNSipaddr: %s\n' "$1" "$SLAPD_BASE" "$2"
        [ -n "${3:-}" ] &&
            printf '\ndn: cn=%s,%s\nchangetype: modify\nreplace: DNSserial\nDNSserial: %s\n' "$1" "$SLAPD_BASE" "$3"
    } >"$SLAPD_DIR/change.ldif"
    slapd_modify "$SLAPD_DIR/change.ldif"
}

# The zone files' inode and modification time, one line each.
zone_file_stamps() {
    local f
    for f in "$1"/*.db; do
        printf '%s %s\n' "$(basename "$f")" "$(stat -c '%i %.9Y' "$f")"
    done
}

SIGNED_OUT=""
KEY_DIR=""

test_signed_and_unsigned() {
    local zone err plain
    write_fixture >"$SLAPD_DIR/signed.ldif"
    slapd_load "$SLAPD_DIR/signed.ldif" || return
    new_outdir || return
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db
    assert_eq "unsigned export: exit status" 0 "$RUN_STATUS"
    assert_eq "unsigned export: standard error" "" "$RUN_STDERR"
    plain=$OUTDIR

    new_outdir || return
    SIGNED_OUT=$OUTDIR
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-dnssec-policy default
    assert_eq "exit status" 0 "$RUN_STATUS" || return
    err="Warning - DNSdnssecpolicy \"my policy\" not a policy name (letters, digits, - and _) in cn=blank.test,$SLAPD_BASE, zone blank.test left unsigned
Warning - DNSdnssecpolicy \"$QUOTE_POLICY\" not a policy name (letters, digits, - and _) in cn=quote.test,$SLAPD_BASE, zone quote.test left unsigned"
    assert_eq "the two refused policies are named" "$err" "$RUN_STDERR"

    # Without the option the zone list is today's; with it, only the signing
    # lines are added, and the zone files are the same.
    assert_eq "named.zones without the option has no signing lines" "" \
        "$(grep -E 'dnssec-policy|inline-signing' "$plain/named.zones")"
    assert_eq "named.zones is the unsigned one with signing lines" "$(cat "$plain/named.zones")" \
        "$(grep -vE '^	(dnssec-policy|inline-signing) ' "$SIGNED_OUT/named.zones")"
    for zone in $SIGNED_ZONES $UNSIGNED_ZONES; do
        cmp -s "$plain/$zone.db" "$SIGNED_OUT/$zone.db" || fail "$zone.db differs with the option"
    done
    assert_eq "policies in named.zones" \
        'a.test "default";|b.test "zonarium-fast";|plain.test "none";|blank.test "none";|quote.test "none";|' \
        "$(awk '/^zone/ { z = $2; gsub(/"/, "", z) } /dnssec-policy/ { printf "%s %s|", z, $2 }' "$SIGNED_OUT/named.zones")"
    assert_eq "inline signing for the signed zones only" 2 "$(grep -c '^	inline-signing yes;$' "$SIGNED_OUT/named.zones")"

    KEY_DIR="$SLAPD_DIR/keys"
    mkdir -p "$KEY_DIR"
    NAMED_CONTROLS=1
    NAMED_OPTIONS="	key-directory \"$KEY_DIR\";"
    NAMED_CONF_EXTRA='dnssec-policy "zonarium-fast" {
	keys {
		ksk lifetime unlimited algorithm ed25519;
		zsk lifetime unlimited algorithm ed25519;
	};
};'
    named_start "$SIGNED_OUT" || { fail "named did not start"; return; }
    local out
    out=$(named-checkconf -z "$NAMED_DIR/named.conf" 2>&1) || fail "named-checkconf refused the configuration: $out"

    for zone in $SIGNED_ZONES; do
        wait_until 30 has_signature "$zone" SOA || fail "named did not sign $zone: $(grep -F "$zone" "$NAMED_LOG" | tail -n 5)"
        has_signature "www.$zone" A || fail "no RRSIG for www.$zone A: $(ask "www.$zone" A)"
        has_signature "$zone" NS || fail "no RRSIG for $zone NS"
        ls "$KEY_DIR"/K"$zone".+*.key >/dev/null 2>&1 || fail "no key of $zone in the key directory"
        [ -f "$SIGNED_OUT/$zone.db.signed" ] || fail "no signed copy of $zone beside its zone file"
    done
    for zone in $UNSIGNED_ZONES; do
        grep -q "zone $zone/IN: loaded serial 1" "$NAMED_LOG" || fail "named did not load $zone"
        answers_with "www.$zone" "$(awk -v z="$zone" '$1 == "www." z "." && $3 == "A" { print $4 }' "$SIGNED_OUT/$zone.db")" ||
            fail "www.$zone is not answered: $(ask "www.$zone" A)"
        [ "$(signatures_of "www.$zone" A)" = 0 ] && [ "$(signatures_of "$zone" SOA)" = 0 ] ||
            fail "$zone is signed: $(ask "www.$zone" A)"
        [ -z "$(ask "$zone" DNSKEY | awk '$4 == "DNSKEY"')" ] || fail "$zone publishes a DNSKEY"
    done
    # zonarium-fast signs with a KSK and a ZSK of its own algorithm.
    assert_eq "b.test keys (flags and algorithm)" "256 15|257 15|" \
        "$(ask b.test DNSKEY | awk '$4 == "DNSKEY" { print $5, $7 }' | sort | tr '\n' '|')"
}

test_validated() {
    [ -n "$NAMED_PID" ] || { fail "named is not running"; return; }
    local zone out
    for zone in $SIGNED_ZONES; do
        anchor_file "$zone" "$SLAPD_DIR/$zone.anchor" || { fail "$zone publishes no key-signing DNSKEY"; continue; }
        out=$(validated "$zone" "www.$zone" "$SLAPD_DIR/$zone.anchor") || fail "delv did not validate www.$zone: $out"
    done
    # The check can fail: a.test's answer under b.test's key is no answer.
    sed 's/^\tb\.test\. /\ta.test. /' "$SLAPD_DIR/b.test.anchor" >"$SLAPD_DIR/wrong.anchor"
    out=$(validated a.test www.a.test "$SLAPD_DIR/wrong.anchor") && fail "delv validated with another zone's key: $out"
}

test_change_is_signed() {
    [ -n "$NAMED_PID" ] || { fail "named is not running"; return; }
    local before after out
    cd "$SIGNED_OUT" || return
    before=$(zone_file_stamps "$SIGNED_OUT")
    change_www a.test 192.0.2.11 2 || return
    export_reloading
    assert_eq "exit status" 0 "$RUN_STATUS"
    after=$(zone_file_stamps "$SIGNED_OUT")
    assert_eq "only a.test.db was rewritten" "a.test.db" \
        "$(diff <(echo "$before") <(echo "$after") | awk '/^>/ { print $2 }')"
    assert_eq "the command reloaded the changed zone alone" "reload a.test" "$(cat "$RNDC_CALLS")"
    assert_eq "rndc's answer" "zone reload queued" "$RUN_STDOUT"
    wait_until 20 answers_with www.a.test 192.0.2.11 || fail "named still answers $(ask www.a.test A)"
    has_signature www.a.test A || fail "the new address is not signed: $(ask www.a.test A)"
    out=$(validated a.test www.a.test "$SLAPD_DIR/a.test.anchor") || fail "delv did not validate the new address: $out"
    grep -q '192\.0\.2\.11' <<<"$out" || fail "delv validated another address: $out"
}

# named refuses to load a signed zone's file again at the same serial; an
# unsigned zone's it takes.
test_unchanged_serial() {
    [ -n "$NAMED_PID" ] || { fail "named is not running"; return; }
    local out
    cd "$SIGNED_OUT" || return
    change_www a.test 192.0.2.12 && change_www plain.test 192.0.2.31 || return
    export_reloading
    assert_eq "exit status" 0 "$RUN_STATUS"
    grep -q '192\.0\.2\.12' a.test.db || fail "a.test.db does not hold the new address"
    assert_eq "the command reloaded both zones" "reload a.test|reload plain.test|" \
        "$(sort "$RNDC_CALLS" | tr '\n' '|')"
    wait_until 20 answers_with www.plain.test 192.0.2.31 || fail "the unsigned zone was not reloaded: $(ask www.plain.test A)"
    wait_until 20 grep -q 'zone a.test/IN (unsigned): ixfr-from-differences: new serial (2) out of range' "$NAMED_LOG" ||
        fail "named did not refuse the unchanged serial: $(grep -F a.test "$NAMED_LOG" | tail -n 3)"
    answers_with www.a.test 192.0.2.11 || fail "named does not serve the old address: $(ask www.a.test A)"
    out=$(validated a.test www.a.test "$SLAPD_DIR/a.test.anchor") || fail "the old address is no longer valid: $out"
}

# The parent zone test delegates a.test. The DS set that dnssec-dsfromkey
# makes of named's key of a.test, put into the parent's directory entries,
# lets delv, given only the parent's key, validate an answer of the child;
# before it, delv finds the child unsigned.
test_chain_from_parent() {
    [ -n "$NAMED_PID" ] || { fail "named is not running"; return; }
    local out ds tag
    cd "$SIGNED_OUT" || return
    cat >"$SLAPD_DIR/parent.ldif" <<EOF
dn: cn=test,$SLAPD_BASE
objectClass: DNSzone
cn: test
DNSzonename: test
DNSzonemaster: ns.test.
DNSadminmailbox: hostmaster.test.
DNSserial: 1

dn: cn=ns,cn=test,$SLAPD_BASE
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.1

dn: cn=a,cn=test,$SLAPD_BASE
objectClass: DNSrrset
cn: a
DNSdomainname: a
DNStype: NS
DNScname: ns.a.test.
DNSipaddr: 192.0.2.1
EOF
    slapd_load "$SLAPD_DIR/parent.ldif" || return
    export_reloading
    assert_eq "exit status" 0 "$RUN_STATUS"
    assert_eq "a new zone: the command reconfigures named" "reconfig" "$(cat "$RNDC_CALLS")"
    wait_until 30 has_signature test SOA || { fail "named did not sign test: $(grep -F 'zone test/' "$NAMED_LOG" | tail -n 5)"; return; }
    anchor_file test "$SLAPD_DIR/test.anchor" || { fail "test publishes no key-signing DNSKEY"; return; }
    out=$(validated test www.a.test "$SLAPD_DIR/test.anchor") && fail "validated without a DS: $out"
    grep -q '^; unsigned answer$' <<<"$out" || fail "without a DS the child is not unsigned to delv: $out"

    # As the README shows it: the DS of named's key-signing key of a.test.
    ds=$(dnssec-dsfromkey -2 "$KEY_DIR"/Ka.test.+*.key) || { fail "dnssec-dsfromkey: $ds"; return; }
    tag=$(awk '{ print $4 }' <<<"$ds")
    cat >"$SLAPD_DIR/ds.ldif" <<EOF
dn: cn=a-ds,cn=test,$SLAPD_BASE
changetype: add
objectClass: DNSrrset
cn: a-ds
DNSdomainname: a
DNStype: DS
DNSrdata: $(awk '{ print $4, $5, $6, $7 }' <<<"$ds")

dn: cn=test,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: 2
EOF
    slapd_modify "$SLAPD_DIR/ds.ldif" || return
    export_reloading
    assert_eq "exit status with the DS" 0 "$RUN_STATUS"
    assert_eq "the DS added: the command reloads the parent" "reload test" "$(cat "$RNDC_CALLS")"
    assert_eq "standard error with the DS" "" "$(grep -v 'not a policy name' <<<"$RUN_STDERR")"
    wait_until 20 has_signature a.test DS || fail "the parent does not answer the DS signed: $(ask a.test DS)"
    out=$(validated test www.a.test "$SLAPD_DIR/test.anchor") || fail "delv did not validate the child through its DS: $out"
    # named is told that the parent publishes the DS, for the key's rollovers.
    out=$(named_rndc dnssec -checkds -key "$tag" published a.test 2>&1)
    grep -q "^KSK $tag: Marked DS as published" <<<"$out" || fail "rndc dnssec -checkds: $out"
}

# A daemon fed by content synchronization, in the directory that named
# serves, with examples/reload-servers as its command: a change of a signed
# zone (its records first, its serial last) is answered signed once the
# command has reloaded that zone, and its zone list is a one-shot export's,
# also after a zone entry's policy changed.
test_push_daemon() {
    [ -n "$NAMED_PID" ] || { fail "named is not running"; return; }
    local out cmd=$SLAPD_DIR/push.cmd
    cd "$SIGNED_OUT" || return
    reload_env
    # The first regeneration changes nothing that named has, so the command
    # calls no rndc then: it notes its own runs too.
    zonarium_bg push -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db -u 60 --bind-dnssec-policy default \
        -e "echo >>'$cmd' && $RELOAD_COMMAND"
    RUN_ENV=()
    wait_until 20 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$BG_PID"; return; }
    grep -q 'no content synchronization' "$BG_STDERR_FILE" && fail "the daemon polls: $(cat "$BG_STDERR_FILE")"
    new_outdir || return
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-dnssec-policy default
    assert_file_eq "named.zones of the push daemon" "$OUTDIR/named.zones" "$SIGNED_OUT/named.zones"

    : >"$RNDC_CALLS"
    change_www a.test 192.0.2.13 3 || { bg_stop "$BG_PID"; return; }
    wait_until 20 answers_with www.a.test 192.0.2.13 || fail "named still answers $(ask www.a.test A)"
    out=$(validated a.test www.a.test "$SLAPD_DIR/a.test.anchor") || fail "delv did not validate the pushed address: $out"
    grep -q '192\.0\.2\.13' <<<"$out" || fail "delv validated another address: $out"
    assert_eq "the command reloaded the changed zone alone" "reload a.test" "$(cat "$RNDC_CALLS")"

    cat >"$SLAPD_DIR/policy.ldif" <<EOF
dn: cn=plain.test,$SLAPD_BASE
changetype: modify
replace: DNSdnssecpolicy
DNSdnssecpolicy: insecure
-
replace: DNSserial
DNSserial: 2
EOF
    slapd_modify "$SLAPD_DIR/policy.ldif" || { bg_stop "$BG_PID"; return; }
    wait_until 20 grep -q 'dnssec-policy "insecure"' "$SIGNED_OUT/named.zones" || fail "the new policy was not published"
    wait_until 20 grep -q '^reconfig$' "$RNDC_CALLS" || fail "named was not reconfigured: $(cat "$RNDC_CALLS")"
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-dnssec-policy default
    assert_file_eq "named.zones after the policy changed" "$OUTDIR/named.zones" "$SIGNED_OUT/named.zones"
    bg_stop "$BG_PID"
}

# Signed zones in views (--bind-views): named signs each view's copy of a
# zone with the one key of the key directory, so the parent's DS validates
# the answers of every view. A client of location in (127.10) gets its own
# address besides the others, a client of no location not.
test_signed_views() {
    local src out keys
    named_stop
    cat >"$SLAPD_DIR/views.ldif" <<EOF
dn: cn=in,$SLAPD_BASE
objectClass: DNSloccodes
cn: in
DNSlocation: in
DNSipaddr: 127.10

dn: cn=www-in,cn=a.test,$SLAPD_BASE
objectClass: DNSrrset
cn: www-in
DNSdomainname: www
DNStype: A
DNSipaddr: 10.0.0.1
DNSlocation: in
EOF
    slapd_load "$SLAPD_DIR/views.ldif" || return
    new_outdir || return
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-views --bind-dnssec-policy default
    assert_eq "exit status" 0 "$RUN_STATUS" || return
    named_start "$OUTDIR" || { fail "named did not start on the views"; return; }
    for src in 127.10.0.5 127.0.0.1; do
        SOURCE=$src
        wait_until 30 has_signature www.a.test A || fail "from $src: www.a.test is not signed: $(ask www.a.test A)"
        keys+="$(ask a.test DNSKEY | awk '$4 == "DNSKEY" { print $5, $6, $7 }' | sort | tr '\n' ' ')|"
        out=$(validated test www.a.test "$SLAPD_DIR/test.anchor") || fail "from $src: delv did not validate: $out"
    done
    SOURCE=127.10.0.5
    ask www.a.test A | grep -q $'\tA\t10\.0\.0\.1$' || fail "the client of location in does not get its address: $(ask www.a.test A)"
    SOURCE=127.0.0.1
    ask www.a.test A | grep -q '10\.0\.0\.1' && fail "a client of no location gets the address of in: $(ask www.a.test A)"
    SOURCE=""
    assert_eq "one key in both views" "$(cut -d'|' -f1 <<<"$keys")" "$(cut -d'|' -f2 <<<"$keys")"
}

test_any_change_warns() {
    local n
    new_outdir || return
    zonarium_bg anychange -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db -u 3600 --any-change --bind-dnssec-policy default
    wait_until 20 test -f named.zones || fail "the daemon wrote no named.zones"
    bg_stop "$BG_PID"
    n=$(grep -c '^Warning - --any-change publishes changes without a new DNSserial' "$BG_STDERR_FILE")
    assert_eq "the warning comes once" 1 "$n"
}

if ! why=$(dns_servers_usable); then
    echo "SKIP: $why"
    exit 0
fi
for p in delv rndc rndc-confgen named-checkconf; do
    if ! command -v "$p" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$p" ]; then
        echo "SKIP: $p is not installed (scripts/install-deps installs it)"
        exit 0
    fi
done
SLAPD_SYNCPROV=1 slapd_start || exit 1
run_test "signed zones carry signatures, unsigned ones none" test_signed_and_unsigned
run_test "delv validates with the zone's own key" test_validated
run_test "a change with a new serial is answered signed after rndc reload" test_change_is_signed
run_test "an unchanged serial reaches the unsigned zone only" test_unchanged_serial
run_test "the DS set at the parent completes the chain" test_chain_from_parent
run_test "a push daemon's change is answered signed after its command" test_push_daemon
run_test "zones signed in views validate from every view" test_signed_views
run_test "a daemon with --any-change and a policy warns once" test_any_change_warns
test_summary
