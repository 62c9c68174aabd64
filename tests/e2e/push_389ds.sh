#!/bin/bash
# The daemon fed by content synchronization against real 389 Directory
# Servers with the Retro Changelog and Content Synchronization plugins
# enabled as the README says: a change (the address and the zone's serial
# in one ldapmodify) is published well under a second, with no warning and
# only the changed zone's file rewritten; after every regeneration of a
# random sequence of changes (adds, modifies, deletes, renames and moves of
# zone and record entries) the outputs are byte for byte a one-shot
# export's; changes made while the daemon was away (the server restarted)
# are all published; a 389-ds without the plugins is polled, with one
# warning; and a daemon given two replicating 389-ds follows a change made
# on the second after the first is killed.
# shellcheck source=../support/slapd.sh
. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
# shellcheck source=../support/dirsrv.sh
. "$ZONARIUM_SRC/tests/support/dirsrv.sh"
# shellcheck source=../support/push_steps.sh
. "$ZONARIUM_SRC/tests/support/push_steps.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi
for tool in /usr/sbin/ns-slapd /usr/sbin/dsconf /usr/bin/pwdhash /usr/bin/certutil /usr/bin/pk12util; do
    if [ ! -x "$tool" ]; then
        echo "$tool is missing (scripts/install-deps installs 389-ds-base and libnss3-tools)" >&2
        exit 1
    fi
done

ZONE_BASE="ou=dns,$SLAPD_BASE"
READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")
OUTS=(-o data -o db)

# The root identity of the instance at ROOT_URI (by default the first).
ldap_as_root() {
    local tool=$1
    shift
    ds_tls_client "$tool" -ZZ -x -H "${ROOT_URI:-$FIRST_URI}" -D "$DS_ROOTDN" -w "$DS_ROOTPW" "$@"
}

# The DNS subtree, readable by the reader as the README's ACI allows.
write_dns_subtree() {
    cat >"$1" <<EOF
dn: $ZONE_BASE
changetype: add
objectClass: organizationalUnit
ou: dns
aci: (targetattr = "*")(version 3.0; acl "zonarium reads the DNS data"; allow (read, search, compare) userdn = "ldap:///$SLAPD_READERDN";)

EOF
}

# dns_reset: the DNS subtree of the first instance emptied.
dns_reset() {
    ldap_as_root ldapdelete -r "$ZONE_BASE" >/dev/null 2>&1
    write_dns_subtree "$SLAPD_DIR/dns-subtree.ldif"
    change "$(cat "$SLAPD_DIR/dns-subtree.ldif")"
}

# publish_change CMD-FILE N: one change (the address and the zone's serial
# in one ldapmodify) made to a daemon that has run its command N times;
# waits for the next run and sets PUBLISH_MS to how many ms after the change
# it began.
publish_change() {
    local cmd=$1 n=$2 t0 t1
    t0=$(date +%s%N)
    change "dn: DNSzonename=a.example,$ZONE_BASE
changetype: modify
replace: DNSserial
DNSserial: $((10 + n))

dn: cn=www,DNSzonename=a.example,$ZONE_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.$((80 + n))" || return 1
    wait_until 10 count_at_least "$cmd" $((n + 1)) || return 1
    t1=$(sed -n "$((n + 1))p" "$cmd")
    PUBLISH_MS=$(((t1 - t0) / 1000000))
}

t_change_published_at_once() {
    local cmd=$SLAPD_DIR/latency.cmd pid i n best=100000 inode_b
    dns_reset
    two_zones_ldif "$ZONE_BASE" >"$SLAPD_DIR/two.ldif"
    DS_URI=$FIRST_URI ds_load "$SLAPD_DIR/two.ldif"
    new_outdir
    zonarium_bg latency -H "$FIRST_URI" -b "$ZONE_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 \
        -e "date +%s%N >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    same_as_one_shot "$OUTDIR" "first regeneration" "$FIRST_URI"
    inode_b=$(stat -c %i:%Y "$OUTDIR/b.example.db")
    sleep 1.1 # a rewritten file would show a later modification second
    # Three changes, each once the last has settled: a loaded machine can
    # stall one install's directory sync for a second or more, not each.
    for i in 1 2 3; do
        n=$(regenerations "$cmd")
        publish_change "$cmd" "$n" || { fail "change $i not published"; break; }
        echo "change $i: the command started $PUBLISH_MS ms after it"
        [ "$PUBLISH_MS" -lt "$best" ] && best=$PUBLISH_MS
        # On a loaded machine the address may follow its serial into the
        # burst's next regeneration.
        assert_ok "change $i: its address in data" \
            wait_until 10 grep -q "^+www.a.example:192.0.2.$((80 + n)):" "$OUTDIR/data"
        wait_until 20 settled "$cmd"
        same_as_one_shot "$OUTDIR" "after change $i" "$FIRST_URI"
    done
    [ "$best" -lt 1000 ] || fail "the quickest of three changes started the command $best ms after it"
    assert_eq "b.example.db untouched" "$inode_b" "$(stat -c %i:%Y "$OUTDIR/b.example.db")"
    bg_stop "$pid"
    assert_text_eq "no warnings, the stop" "$BG_STDERR_FILE" "zonarium stopped by SIGTERM"$'\n'
}

t_random_changes_same_as_one_shot() {
    local cmd=$SLAPD_DIR/random.cmd pid i seed=${PUSH_SEED:-$RANDOM}
    RANDOM=$seed
    echo "random sequence seed $seed (PUSH_SEED=$seed repeats it)"
    dns_reset
    {
        two_zones_ldif "$ZONE_BASE"
        zone_ldif ballast.example 1
        for ((i = 0; i < 20; i++)); do rrset_ldif "DNSzonename=ballast.example,$ZONE_BASE" "b$i" 192.0.2.1; done
    } | sed '/^changetype/d' >"$SLAPD_DIR/random.ldif"
    DS_URI=$FIRST_URI ds_load "$SLAPD_DIR/random.ldif"
    new_outdir
    zonarium_bg random -H "$FIRST_URI" -b "$ZONE_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 --any-change \
        -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    ONE_SHOT_URI=$FIRST_URI random_steps "$cmd" "${PUSH_STEPS:-15}"
    bg_running "$pid" || fail "the daemon ended: $(cat "$BG_STDERR_FILE")"
    bg_stop "$pid"
    # A zone name given twice is warned of at each regeneration, as by a
    # one-shot export, and a zone deleted while the daemon read it (its
    # record sets go first) leaves one regeneration to the next change;
    # nothing else.
    grep -v -e '^Warning - zone name .* given more than once, left out$' \
        -e '^Warning - reading the changed zones failed (No such object), nothing installed$' \
        "$BG_STDERR_FILE" >"$SLAPD_DIR/random.warnings"
    assert_text_eq "no other warnings, the stop" "$SLAPD_DIR/random.warnings" "zonarium stopped by SIGTERM"$'\n'
}

# The first instance restarted while the daemon is held stopped, and
# changed before the daemon goes on: whether it resumes from its cookie or
# reads everything again, it publishes every change it missed.
t_changes_missed_while_away() {
    local cmd=$SLAPD_DIR/away.cmd pid
    dns_reset
    two_zones_ldif "$ZONE_BASE" >"$SLAPD_DIR/two.ldif"
    DS_URI=$FIRST_URI ds_load "$SLAPD_DIR/two.ldif"
    new_outdir
    zonarium_bg away -H "$FIRST_URI" -b "$ZONE_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    kill -STOP "$pid"
    local second=("$DS_DIR" "$DS_PORT" "$DS_PID") up=0
    DS_DIR=$FIRST_DIR DS_PORT=$FIRST_PORT DS_PID=$FIRST_PID
    dirsrv_restart && up=1
    FIRST_PID=$DS_PID
    DS_DIR=${second[0]} DS_PORT=${second[1]} DS_PID=${second[2]}
    [ "$up" = 1 ] || { fail "the first instance did not come back"; kill -CONT "$pid"; bg_stop "$pid"; return; }
    change "dn: DNSzonename=a.example,$ZONE_BASE
changetype: modify
replace: DNSserial
DNSserial: 31

dn: cn=www,DNSzonename=a.example,$ZONE_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.31

dn: cn=ns,DNSzonename=b.example,$ZONE_BASE
changetype: delete

$(zone_ldif c.example 1)"
    kill -CONT "$pid"
    assert_ok "the missed address in data" wait_until 15 grep -q '^+www.a.example:192.0.2.31:' "$OUTDIR/data"
    # The catch-up is a burst: an address changed right after it, with no
    # new serial, is its rest (as when the serial was read by the refresh
    # and the address committed after the regeneration read the zone).
    change "dn: cn=www,DNSzonename=a.example,$ZONE_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.32"
    assert_ok "an address changed right after the catch-up in data" \
        wait_until 10 grep -q '^+www.a.example:192.0.2.32:' "$OUTDIR/data"
    wait_until 10 settled "$cmd"
    same_as_one_shot "$OUTDIR" "after the restart" "$FIRST_URI"
    ! grep -q 'could not resume' "$BG_STDERR_FILE" || fail "the session did not resume from its cookie"
    bg_running "$pid" || fail "the daemon ended: $(cat "$BG_STDERR_FILE")"
    bg_stop "$pid"
}

# The second instance, before its plugins are enabled.
t_polled_without_plugins() {
    local cmd=$SLAPD_DIR/fallback.cmd pid
    write_dns_subtree "$SLAPD_DIR/second-subtree.ldif"
    ROOT_URI=$SECOND_URI change "$(cat "$SLAPD_DIR/second-subtree.ldif")"
    two_zones_ldif "$ZONE_BASE" >"$SLAPD_DIR/two.ldif"
    DS_URI=$SECOND_URI ds_load "$SLAPD_DIR/two.ldif"
    new_outdir
    zonarium_bg fallback -H "$SECOND_URI" -b "$ZONE_BASE" "${READER[@]}" "${OUTS[@]}" -u 1 -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    ROOT_URI=$SECOND_URI change "dn: DNSzonename=a.example,$ZONE_BASE
changetype: modify
replace: DNSserial
DNSserial: 13"
    assert_ok "polled: the serial change published" wait_until 10 count_at_least "$cmd" 2
    same_as_one_shot "$OUTDIR" "polled" "$SECOND_URI"
    sleep 2
    bg_stop "$pid"
    assert_text_eq "the fallback said once" "$BG_STDERR_FILE" \
        "Warning - no content synchronization from $SECOND_URI: Critical extension is unavailable, polling every 1 s
zonarium stopped by SIGTERM
"
}

# The DNS subtree of the instance at URI: its entries' DNs, nsUniqueId and
# values, sorted.
dns_snapshot() {
    ROOT_URI=$1 ldap_as_root ldapsearch -b "$ZONE_BASE" -LLL -o ldif-wrap=no '(objectClass=*)' \
        nsUniqueId DNSserial DNSipaddr | sort
}

# replicated: both suppliers hold the same DNS subtree, entry for entry.
replicated() {
    [ "$(dns_snapshot "$FIRST_URI")" = "$(dns_snapshot "$SECOND_URI")" ]
}

t_failover_between_suppliers() {
    local cmd=$SLAPD_DIR/failover.cmd pid
    dns_reset
    two_zones_ldif "$ZONE_BASE" >"$SLAPD_DIR/two.ldif"
    DS_URI=$FIRST_URI ds_load "$SLAPD_DIR/two.ldif"
    wait_until 20 replicated || fail "the zones did not reach the second supplier"
    printf 'URI %s %s\n' "$FIRST_URI" "$SECOND_URI" >"$SLAPD_DIR/ldap.conf"
    new_outdir
    zonarium_bg failover -b "$ZONE_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    kill -9 "$FIRST_PID"
    wait "$FIRST_PID" 2>/dev/null
    ROOT_URI=$SECOND_URI change "dn: DNSzonename=b.example,$ZONE_BASE
changetype: modify
replace: DNSserial
DNSserial: 21

dn: cn=www,DNSzonename=b.example,$ZONE_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.83"
    assert_ok "the second supplier's address in data" \
        wait_until 15 grep -q '^+www.b.example:192.0.2.83:' "$OUTDIR/data"
    wait_until 10 settled "$cmd"
    same_as_one_shot "$OUTDIR" "after the failover" "$SECOND_URI"
    assert_ok "the drop was told" grep -q "^Warning - content synchronization with $FIRST_URI ended" "$BG_STDERR_FILE"
    # The second supplier does not take the first's cookie.
    assert_ok "the full refresh was told" \
        grep -q "^Warning - content synchronization with $SECOND_URI could not resume, every entry read again" \
        "$BG_STDERR_FILE"
    bg_running "$pid" || fail "the daemon ended: $(cat "$BG_STDERR_FILE")"
    bg_stop "$pid"
    : >"$SLAPD_DIR/ldap.conf"
}

slapd_start || exit 1
dirsrv_start "$SLAPD_DIR/ds1" "$ZONARIUM_SRC/schema/zonarium-389ds.ldif" || exit 1
dirsrv_enable_sync "$ZONE_BASE" || exit 1
FIRST_URI=$DS_URI FIRST_PORT=$DS_PORT FIRST_PID=$DS_PID FIRST_DIR=$DS_DIR
dirsrv_start "$SLAPD_DIR/ds2" "$ZONARIUM_SRC/schema/zonarium-389ds.ldif" || exit 1
SECOND_URI=$DS_URI SECOND_PORT=$DS_PORT
write_dns_subtree "$SLAPD_DIR/dns-subtree.ldif"
change "$(cat "$SLAPD_DIR/dns-subtree.ldif")" || exit 1

run_test "change published well under a second" t_change_published_at_once
run_test "random changes, each the same as a one-shot export" t_random_changes_same_as_one_shot
run_test "changes missed while the daemon was away" t_changes_missed_while_away
run_test "without the plugins: polled, one warning" t_polled_without_plugins
dirsrv_enable_sync "$ZONE_BASE" || exit 1
dirsrv_replicate "$FIRST_URI" "$FIRST_PORT" "$SECOND_URI" "$SECOND_PORT" || exit 1
run_test "failover between two replicating suppliers" t_failover_between_suppliers
test_summary
