#!/bin/bash
# Content synchronization on a server configured through cn=config, as
# Debian's slapd is: the README's syncprov LDIF, loaded as it says (as root
# over ldapi with SASL EXTERNAL), turns a server that refuses the sync
# search (code 12) into one whose changes a daemon follows without polling.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

# The README's block that follows its syncprov.ldif marker.
readme_syncprov_ldif() {
    awk '/^<!-- syncprov\.ldif:/ { marked = 1; next }
         marked && /^```ldif$/ { inside = 1; next }
         inside && /^```$/ { exit }
         inside { print }' "$ZONARIUM_SRC/README.md"
}

# The result code of a refreshOnly sync search of the base.
sync_search_code() {
    _t_ldap_tool ldapsearch -x -H "$CNC_URI" -b "$SLAPD_BASE" -E '!sync=ro' -LLL 1.1 >/dev/null 2>&1
    echo $?
}

t_readme_ldif_enables_push() {
    slapd_start_cn_config cn-config || { fail "the cn=config server did not start"; return; }
    assert_eq "without the overlay the sync search is refused" 12 "$(sync_search_code)"

    local ldif="$SLAPD_DIR/syncprov.ldif" out
    readme_syncprov_ldif >"$ldif"
    grep -q '^olcOverlay: syncprov$' "$ldif" || { fail "no syncprov LDIF in the README"; return; }
    if ! out=$(_t_ldap_tool ldapmodify -Y EXTERNAL -H "$CNC_LDAPI" -f "$ldif" 2>&1); then
        fail "ldapmodify of the README's LDIF: $out"
        return
    fi
    assert_eq "with the overlay the sync search works" 0 "$(sync_search_code)"

    # A daemon against it follows a change at once, with no fallback to
    # polling (its interval is a minute).
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/zones.ldif"
    if ! out=$(_t_ldap_tool ldapadd -x -H "$CNC_URI" -D "$SLAPD_ROOTDN" -w "$SLAPD_ROOTPW" \
        -f "$SLAPD_DIR/zones.ldif" 2>&1); then
        fail "loading the zones: $out"
        return
    fi
    new_outdir
    local cmd="$SLAPD_DIR/regenerated" pid
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    zonarium_bg push -H "$CNC_URI" -b "$SLAPD_BASE" -o data -o db -u 60 -e "echo >>$cmd"
    RUN_ENV=()
    pid=$BG_PID
    wait_until 10 test -s "$cmd" || { fail "no first regeneration"; bg_stop "$pid"; return; }
    printf 'dn: cn=www,DNSzonename=a.example,%s\nchangetype: modify\nreplace: DNSipaddr\nDNSipaddr: 192.0.2.99\n-\n\ndn: DNSzonename=a.example,%s\nchangetype: modify\nreplace: DNSserial\nDNSserial: 11\n' \
        "$SLAPD_BASE" "$SLAPD_BASE" >"$SLAPD_DIR/change.ldif"
    _t_ldap_tool ldapmodify -x -H "$CNC_URI" -D "$SLAPD_ROOTDN" -w "$SLAPD_ROOTPW" \
        -f "$SLAPD_DIR/change.ldif" >/dev/null 2>&1 || fail "the change was refused"
    assert_ok "the change is published well before the next poll" \
        wait_until 10 grep -q '^+www\.a\.example:192\.0\.2\.99:' "$OUTDIR/data"
    bg_stop "$pid"
    assert_eq "no fallback to polling" "" "$(grep 'no content synchronization' "$SLAPD_DIR/push.stderr")"
}

slapd_start || exit 1
run_test "the README's syncprov LDIF enables pushed changes on a cn=config server" t_readme_ldif_enables_push
test_summary
