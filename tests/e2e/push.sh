#!/bin/bash
# The daemon fed by content synchronization, against slapd with syncprov:
# a change is published well under the poll interval, only the zone files
# of the zones it touched are rewritten, a change without a new serial waits
# unless --any-change, a bulk load gives a few regenerations, a server
# without syncprov is polled, the daemon fails over to a replica when its
# server dies, and after every regeneration of a random sequence of changes
# (adds, modifies, deletes and renames of zone and record entries, zone
# names given twice, location codes) the outputs are byte for byte what a
# one-shot export of the same directory writes, also after another program
# edited the installed files; the command is told what each install
# changed, also what a refused regeneration had rendered.
# shellcheck source=../support/slapd.sh
. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
# shellcheck source=../support/push_steps.sh
. "$ZONARIUM_SRC/tests/support/push_steps.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

SLAPD_SYNCPROV=1 slapd_start || exit 1
READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")
OUTS=(-o data -o db)

t_push_latency_and_untouched_zones() {
    local cmd=$SLAPD_DIR/latency.cmd pid before t0 t1 inode_b inode_list
    slapd_reset
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    slapd_load "$SLAPD_DIR/two.ldif"
    new_outdir
    zonarium_bg latency -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 \
        -e "date +%s%N >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    same_as_one_shot "$OUTDIR" "first regeneration"
    inode_b=$(stat -c %i:%Y "$OUTDIR/b.example.db")
    inode_list=$(stat -c %i:%Y "$OUTDIR/named.zones")
    sleep 1.1 # a rewritten file would show a later modification second
    t0=$(date +%s%N)
    change "$(serial_and_address_ldif a.example 11 192.0.2.81)"
    # Well under the 60 s poll interval: at most 10 s, on a loaded machine.
    assert_ok "the change published" wait_until 10 count_at_least "$cmd" 2
    t1=$(sed -n 2p "$cmd")
    [ $(((t1 - t0) / 1000000)) -lt 10000 ] || fail "the command started $(((t1 - t0) / 1000000)) ms after the change"
    # On a loaded machine the address may come a moment after the serial and
    # go out in the burst's next regeneration.
    assert_ok "new address in data" wait_until 10 grep -q '^+www.a.example:192.0.2.81:' "$OUTDIR/data"
    wait_until 20 settled "$cmd"
    same_as_one_shot "$OUTDIR" "after the change"
    assert_eq "b.example.db untouched" "$inode_b" "$(stat -c %i:%Y "$OUTDIR/b.example.db")"
    assert_eq "named.zones untouched: the same zones" "$inode_list" "$(stat -c %i:%Y "$OUTDIR/named.zones")"
    bg_stop "$pid"
    assert_text_eq "no warnings, the stop" "$BG_STDERR_FILE" "zonarium stopped by SIGTERM"$'\n'
}

# The -e command of the changed-zone tests: appends to LOG what it was told,
# one block per run: the two flags, the lines of the changed-zone file and
# its path (to see that it is gone once the command has ended), then ".".
record_changes_cmd() { # LOG
    cat >"$SLAPD_DIR/record-changes.sh" <<'EOF'
{
    echo "data=$ZONARIUM_DATA_CHANGED list=$ZONARIUM_ZONELIST_CHANGED"
    cat "$ZONARIUM_ZONES_CHANGED"
    echo "path $ZONARIUM_ZONES_CHANGED"
    echo .
} >>"$1"
EOF
    printf 'sh %s %s' "$SLAPD_DIR/record-changes.sh" "$1"
}

# changes_since LOG N: what the runs after the first N told, as if one run:
# each flag 1 when any run had it, then the zone lines sorted by zone, the
# first word of a zone's first line kept unless that was "changed".
changes_since() {
    awk -v n="$2" '
        /^data=/ { block++; if (block > n) { split($0, f, "[ =]"); d = d || f[2]; l = l || f[4] } next }
        /^path / || /^\.$/ || block <= n { next }
        { z = $2; if (!(z in seen) || seen[z] == "changed") seen[z] = $1 }
        END { printf "data=%d list=%d\n", d, l; for (z in seen) print seen[z], z | "sort -k2"; }
    ' "$1"
}

# blocks LOG: the number of runs LOG records.
blocks() { grep -c '^data=' "$1" 2>/dev/null || true; }

# no_changed_files LOG: every changed-zone file that LOG names is gone.
no_changed_files() {
    local p
    for p in $(sed -n 's/^path //p' "$1"); do [ ! -e "$p" ] || return 1; done
}

# changes_step LOG LABEL EXPECTED LDIF: the change published by the daemon
# that writes LOG, and what its command was told of it.
changes_step() {
    local n
    n=$(blocks "$1")
    change "$4" || return
    wait_until 10 count_at_least "$1" "$(($(lines_in "$1") + 1))"
    wait_until 20 settled "$1"
    assert_eq "$2" "$3" "$(changes_since "$1" "$n")"
}

t_changed_zone_list() {
    local log=$SLAPD_DIR/changes.log pid
    slapd_reset
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    slapd_load "$SLAPD_DIR/two.ldif"
    new_outdir
    rm -f "$log"
    zonarium_bg changes -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 \
        -e "$(record_changes_cmd "$log")"
    pid=$BG_PID
    wait_until 10 count_at_least "$log" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    wait_until 20 settled "$log"
    assert_eq "first regeneration: every zone added" "data=1 list=1
added a.example
added b.example" "$(changes_since "$log" 0)"
    changes_step "$log" "an address changed" "data=1 list=0
changed a.example" "$(serial_and_address_ldif a.example 11 192.0.2.81)"
    changes_step "$log" "a zone added" "data=1 list=1
added c.example" "$(zone_ldif c.example 1)"
    changes_step "$log" "a zone removed" "data=1 list=1
removed c.example" "dn: DNSzonename=c.example,$SLAPD_BASE
changetype: delete"
    same_as_one_shot "$OUTDIR" "after the changes"
    assert_ok "every changed-zone file removed after its command" no_changed_files "$log"
    bg_stop "$pid"
    assert_text_eq "no warnings, the stop" "$BG_STDERR_FILE" "zonarium stopped by SIGTERM"$'\n'

    # A one-shot run compares every zone with the installed files.
    new_outdir
    rm -f "$log"
    local cmd
    cmd=$(record_changes_cmd "$log")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -e "$cmd"
    assert_eq "one-shot into an empty directory" "data=1 list=1
added a.example
added b.example" "$(changes_since "$log" 0)"
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -e "$cmd"
    assert_eq "one-shot, nothing changed" "data=0 list=0" "$(changes_since "$log" 1)"
    change "dn: cn=www,DNSzonename=b.example,$SLAPD_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.82"
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -e "$cmd"
    assert_eq "one-shot, an address changed without a serial" "data=1 list=0
changed b.example" "$(changes_since "$log" 2)"
    change "dn: cn=ns,DNSzonename=b.example,$SLAPD_BASE
changetype: delete

dn: cn=www,DNSzonename=b.example,$SLAPD_BASE
changetype: delete

dn: DNSzonename=b.example,$SLAPD_BASE
changetype: delete"
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -e "$cmd"
    assert_eq "one-shot, a zone removed" "data=1 list=1
removed b.example" "$(changes_since "$log" 3)"
    assert_eq "one-shot status" 0 "$RUN_STATUS"
    assert_ok "every changed-zone file removed after its command" no_changed_files "$log"
}

# extra_restart [FRESH-LOG]: stops the extra server and starts it again on
# its ports with its databases as they were; with FRESH-LOG its session log
# starts empty, so that it has no history to resume a session from.
extra_restart() {
    local dir=${EXTRA_LOG%/slapd.log} i
    bg_stop "$EXTRA_PID"
    [ -n "${1:-}" ] && rm -f "$dir/accesslog/"*
    slapd -d 256 -f "$dir/slapd.conf" -h "$EXTRA_URI/ $EXTRA_LDAPS_URI/" </dev/null >>"$EXTRA_LOG" 2>&1 &
    EXTRA_PID=$!
    _T_BG_PIDS+=("$EXTRA_PID")
    for ((i = 0; i < 500; i++)); do
        _t_ldap_tool ldapsearch -x -H "$EXTRA_URI" -b "$SLAPD_BASE" -s base -LLL 1.1 >/dev/null 2>&1 && return 0
        sleep 0.02
    done
    fail "slapd did not come back"
    return 1
}

# resume_after_restart PID CMD LABEL SERIAL [FRESH-LOG]: holds the daemon
# PID while its server (the extra one) restarts and one zone's serial and
# address change and a record set goes, then lets it go on: it publishes
# the changes (its command writes CMD) and its outputs are a one-shot
# export's. With FRESH-LOG the server restarts once more after the
# changes, with its session log emptied: it has no history of them to
# resume from.
resume_after_restart() {
    local pid=$1 cmd=$2 label=$3 serial=$4 n
    n=$(regenerations "$cmd")
    kill -STOP "$pid"
    extra_restart || { kill -CONT "$pid"; return 1; }
    ROOT_URI=$EXTRA_URI change "dn: DNSzonename=a.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: $serial

dn: cn=www,DNSzonename=a.example,$SLAPD_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.$serial

dn: cn=h$serial,DNSzonename=ballast.example,$SLAPD_BASE
changetype: delete"
    [ -n "${5:-}" ] && { extra_restart fresh-log || { kill -CONT "$pid"; return 1; }; }
    kill -CONT "$pid"
    assert_ok "$label: the changes published" wait_until 15 count_at_least "$cmd" "$((n + 1))"
    wait_until 20 settled "$cmd"
    same_as_one_shot "$OUTDIR" "$label" "$EXTRA_URI"
}

t_resumed_session() {
    local cmd=$SLAPD_DIR/resume.cmd pid i n
    # A server whose session log outlives its restarts.
    SLAPD_SYNCPROV=1 SLAPD_ACCESSLOG=1 slapd_start_extra resume "$SLAPD_READERPW" || return
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    {
        zone_ldif ballast.example 1
        for ((i = 0; i < 40; i++)); do rrset_ldif "DNSzonename=ballast.example,$SLAPD_BASE" "h$i" 192.0.2.1; done
    } | sed '/^changetype/d' >>"$SLAPD_DIR/two.ldif"
    SLAPD_URI=$EXTRA_URI slapd_load "$SLAPD_DIR/two.ldif"
    new_outdir
    zonarium_bg resume -H "$EXTRA_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 1 -v -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    resume_after_restart "$pid" "$cmd" "resumed after a restart" 31
    # Two entries modified; the deleted one comes as its UUID alone.
    assert_ok "the server sent only the changed entries" \
        grep -q "^Content synchronization with $EXTRA_URI: resumed, 2 entries sent$" "$BG_STDOUT_FILE"
    assert_eq "resumed without a warning" 0 "$(grep -c 'could not resume' "$BG_STDERR_FILE")"
    resume_after_restart "$pid" "$cmd" "a full refresh when the server cannot resume" 32 fresh-log
    assert_eq "the fallback said once" 1 "$(grep -c "^Warning - content synchronization with $EXTRA_URI could not resume, every entry read again$" "$BG_STDERR_FILE")"
    # Many zones added while it is held: the regeneration after the resume
    # reads them in one export, from the directory as it is now (not from
    # the export read beside the first refresh).
    n=$(regenerations "$cmd")
    kill -STOP "$pid"
    extra_restart || { kill -CONT "$pid"; return 1; }
    for ((i = 0; i < 70; i++)); do zone_ldif "many$i.example" 1; done >"$SLAPD_DIR/many.ldif"
    ROOT_URI=$EXTRA_URI ldap_as_root ldapmodify -f "$SLAPD_DIR/many.ldif" >/dev/null || fail "adding 70 zones"
    kill -CONT "$pid"
    assert_ok "70 zones published" wait_until 15 count_at_least "$cmd" "$((n + 1))"
    wait_until 20 settled "$cmd"
    same_as_one_shot "$OUTDIR" "after 70 zones added" "$EXTRA_URI"
    bg_running "$pid" || fail "the daemon ended: $(cat "$BG_STDERR_FILE")"
    bg_stop "$pid"
    bg_stop "$EXTRA_PID"
}

t_serial_or_any_change() {
    local cmd=$SLAPD_DIR/serial.cmd cmd2=$SLAPD_DIR/any.cmd pid pid2 d1 d2
    slapd_reset
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    slapd_load "$SLAPD_DIR/two.ldif"
    new_outdir
    d1=$OUTDIR
    zonarium_bg serial -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 -e "echo >>$cmd"
    pid=$BG_PID
    new_outdir
    d2=$OUTDIR
    zonarium_bg any -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 --any-change \
        -e "echo >>$cmd2"
    pid2=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 && wait_until 10 count_at_least "$cmd2" 1 ||
        { fail "no first regeneration"; bg_stop "$pid"; bg_stop "$pid2"; return; }
    change "dn: cn=www,DNSzonename=b.example,$SLAPD_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.82"
    assert_ok "--any-change: published without a new serial" wait_until 10 count_at_least "$cmd2" 2
    same_as_one_shot "$d2" "--any-change"
    sleep 1
    assert_eq "without --any-change: no regeneration without a new serial" 1 "$(regenerations "$cmd")"
    # The change is kept dirty and goes out with the next serial change,
    # of whatever zone.
    change "dn: DNSzonename=a.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: 12"
    assert_ok "the next serial change regenerates" wait_until 10 count_at_least "$cmd" 2
    same_as_one_shot "$d1" "after the serial change"
    assert_ok "the earlier address went out with it" grep -q '^+www.b.example:192.0.2.82:' "$d1/data"
    bg_stop "$pid"
    bg_stop "$pid2"
}

t_burst() {
    local cmd=$SLAPD_DIR/burst.cmd pid i n
    slapd_reset
    new_outdir
    zone_ldif seed.example 1 | sed '/^changetype/d' >"$SLAPD_DIR/seed.ldif"
    slapd_load "$SLAPD_DIR/seed.ldif"
    zonarium_bg burst -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    # 1000 entries in one ldapadd: 200 zones of 4 record sets each.
    for ((i = 0; i < 200; i++)); do
        zone_ldif "z$i.example" 1
        for n in 1 2 3 4; do rrset_ldif "DNSzonename=z$i.example,$SLAPD_BASE" "h$n" "192.0.2.$n"; done
    done | sed '/^changetype/d' >"$SLAPD_DIR/burst.ldif"
    local began took most
    began=$(date +%s%N)
    slapd_load "$SLAPD_DIR/burst.ldif"
    took=$((($(date +%s%N) - began) / 1000000000))
    wait_until 20 settled "$cmd"
    # About one regeneration a second while the load goes on, whatever the
    # machine's speed: a loaded one takes longer to add the entries.
    most=$((took + 2 > 6 ? took + 2 : 6))
    n=$(($(regenerations "$cmd") - 1))
    [ "$n" -ge 1 ] && [ "$n" -le "$most" ] || fail "1000 entries in ${took} s gave $n regenerations"
    # Record sets that a loaded machine adds well after their zone's
    # regeneration wait for a serial, as in polling: one more serial change
    # publishes whatever the burst left.
    change "dn: DNSzonename=seed.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: 2"
    assert_ok "the serial after the burst published" wait_until 20 count_at_least "$cmd" $((n + 2))
    wait_until 20 settled "$cmd"
    same_as_one_shot "$OUTDIR" "after the burst"
    assert_eq "every zone file written" 201 "$(ls "$OUTDIR"/*.db | wc -l)"
    bg_stop "$pid"
}

t_fallback_without_syncprov() {
    local cmd=$SLAPD_DIR/fallback.cmd pid
    slapd_start_extra plain "$SLAPD_READERPW" || return
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    SLAPD_URI=$EXTRA_URI slapd_load "$SLAPD_DIR/two.ldif"
    new_outdir
    zonarium_bg fallback -H "$EXTRA_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 1 -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    ROOT_URI=$EXTRA_URI change "dn: DNSzonename=a.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: 13"
    assert_ok "polled: the serial change published" wait_until 10 count_at_least "$cmd" 2
    same_as_one_shot "$OUTDIR" "polled" "$EXTRA_URI"
    sleep 2
    bg_stop "$pid"
    assert_text_eq "the fallback said once" "$BG_STDERR_FILE" \
        "Warning - no content synchronization from $EXTRA_URI: Critical extension is unavailable (critical extension is not recognized), polling every 1 s
zonarium stopped by SIGTERM
"
    bg_stop "$EXTRA_PID"
}

t_failover_to_replica() {
    local cmd=$SLAPD_DIR/failover.cmd pid
    slapd_reset
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    slapd_load "$SLAPD_DIR/two.ldif"
    slapd_start_consumer replica || { fail "the replica did not start"; return; }
    wait_until 10 eval '_t_ldap_tool ldapsearch -x -H "$CONSUMER_URI" -b "cn=www,DNSzonename=b.example,$SLAPD_BASE" -s base 1.1 >/dev/null 2>&1'
    # Host entries, which connect in plain LDAP (an ldap:// URI entry would
    # ask for StartTLS first).
    printf 'HOST 127.0.0.1:%s 127.0.0.1:%s\n' "$SLAPD_PORT" "$CONSUMER_PORT" >"$SLAPD_DIR/ldap.conf"
    new_outdir
    zonarium_bg failover -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 2 -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    slapd_stop
    ROOT_URI=$CONSUMER_URI change "dn: DNSzonename=b.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: 21

dn: cn=www,DNSzonename=b.example,$SLAPD_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.83"
    assert_ok "the change on the replica published" wait_until 15 count_at_least "$cmd" 2
    wait_until 5 settled "$cmd"
    same_as_one_shot "$OUTDIR" "after the failover" "$CONSUMER_URI"
    assert_ok "the replica's address in data" grep -q '^+www.b.example:192.0.2.83:' "$OUTDIR/data"
    assert_ok "the drop was told" grep -q "^Warning - content synchronization with 127.0.0.1:$SLAPD_PORT ended" "$BG_STDERR_FILE"
    bg_stop "$pid"
    : >"$SLAPD_DIR/ldap.conf"
    bg_stop "$CONSUMER_PID"
    SLAPD_SYNCPROV=1 slapd_restart_after_failover
}

t_guards_hold() {
    local cmd=$SLAPD_DIR/guards.cmd pid i
    slapd_reset
    for ((i = 0; i < 12; i++)); do zone_ldif "g$i.example" 1; done | sed '/^changetype/d' >"$SLAPD_DIR/g.ldif"
    slapd_load "$SLAPD_DIR/g.ldif"
    new_outdir
    zonarium_bg guards -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 --any-change \
        -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    cp "$OUTDIR/data" "$SLAPD_DIR/guards.data"
    # Eight of twelve zones gone in one burst: more than half, refused. The
    # daemon is held stopped while they go, so that a loaded machine cannot
    # spread the deletes over more than one burst: the server's messages wait
    # in the socket and arrive together.
    kill -STOP "$pid"
    ldap_as_root ldapdelete $(for ((i = 0; i < 8; i++)); do printf 'DNSzonename=g%d.example,%s ' "$i" "$SLAPD_BASE"; done)
    kill -CONT "$pid"
    assert_ok "the shrink guard spoke" wait_until 10 grep -q '^Warning - nothing installed, command not run (shrink guard' "$BG_STDERR_FILE"
    assert_file_eq "data kept" "$SLAPD_DIR/guards.data" "$OUTDIR/data"
    assert_eq "no command after the refusal" 1 "$(regenerations "$cmd")"
    # Every zone gone: the no-zone guard, nothing installed either.
    kill -STOP "$pid"
    ldap_as_root ldapdelete $(for ((i = 8; i < 12; i++)); do printf 'DNSzonename=g%d.example,%s ' "$i" "$SLAPD_BASE"; done)
    kill -CONT "$pid"
    assert_ok "the no-zone guard spoke" wait_until 10 grep -q "^Warning - no zone with a readable DNSserial found below $SLAPD_BASE (filter objectclass=DNSzone), nothing installed" "$BG_STDERR_FILE"
    assert_file_eq "data still kept" "$SLAPD_DIR/guards.data" "$OUTDIR/data"
    # The zones back: published again, and the command runs.
    slapd_load "$SLAPD_DIR/g.ldif"
    assert_ok "published again" wait_until 10 count_at_least "$cmd" 2
    wait_until 10 settled "$cmd"
    same_as_one_shot "$OUTDIR" "after the zones came back"
    bg_stop "$pid"
}

# A zone changed in a regeneration that the shrink guard refused is told
# to the command of the install that publishes it (with the data file
# alone, only the data lines say so): eight of twelve zones deleted and
# another zone's SOA changed in one burst, then the eight back.
t_refused_change_told() {
    local log=$SLAPD_DIR/refused.log pid i n OUTS=(-o data)
    slapd_reset
    for ((i = 0; i < 12; i++)); do zone_ldif "r$i.example" 1; done | sed '/^changetype/d' >"$SLAPD_DIR/r.ldif"
    for ((i = 0; i < 8; i++)); do zone_ldif "r$i.example" 1; done | sed '/^changetype/d' >"$SLAPD_DIR/r-back.ldif"
    slapd_load "$SLAPD_DIR/r.ldif"
    new_outdir
    rm -f "$log"
    zonarium_bg refused -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 --any-change \
        -e "$(record_changes_cmd "$log")"
    pid=$BG_PID
    wait_until 10 count_at_least "$log" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    wait_until 20 settled "$log"
    n=$(blocks "$log")
    kill -STOP "$pid"
    ldap_as_root ldapdelete $(for ((i = 0; i < 8; i++)); do printf 'DNSzonename=r%d.example,%s ' "$i" "$SLAPD_BASE"; done)
    change "dn: DNSzonename=r10.example,$SLAPD_BASE
changetype: modify
replace: DNSrefresh
DNSrefresh: 7200"
    kill -CONT "$pid"
    assert_ok "the shrink guard spoke" wait_until 10 grep -q '^Warning - nothing installed, command not run (shrink guard' "$BG_STDERR_FILE"
    slapd_load "$SLAPD_DIR/r-back.ldif"
    assert_ok "published once the zones are back" wait_until 10 count_at_least "$log" "$(($(lines_in "$log") + 1))"
    wait_until 20 settled "$log"
    same_as_one_shot "$OUTDIR" "after the zones came back"
    local told
    told=$(changes_since "$log" "$n")
    assert_ok "the data file's change told" grep -qx 'data=1 list=0' <<<"$told"
    assert_ok "the zone changed in the refused regeneration told" grep -qx 'changed r10.example' <<<"$told"
    bg_stop "$pid"
}

# The first server again (the failover test stopped it), empty.
slapd_restart_after_failover() {
    _t_launch "$SLAPD_DIR/again" "$SLAPD_READERPW" || return 1
    SLAPD_PID=$_L_PID SLAPD_PORT=$_L_PORT
    SLAPD_URI="ldap://127.0.0.1:$SLAPD_PORT"
}

# The daemon starts while an admin's load writes to the directory: the
# export read beside the first refresh may no longer show the directory
# once both have ended, so the first regeneration reads it again (said with
# -v), and every regeneration's outputs are those of a one-shot export.
t_start_during_writes() {
    local cmd=$SLAPD_DIR/during.cmd pid writer i
    slapd_reset
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    # A record set that draws a warning: said once, though the directory
    # is read twice at the start.
    rrset_ldif "DNSzonename=b.example,$ZONE_BASE" bad 192.0.2.999 | sed '/^changetype/d' >>"$SLAPD_DIR/two.ldif"
    slapd_load "$SLAPD_DIR/two.ldif"
    for ((i = 0; i < 4000; i++)); do
        printf 'dn: cn=www,DNSzonename=a.example,%s\nchangetype: modify\nreplace: DNSipaddr\nDNSipaddr: 192.0.2.%d\n\n' \
            "$ZONE_BASE" $((i % 200 + 1))
    done >"$SLAPD_DIR/writes.ldif"
    ldap_as_root ldapmodify -f "$SLAPD_DIR/writes.ldif" >/dev/null 2>&1 &
    writer=$!
    _T_BG_PIDS+=("$writer")
    sleep 0.3
    new_outdir
    zonarium_bg during -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 --any-change -v \
        -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 20 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    kill -0 "$writer" 2>/dev/null || fail "the writes ended before the first regeneration: make more of them"
    wait "$writer" || fail "the writes failed"
    wait_until 20 settled "$cmd"
    same_as_one_shot "$OUTDIR" "after the writes"
    bg_stop "$pid"
    assert_ok "the first read said stale" grep -q '^Content synchronization with .*: the directory changed while it was read, read again$' \
        "$BG_STDOUT_FILE"
    assert_eq "the record set's warning said once" 1 "$(grep -c 'cn=bad,DNSzonename=b\.example' "$BG_STDERR_FILE")"
}

# The daemon copies the unchanged zones' bytes from the data file and LDIF
# echo it installed, and leaves named.zones alone while the zone set
# stands: after another program edited them in place (keeping size and
# modification time) or removed them, every zone is read again and the
# files are written whole.
t_installed_files_edited() {
    local cmd=$SLAPD_DIR/edited.cmd pid OUTS=(-o data -o db -Lecho.ldif) f
    slapd_reset
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    # A record set that draws a warning: the export read beside the first
    # refresh is the first regeneration's, and says it once.
    rrset_ldif "DNSzonename=b.example,$ZONE_BASE" bad 192.0.2.999 | sed '/^changetype/d' >>"$SLAPD_DIR/two.ldif"
    slapd_load "$SLAPD_DIR/two.ldif"
    new_outdir
    zonarium_bg edited -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    assert_eq "the record set's warning said once at the start" 1 "$(grep -c 'cn=bad,DNSzonename=b\.example' "$BG_STDERR_FILE")"
    change "$(serial_and_address_ldif a.example 11 192.0.2.81)"
    wait_until 10 count_at_least "$cmd" 2
    wait_until 20 settled "$cmd"
    same_as_one_shot "$OUTDIR" "a change copied from the installed files"
    # b.example's lines, which the next change of a.example copies.
    for f in data echo.ldif; do
        cp -p "$OUTDIR/$f" "$SLAPD_DIR/$f.saved"
        sed -i 's/b\.example/B.EXAMPLE/g' "$OUTDIR/$f"
        touch -r "$SLAPD_DIR/$f.saved" "$OUTDIR/$f"
    done
    rm "$OUTDIR/named.zones"
    change "$(serial_and_address_ldif a.example 12 192.0.2.82)"
    wait_until 10 count_at_least "$cmd" 3
    wait_until 20 settled "$cmd"
    same_as_one_shot "$OUTDIR" "a change after the installed files were edited"
    bg_stop "$pid"
    # Every zone is read again after the edit: b.example's warning too.
    assert_eq "no other warnings, the stop" "zonarium stopped by SIGTERM" \
        "$(grep -v 'cn=bad,DNSzonename=b\.example' "$BG_STDERR_FILE")"
}

# PUSH_OUTS gives the daemon's outputs (-o db alone, say) for a run by hand.
t_random_changes_same_as_one_shot() {
    local cmd=$SLAPD_DIR/random.cmd pid i seed=${PUSH_SEED:-$RANDOM} OUTS
    read -r -a OUTS <<<"${PUSH_OUTS:--o data -o db -Lecho.ldif}"
    RANDOM=$seed
    echo "random sequence seed $seed (PUSH_SEED=$seed repeats it)"
    slapd_reset
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    # A zone of 60 record sets, so that the zones the sequence changes stay
    # small beside the whole directory: back-mdb returns the entries below a
    # zone by RDN when the zone's subtree is smaller than what the filter's
    # index gives, by entry ID otherwise, so in a directory of a few entries
    # a write anywhere could reorder an unchanged zone's record sets.
    {
        zone_ldif ballast.example 1
        for ((i = 0; i < 60; i++)); do rrset_ldif "DNSzonename=ballast.example,$SLAPD_BASE" "b$i" 192.0.2.1; done
    } | sed '/^changetype/d' >>"$SLAPD_DIR/two.ldif"
    slapd_load "$SLAPD_DIR/two.ldif"
    new_outdir
    zonarium_bg random -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" -u 60 --any-change \
        -e "echo >>$cmd"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; bg_stop "$pid"; return; }
    random_steps "$cmd" "${PUSH_STEPS:-40}"
    bg_running "$pid" || fail "the daemon ended: $(cat "$BG_STDERR_FILE")"
    bg_stop "$pid"
}

for t in ${PUSH_TESTS:-push_latency_and_untouched_zones changed_zone_list resumed_session serial_or_any_change burst fallback_without_syncprov
    guards_hold refused_change_told start_during_writes installed_files_edited random_changes_same_as_one_shot failover_to_replica}; do
    run_test "$t" "t_$t"
done
test_summary
