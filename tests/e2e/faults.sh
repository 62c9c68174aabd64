#!/bin/bash
# Faults injected into real runs: the directory server killed or hung in the
# middle of a large export, a foreground daemon whose server goes away for
# several cycles and comes back, and file-system faults on every output (a
# full device behind each temporary file, a zone file that cannot be opened,
# an output directory that is not writable, a missing TINYDNSDIR). Each fault
# must end with its fatal error and status 1 (or, for the daemon, warnings
# and no installation) and leave every installed file byte-identical.
#
# FAULTS_ZONES sets the size of the large directory (default 2000 zones of
# 10 record sets each).

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")
BIG_ZONES=${FAULTS_ZONES:-2000}
BIG_BASE="dc=big,$SLAPD_BASE"
SMALL_BASE="ou=small,$SLAPD_BASE"
WARN_NO_SERVER='Warning - Could not connect to any LDAP server'

# A directory made immutable (chattr +i) must lose that flag before the test
# bed removes its temporary directory; the test bed runs this trap after its
# own clean-up, so a second removal finishes the job.
IMMUTABLE_DIR=""
_faults_exit() {
    if [ -n "$IMMUTABLE_DIR" ]; then
        chattr -i "$IMMUTABLE_DIR" 2>/dev/null
        rm -rf "$(dirname "$IMMUTABLE_DIR")"
    fi
}
trap _faults_exit EXIT

# ---------------------------------------------------------------------------
# The server: stopping and starting it again on the same data and ports

_ldap_up() {
    slapd_answers "$SLAPD_DIR" "$SLAPD_PID" "$SLAPD_URI"
}

# slapd_restart: starts slapd again with the configuration, database and
# ports that slapd_start chose, appending to the same log.
slapd_restart() {
    local attempt
    for attempt in 1 2 3 4 5; do
        slapd -d 256 -f "$SLAPD_DIR/slapd.conf" -h "$SLAPD_URI/ $SLAPD_LDAPS_URI/" \
            </dev/null >>"$SLAPD_DIR/slapd.log" 2>&1 &
        SLAPD_PID=$!
        if wait_until 10 _ldap_up; then
            return 0
        fi
        kill -9 "$SLAPD_PID" 2>/dev/null
        wait "$SLAPD_PID" 2>/dev/null
        SLAPD_PID=""
        sleep 0.2
    done
    echo "slapd did not come back on port $SLAPD_PORT" >&2
    return 1
}

# slapd_kill SIGNAL: sends SIGNAL to the server; for a signal that ends it,
# reaps it too.
slapd_kill() {
    kill "-$1" "$SLAPD_PID" 2>/dev/null
    case $1 in
    KILL | TERM)
        wait "$SLAPD_PID" 2>/dev/null
        SLAPD_PID=""
        ;;
    esac
}

# load_offline FILE: adds FILE with slapadd while the server is stopped
# (far quicker than ldapadd for tens of thousands of entries).
load_offline() {
    local out
    slapd_stop
    if ! out=$(slapadd -q -f "$SLAPD_DIR/slapd.conf" -l "$1" 2>&1); then
        echo "slapadd of $1 failed: $out" >&2
        return 1
    fi
    slapd_restart
}

# Two small zones below SMALL_BASE, serials 10 and 20.
write_small() {
    {
        printf 'dn: %s\nobjectClass: organizationalUnit\nou: small\n\n' "$SMALL_BASE"
        two_zones_ldif "$SMALL_BASE"
    } >"$1"
}

# ---------------------------------------------------------------------------
# Looking at output directories

# The checksum of every installed file (temporary files left out), sorted by
# name, so that the list also shows a file that appeared or vanished.
# Anything else than a regular file is listed with its type and link target
# (never read: it may be a link to /dev/full).
sums() {
    (cd "$1" && find . -maxdepth 1 -type f ! -name '*.temp' -printf '%P\0' |
        LC_ALL=C sort -z | xargs -0 -r sha256sum
        find . -maxdepth 1 -mindepth 1 ! -type f ! -name '*.temp' -printf '%y %P %l\n' | LC_ALL=C sort)
}

# same_sums WHAT BEFORE DIR: DIR's installed files still have the checksums
# BEFORE; otherwise the lines that differ are shown.
same_sums() {
    local now
    now=$(sums "$3")
    if [ "$2" = "$now" ]; then
        _t_pass
    else
        fail "$1: installed files changed"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$now") | head -n 20
    fi
}

# Names of the temporary files in DIR, one per line, leaving out those named
# in the remaining arguments.
temps_left() {
    local dir=$1 name keep
    shift
    (cd "$dir" && find . -maxdepth 1 -name '*.temp' -printf '%P\n' | LC_ALL=C sort) |
        while IFS= read -r name; do
            for keep in "$@"; do
                [ "$name" = "$keep" ] && continue 2
            done
            printf '%s\n' "$name"
        done
}

# Every file in DIR with inode, modification time and size.
snapshot() {
    (cd "$1" && find . ! -type d -printf '%P %i %T@ %s\n' | LC_ALL=C sort)
}

any_zone_temp() {
    compgen -G "$1/*.db.temp" >/dev/null
}

# settled PID DIR: the run PID is alive and its temporary files in DIR have
# not grown for 0.3 s, so that it waits for something.
settled() {
    local before after
    before=$(stat -c '%n %s' "$2"/*.temp 2>/dev/null)
    sleep 0.3
    after=$(stat -c '%n %s' "$2"/*.temp 2>/dev/null)
    [ "$before" = "$after" ] && bg_running "$1"
}

# exited PID: the process has ended (it may still wait to be reaped).
exited() {
    local state
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -z "$state" ] || [ "$state" = Z ]
}

# reap PID: waits for a program started with zonarium_bg that has ended,
# sets REAP_STATUS and takes it off the test bed's list.
reap() {
    wait "$1"
    REAP_STATUS=$?
    bg_stop "$1"
}

# ---------------------------------------------------------------------------
# The directory server fails in the middle of an export

# Three faults while a large export runs, each after a zone file has been
# started: the server killed outright, the server stopped (SIGSTOP) and then
# killed, and a stopped server bounded by TIMEOUT in the client file. The
# directory has changed since the last complete export, so a run that got
# through would change the files; none may.
t_server_fails_mid_export() {
    local out before dn cmdran="$SLAPD_DIR/mid.ran" variant pid start elapsed zone_dns
    new_outdir
    out=$OUTDIR
    local args=(-H "$SLAPD_URI" -b "$BIG_BASE" "${READER[@]}" -o data -o db -Lout.ldif
        -e "touch $cmdran")
    run_zonarium "${args[@]}"
    assert_eq "complete export: status" 0 "$RUN_STATUS"
    assert_text_eq "complete export: stderr" "$RUN_STDERR_FILE" ""
    assert_eq "complete export: zone files" "$BIG_ZONES" \
        "$(find "$out" -maxdepth 1 -name '*.db' | wc -l)"
    assert_ok "complete export: LDIF file written" test -s "$out/out.ldif"
    local msg
    msg=$(check_tinydns "$out") || fail "$msg"
    before=$(sums "$out")
    rm -f "$cmdran"

    # Raise the serial of every tenth zone, the first one included, and add
    # a record set to the first zone: zone files are rewritten only when
    # their content changes, so these are the ones a run would replace.
    mapfile -t zone_dns < <(LDAPNOINIT=1 ldapsearch -x -H "$SLAPD_URI" -b "ou=zones,$BIG_BASE" \
        -s one -LLL -o ldif-wrap=no '(objectClass=DNSzone)' 1.1 2>/dev/null |
        sed -n 's/^dn: //p')
    if [ "${#zone_dns[@]}" -ne "$BIG_ZONES" ]; then
        fail "found ${#zone_dns[@]} zone entries, not $BIG_ZONES"
        return
    fi
    : >"$SLAPD_DIR/mid.ldif"
    local i
    for ((i = 0; i < ${#zone_dns[@]}; i += 10)); do
        printf 'dn: %s\nchangetype: modify\nreplace: DNSserial\nDNSserial: 2099123101\n\n' \
            "${zone_dns[i]}" >>"$SLAPD_DIR/mid.ldif"
    done
    printf 'dn: cn=faultprobe,%s\nchangetype: add\nobjectClass: DNSrrset\ncn: faultprobe\nDNSdomainname: faultprobe\nDNStype: A\nDNSipaddr: 192.0.2.99\n\n' \
        "${zone_dns[0]}" >>"$SLAPD_DIR/mid.ldif"
    slapd_modify "$SLAPD_DIR/mid.ldif" || return

    for variant in kill stop-kill timeout; do
        if [ "$variant" = timeout ]; then
            printf 'TIMEOUT 2\n' >"$SLAPD_DIR/ldap.conf"
        fi
        zonarium_bg "mid-$variant" "${args[@]}"
        pid=$BG_PID
        if ! wait_until 30 any_zone_temp "$out"; then
            fail "$variant: the export never started a zone file"
            bg_stop "$pid"
            : >"$SLAPD_DIR/ldap.conf"
            return
        fi
        start=$(date +%s%N)
        case $variant in
        kill)
            slapd_kill KILL
            ;;
        stop-kill)
            slapd_kill STOP
            sleep 0.5
            # A stopped server keeps the client waiting: the fault hit the
            # export in mid-run, not after its end.
            assert_ok "$variant: the export waits for the stopped server" bg_running "$pid"
            assert_ok "$variant: the export is not finished" test -e "$out/data.temp"
            slapd_kill KILL
            ;;
        timeout)
            slapd_kill STOP
            ;;
        esac
        if ! wait_until 30 exited "$pid"; then
            fail "$variant: the export did not end"
            bg_stop "$pid"
            [ -n "$SLAPD_PID" ] && slapd_kill KILL
            slapd_restart
            : >"$SLAPD_DIR/ldap.conf"
            return
        fi
        elapsed=$((($(date +%s%N) - start) / 1000000))
        reap "$pid"
        assert_eq "$variant: status" 1 "$REAP_STATUS"
        assert_eq "$variant: stderr is one line" 1 "$(lines_in "$BG_STDERR_FILE")"
        assert_ok "$variant: a fatal error ($(cat "$BG_STDERR_FILE"))" \
            grep -q '^Fatal error: ..*$' "$BG_STDERR_FILE"
        same_sums "$variant" "$before" "$out"
        assert_eq "$variant: temporary files left besides data.temp" "" "$(temps_left "$out" data.temp)"
        assert_ok "$variant: command not run" test ! -e "$cmdran"
        if [ "$variant" = timeout ]; then
            assert_eq "timeout: the client library's text" "Fatal error: Timed out" \
                "$(cat "$BG_STDERR_FILE")"
            if [ "$elapsed" -lt 1500 ] || [ "$elapsed" -gt 15000 ]; then
                fail "timeout: the run ended after $elapsed ms, not after about 2 s"
            fi
            # A server that hangs before the bind: the run reaches no
            # server, says why and fails.
            run_zonarium "${args[@]}"
            assert_eq "hung at connect: status" 1 "$RUN_STATUS"
            assert_eq "hung at connect: stderr" \
                "Warning - LDAP server $SLAPD_URI: StartTLS failed: Timed out (-5)
$WARN_NO_SERVER" "$RUN_STDERR"
            same_sums "hung at connect" "$before" "$out"
            slapd_kill CONT
            slapd_kill TERM
            : >"$SLAPD_DIR/ldap.conf"
        fi
        slapd_restart || return
    done

    # The faults did make a difference: with the server up, the same run
    # installs the changed directory.
    run_zonarium "${args[@]}"
    assert_eq "after the faults: status" 0 "$RUN_STATUS"
    assert_text_eq "after the faults: stderr" "$RUN_STDERR_FILE" ""
    if [ "$before" = "$(sums "$out")" ]; then
        fail "after the faults: the changed directory did not change the files"
    fi
    assert_ok "after the faults: new record installed" grep -q '^+faultprobe\.[^:]*:192\.0\.2\.99:' "$out/data"
    assert_eq "after the faults: zone files replaced" "$(((BIG_ZONES + 9) / 10))" \
        "$(diff <(printf '%s\n' "$before") <(sums "$out") | grep -c '^> [0-9a-f]*  .*\.db$')"
    assert_eq "after the faults: no temporary file left" "" "$(temps_left "$out")"
    assert_ok "after the faults: command ran" test -e "$cmdran"
    msg=$(check_tinydns "$out") || fail "$msg"
}

# ---------------------------------------------------------------------------
# A stop asked for in the middle of an export

# SIGTERM or SIGINT while a large export waits for its stopped server: the
# signal does not end the run there; once the server goes on, the run stops
# (a run that went through would replace data, named.zones and the LDIF file)
# at the next zone, removes every temporary file (data.temp too), installs
# nothing, runs no command and ends with status 0 and a short message.
t_stop_mid_export() {
    local out sig pid before ran="$SLAPD_DIR/stop.ran"
    new_outdir
    out=$OUTDIR
    local args=(-H "$SLAPD_URI" -b "$BIG_BASE" "${READER[@]}" -o data -o db -Lout.ldif -e "touch $ran")
    run_zonarium "${args[@]}"
    assert_eq "complete export: status" 0 "$RUN_STATUS"
    before=$(sums "$out")
    local inodes
    inodes=$(cd "$out" && stat -c '%n %i' -- * | LC_ALL=C sort)
    rm -f "$ran"
    local attempt
    for sig in TERM INT; do
        # On a fast machine the export may end before the server is
        # stopped; that run proves nothing, so it is taken as the new
        # state of the files and the export started again.
        for attempt in 1 2 3; do
            zonarium_bg "stop-$sig" "${args[@]}"
            pid=$BG_PID
            # data.temp is opened after the bind, before the first search.
            if ! wait_until 30 test -e "$out/data.temp"; then
                fail "$sig: the export never started"
                bg_stop "$pid"
                return
            fi
            slapd_kill STOP
            exited "$pid" || break
            slapd_kill CONT
            reap "$pid"
            rm -f "$ran"
            before=$(sums "$out")
            inodes=$(cd "$out" && stat -c '%n %i' -- * | LC_ALL=C sort)
        done
        if exited "$pid"; then
            fail "$sig: every export ended before the server could be stopped"
            return
        fi
        # The run first writes the zones it has read ahead; the signal comes
        # once it waits for the server.
        if ! wait_until 10 settled "$pid" "$out"; then
            fail "$sig: the export did not come to wait for the stopped server"
            slapd_kill CONT
            bg_stop "$pid"
            return
        fi
        kill "-$sig" "$pid"
        sleep 0.5
        assert_ok "$sig: the signal waits for the next safe point" bg_running "$pid"
        slapd_kill CONT
        if ! wait_until 30 exited "$pid"; then
            fail "$sig: the run did not stop"
            bg_stop "$pid"
            return
        fi
        reap "$pid"
        assert_eq "$sig: status" 0 "$REAP_STATUS"
        assert_eq "$sig: message" "zonarium stopped by SIG$sig" "$(cat "$BG_STDERR_FILE")"
        same_sums "$sig" "$before" "$out"
        assert_eq "$sig: every file keeps its inode" "$inodes" \
            "$(cd "$out" && stat -c '%n %i' -- * | LC_ALL=C sort)"
        assert_eq "$sig: temporary files left" "" "$(temps_left "$out")"
        assert_ok "$sig: command not run" test ! -e "$ran"
    done
}

# ---------------------------------------------------------------------------
# A foreground daemon whose server goes away between cycles

# The server is stopped while the daemon sleeps. Each cycle without it warns,
# installs nothing and runs no command; the daemon keeps running. Back with
# the same serials, nothing is regenerated; back after serials and a record
# were changed while it was away (offline, with slapmodify), the daemon
# regenerates once.
t_daemon_outage() {
    local out counter="$SLAPD_DIR/outage.count" pid stdout stderr snap warns cycles
    rm -f "$counter"
    new_outdir
    out=$OUTDIR
    zonarium_bg outage -H "$SLAPD_URI" -b "$SMALL_BASE" "${READER[@]}" -o data -o db \
        -u 1 -v -e "echo run >>$counter"
    pid=$BG_PID stdout=$BG_STDOUT_FILE stderr=$BG_STDERR_FILE
    if ! wait_until 10 count_at_least "$counter" 1; then
        fail "the first cycle did not regenerate"
        bg_stop "$pid"
        return
    fi
    sleep 0.2
    snap=$(snapshot "$out")

    local round
    for round in unchanged changed; do
        warns=$(grep -c -x -F -- "$WARN_NO_SERVER" "$stderr")
        slapd_stop
        if [ "$round" = changed ]; then
            cat >"$SLAPD_DIR/outage.ldif" <<EOF
dn: DNSzonename=a.example,$SMALL_BASE
changetype: modify
replace: DNSserial
DNSserial: 11

dn: cn=www,DNSzonename=a.example,$SMALL_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.81

EOF
            local out_mod
            out_mod=$(slapmodify -q -f "$SLAPD_DIR/slapd.conf" -l "$SLAPD_DIR/outage.ldif" 2>&1) ||
                fail "slapmodify failed: $out_mod"
        fi
        wait_until 15 matches_at_least "$stderr" "^$WARN_NO_SERVER\$" "$((warns + 3))" ||
            fail "$round: the daemon did not warn for three cycles"
        assert_ok "$round: daemon alive while the server is away" bg_running "$pid"
        assert_eq "$round: nothing installed while the server is away" "$snap" "$(snapshot "$out")"
        assert_eq "$round: command not run while the server is away" 1 "$(lines_in "$counter")"
        slapd_restart || {
            fail "the server did not come back"
            bg_stop "$pid"
            return
        }
        cycles=$(grep -c '^Connected to' "$stdout")
        wait_until 10 matches_at_least "$stdout" '^Connected to' "$((cycles + 2))" ||
            fail "$round: the daemon did not reconnect"
        if [ "$round" = unchanged ]; then
            assert_eq "back with the same serials: nothing installed" "$snap" "$(snapshot "$out")"
            assert_eq "back with the same serials: command not run" 1 "$(lines_in "$counter")"
        fi
    done
    # Back after the change: one regeneration, and no more after it.
    wait_until 10 count_at_least "$counter" 2 || fail "no regeneration after the server came back"
    cycles=$(grep -c '^Connected to' "$stdout")
    wait_until 10 matches_at_least "$stdout" '^Connected to' "$((cycles + 2))" ||
        fail "the daemon stopped cycling"
    assert_eq "command ran once more, and only once" 2 "$(lines_in "$counter")"
    assert_eq "one change message per regeneration" 2 \
        "$(grep -c '^DNSserial has changed in LDAP zone(s)$' "$stdout")"
    assert_ok "new serial installed" grep -q '^Za\.example:[^:]*:[^:]*:11:' "$out/data"
    assert_ok "changed address installed" grep -q '^+www\.a\.example:192\.0\.2\.81:' "$out/data"
    assert_ok "new serial in the zone file" grep -q $'^\t11\t; Serial$' "$out/a.example.db"
    assert_ok "daemon still alive" bg_running "$pid"
    assert_eq "no fatal error" 0 "$(grep -c '^Fatal' "$stderr")"
    bg_stop "$pid"
    local msg
    msg=$(check_tinydns "$out") || fail "$msg"
    msg=$(check_namedconf "$out") || fail "$msg"
}

# ---------------------------------------------------------------------------
# File-system faults

FS_ARGS=()
FS_CMD=""

# install_small DIR: a complete run in DIR with every output, so that the
# faults below have installed files to keep.
install_small() {
    cd "$1" || return 1
    run_zonarium "${FS_ARGS[@]}"
    if [ "$RUN_STATUS" != 0 ] || [ ! -f data ] || [ ! -f a.example.db ] || [ ! -f out.ldif ]; then
        fail "the baseline run failed: $RUN_STATUS $RUN_STDERR"
        return 1
    fi
    rm -f "$FS_CMD"
}

# bump_small: gives both small zones new serials, so that a run would
# replace every output, the zone files included (a zone file is rewritten
# only when its content changes).
SMALL_SERIAL=100
bump_small() {
    SMALL_SERIAL=$((SMALL_SERIAL + 1))
    cat >"$SLAPD_DIR/bump.ldif" <<EOF
dn: DNSzonename=a.example,$SMALL_BASE
changetype: modify
replace: DNSserial
DNSserial: $SMALL_SERIAL

dn: DNSzonename=b.example,$SMALL_BASE
changetype: modify
replace: DNSserial
DNSserial: $((SMALL_SERIAL + 1000))

EOF
    slapd_modify "$SLAPD_DIR/bump.ldif"
}

# expect_installed WHAT DIR: with the faults removed, the same run replaces
# every output of DIR (each gets a new inode, FS_INODES has the old ones):
# the faulty runs had something to install.
expect_installed() {
    local f
    run_zonarium "${FS_ARGS[@]}"
    assert_eq "$1: status" 0 "$RUN_STATUS"
    for f in data named.zones a.example.db b.example.db out.ldif; do
        if printf '%s\n' "$FS_INODES" | grep -q -x -F "$(cd "$2" && stat -c '%n %i' "$f")"; then
            fail "$1: $f was not replaced"
        fi
    done
    assert_eq "$1: temporary files left" "" "$(temps_left "$2")"
    assert_ok "$1: command ran" test -e "$FS_CMD"
    rm -f "$FS_CMD"
}

# expect_fatal WHAT DIR MESSAGE [TEMPORARY FILES ALLOWED TO STAY...]: the run
# just made failed with "Fatal error: MESSAGE" as the last line of standard
# error and status 1, DIR's installed files match FS_BEFORE, no temporary
# file is left there except those named, and the command did not run.
expect_fatal() {
    local what=$1 dir=$2 message=$3
    shift 3
    assert_eq "$what: status" 1 "$RUN_STATUS"
    assert_eq "$what: message" "Fatal error: $message" "$(tail -n 1 "$RUN_STDERR_FILE")"
    same_sums "$what" "$FS_BEFORE" "$dir"
    assert_eq "$what: temporary files left" "" "$(temps_left "$dir" "$@")"
    assert_ok "$what: command not run" test ! -e "$FS_CMD"
    rm -f "$FS_CMD"
}

# A zone file that cannot be created in the middle of a large export, while
# the record set searches still run ahead of it on their own thread: the
# fatal error comes at once, and nothing is installed or left behind.
t_zone_unopenable_mid_export() {
    local out victim dn
    new_outdir
    out=$OUTDIR
    local args=(-H "$SLAPD_URI" -b "$BIG_BASE" "${READER[@]}" -o data -o db)
    run_zonarium "${args[@]}"
    assert_eq "complete export: status" 0 "$RUN_STATUS"
    FS_BEFORE=$(sums "$out")
    # The zone exported half-way, by the order of the data file; its serial
    # is raised so that its zone file is due.
    victim=$(grep '^Z' "$out/data" | sed -n "$((BIG_ZONES / 2))p" | cut -d: -f1 | cut -c2-)
    dn=$(LDAPNOINIT=1 ldapsearch -x -H "$SLAPD_URI" -b "$BIG_BASE" -LLL -o ldif-wrap=no \
        "(&(objectClass=DNSzone)(DNSzonename=$victim))" 1.1 | sed -n 's/^dn: //p')
    if [ -z "$victim" ] || [ -z "$dn" ]; then
        fail "no zone half-way through the export"
        return
    fi
    printf 'dn: %s\nchangetype: modify\nreplace: DNSserial\nDNSserial: 2099123102\n\n' "$dn" \
        >"$SLAPD_DIR/victim.ldif"
    slapd_modify "$SLAPD_DIR/victim.ldif" || return
    mkdir "$out/$victim.db.temp"
    run_zonarium "${args[@]}"
    rmdir "$out/$victim.db.temp"
    expect_fatal "zone file half-way unopenable" "$out" "Unable to open db-file for writing" data.temp
    assert_eq "zone file half-way unopenable: stderr is one line" 1 "$(lines_in "$RUN_STDERR_FILE")"
    rm -f "$out/data.temp"
}

# Each temporary file in turn is a symbolic link to /dev/full, and one zone
# file's temporary name is taken by a directory; a missing TINYDNSDIR.
t_full_device() {
    local out name
    new_outdir
    out=$OUTDIR
    install_small "$out" || return
    FS_BEFORE=$(sums "$out")
    FS_INODES=$(cd "$out" && stat -c '%n %i' -- *)
    bump_small || return
    for name in data.temp named.zones.temp a.example.db.temp out.ldif.temp; do
        ln -s /dev/full "$out/$name"
        run_zonarium "${FS_ARGS[@]}"
        expect_fatal "$name on a full device" "$out" "Unable to write file '$name'" data.temp
        # data.temp stays after a fatal error; the other temporary files go.
        if [ "$name" = data.temp ]; then
            assert_ok "$name: kept" test -L "$out/$name"
        else
            assert_ok "$name: removed" test ! -L "$out/$name"
        fi
        rm -f "$out/$name" "$out/data.temp"
    done

    mkdir "$out/b.example.db.temp"
    run_zonarium "${FS_ARGS[@]}"
    expect_fatal "zone file cannot be opened" "$out" "Unable to open db-file for writing" \
        data.temp b.example.db.temp
    rmdir "$out/b.example.db.temp"
    rm -f "$out/data.temp"

    RUN_ENV=("TINYDNSDIR=$SLAPD_DIR/no-such-directory")
    run_zonarium "${FS_ARGS[@]}"
    RUN_ENV=()
    expect_fatal "TINYDNSDIR missing" "$out" "Unable to open file 'data.temp' for writing"
    assert_ok "TINYDNSDIR missing: not created" test ! -e "$SLAPD_DIR/no-such-directory"

    expect_installed "no fault" "$out"
}

# make_unwritable DIR: makes DIR refuse new files for the program, and checks
# that it does. Root ignores mode bits, so as root the directory is made
# immutable; where that is not allowed the program runs as nobody instead
# (ZONARIUM_BIN then names a wrapper). Returns 1 when neither works.
UNWRITABLE_HOW=""
make_unwritable() {
    local dir=$1
    if [ "$(id -u)" -ne 0 ]; then
        chmod a-w "$dir"
        UNWRITABLE_HOW=mode
        ! touch "$dir/.probe" 2>/dev/null
        return
    fi
    if chattr +i "$dir" 2>/dev/null; then
        IMMUTABLE_DIR=$dir
        UNWRITABLE_HOW=immutable
        if touch "$dir/.probe" 2>/dev/null; then
            rm -f "$dir/.probe"
            return 1
        fi
        return 0
    fi
    if setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>/dev/null; then
        # nobody must reach the directory, the client file and the CA.
        chmod 711 "$SLAPD_DIR"
        chmod 755 "$dir"
        mkdir -p "$SLAPD_DIR/bin"
        printf '#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups %q "$@"\n' \
            "$ZONARIUM_BIN" >"$SLAPD_DIR/bin/as-nobody"
        chmod 755 "$SLAPD_DIR/bin/as-nobody"
        UNWRITABLE_HOW=nobody
        ! setpriv --reuid=nobody --regid=nogroup --clear-groups touch "$dir/.probe" 2>/dev/null
        return
    fi
    return 1
}

undo_unwritable() {
    case $UNWRITABLE_HOW in
    mode) chmod u+w "$1" ;;
    immutable)
        chattr -i "$1"
        IMMUTABLE_DIR=""
        ;;
    nobody) chmod 700 "$SLAPD_DIR" ;;
    esac
    UNWRITABLE_HOW=""
}

# An output directory that does not accept new files: whichever output is
# opened first names itself in the fatal error, and the installed files stay.
t_unwritable_dir() {
    local out bin=$ZONARIUM_BIN
    new_outdir
    out=$OUTDIR
    install_small "$out" || return
    FS_BEFORE=$(sums "$out")
    FS_INODES=$(cd "$out" && stat -c '%n %i' -- *)
    bump_small || return
    if ! make_unwritable "$out"; then
        undo_unwritable "$out"
        echo "skip - unwritable output directory: cannot make a directory unwritable here"
        return
    fi
    [ "$UNWRITABLE_HOW" = nobody ] && ZONARIUM_BIN=$SLAPD_DIR/bin/as-nobody
    # The command's marker file lives outside the directory.
    run_zonarium "${FS_ARGS[@]}"
    expect_fatal "unwritable ($UNWRITABLE_HOW), with LDIF file" "$out" "Unable to open LDIF-file for writing"
    run_zonarium -H "$SLAPD_URI" -b "$SMALL_BASE" "${READER[@]}" -o data -o db -e "touch $FS_CMD"
    expect_fatal "unwritable ($UNWRITABLE_HOW), tinydns first" "$out" "Unable to open file 'data.temp' for writing"
    run_zonarium -H "$SLAPD_URI" -b "$SMALL_BASE" "${READER[@]}" -o db -e "touch $FS_CMD"
    expect_fatal "unwritable ($UNWRITABLE_HOW), BIND only" "$out" "Unable to open file 'named.zones' for writing"
    ZONARIUM_BIN=$bin
    undo_unwritable "$out"
    expect_installed "writable again" "$out"
}

# ---------------------------------------------------------------------------

slapd_start || exit 1
write_small "$SLAPD_DIR/small.ldif"
slapd_load "$SLAPD_DIR/small.ldif" || exit 1
if [ ! -f "$ZONARIUM_SRC/bench/gen-ldif" ]; then
    echo "bench/gen-ldif is missing" >&2
    exit 1
fi
python3 "$ZONARIUM_SRC/bench/gen-ldif" --zones "$BIG_ZONES" --records 10 --base "$BIG_BASE" \
    --out "$SLAPD_DIR/big.ldif" || exit 1
load_offline "$SLAPD_DIR/big.ldif" || exit 1

FS_CMD="$SLAPD_DIR/fs.ran"
FS_ARGS=(-H "$SLAPD_URI" -b "$SMALL_BASE" "${READER[@]}" -o data -o db -Lout.ldif -e "touch $FS_CMD")

run_test "server killed, hung or timed out in mid-export of $BIG_ZONES zones" t_server_fails_mid_export
run_test "zone file unopenable half-way through $BIG_ZONES zones" t_zone_unopenable_mid_export
run_test "SIGTERM and SIGINT in mid-export of $BIG_ZONES zones" t_stop_mid_export
run_test "daemon outlives its server's absence" t_daemon_outage
run_test "full device behind each temporary file, zone file unopenable, TINYDNSDIR missing" t_full_device
run_test "output directory not writable" t_unwritable_dir
test_summary
