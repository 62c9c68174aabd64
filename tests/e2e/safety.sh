#!/bin/bash
# Operator safety against a real slapd: the shrink guard (one-shot runs and
# a foreground daemon), output paths that clash, the reasons of connection
# failures, the command's outcome, the signals, one writer at a time and the
# pid file, and the warnings for runs that would do nothing.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")
WARN_NO_SERVER='Warning - Could not connect to any LDAP server'
GUARD_DEFAULT='Warning - nothing installed, command not run (shrink guard: no zone left, or more than half of at least 10 lost); --force installs anyway, --max-shrink PERCENT sets the limit'

# zones_ldif OU N: an organizational unit OU below the base holding the zones
# z1.example .. zN.example, each with a name server.
zones_ldif() {
    local ou=$1 n=$2 i
    printf 'dn: ou=%s,%s\nobjectClass: organizationalUnit\nou: %s\n\n' "$ou" "$SLAPD_BASE" "$ou"
    for ((i = 1; i <= n; i++)); do
        cat <<EOF
dn: DNSzonename=z$i.example,ou=$ou,$SLAPD_BASE
objectClass: DNSzone
DNSzonename: z$i.example
DNSzonemaster: ns.z$i.example.
DNSadminmailbox: hostmaster.z$i.example.
DNSserial: $i
DNSrefresh: 3600
DNSretry: 900
DNSexpire: 604800
DNSminimum: 300

dn: cn=ns,DNSzonename=z$i.example,ou=$ou,$SLAPD_BASE
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.53

EOF
    done
}

files_in() {
    (cd "$1" && find . ! -type d -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
}

zones_in_data() { grep -c '^Z' "$1/data"; }
zones_in_list() { grep -c '^zone "' "$1/named.zones"; }

exited() {
    local state
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
    [ -z "$state" ] || [ "$state" = Z ]
}

# reap PID: the status of a background program that has ended.
reap() {
    wait "$1"
    REAP_STATUS=$?
    bg_stop "$1"
}

# ---------------------------------------------------------------------------
# The shrink guard

# Each row: the zones installed first (their OU), the zones the run then
# finds, the outputs, extra switches, and whether it installs. A refused run
# ends with status 1, installs and leaves nothing, and runs no command.
t_shrink_table() {
    local row from to outputs extra want ran="$SLAPD_DIR/shrink.ran" before
    for row in \
        "n12 n6  data,db -            yes  half of 12 lost is not more than half" \
        "n12 n5  data,db -            no   7 of 12 lost" \
        "n12 n5  data    -            no   the data file alone" \
        "n12 n5  db      -            no   the zone list alone" \
        "n3  n1  data,db -            yes  2 of 3 lost, fewer than 10 installed" \
        "n3  n0  data,db -            no   no zone left" \
        "n12 n5  data,db --force      yes  --force" \
        "n12 n5  data,db --max-shrink=60 yes 58% lost, 60% allowed" \
        "n12 n6  data,db --max-shrink=40 no  50% lost, 40% allowed" \
        "n3  n2  data,db --max-shrink=0 no   any loss refused" \
        "n3  n0  data,db --max-shrink=100 yes no guard" \
        "n0  n0  data,db -            yes  nothing installed before"; do
        read -r from to outputs extra want _ <<<"$row"
        local args=(-H "$SLAPD_URI" "${READER[@]}" -e "touch $ran")
        [[ $outputs == *data* ]] && args+=(-o data)
        [[ $outputs == *db* ]] && args+=(-o db)
        [ "$extra" != - ] && args+=("$extra")
        new_outdir
        rm -f "$ran"
        run_zonarium "${args[@]}" -b "ou=$from,$SLAPD_BASE"
        if [ "$RUN_STATUS" != 0 ]; then
            fail "$row: the first run failed: $RUN_STDERR"
            continue
        fi
        rm -f "$ran"
        before=$(installed_state .)
        run_zonarium "${args[@]}" -b "ou=$to,$SLAPD_BASE"
        if [ "$want" = yes ]; then
            assert_eq "$row: status" 0 "$RUN_STATUS"
            # Only an empty base is said to be one.
            local said=""
            [ "$to" = n0 ] &&
                said="Warning - no zone entry found below ou=n0,$SLAPD_BASE (filter objectclass=DNSzone), the outputs hold no zone"$'\n'
            assert_text_eq "$row: stderr" "$RUN_STDERR_FILE" "$said"
            assert_ok "$row: command ran" test -e "$ran"
            local n=${to#n}
            [[ $outputs == *data* ]] && assert_eq "$row: zones in data" "$n" "$(zones_in_data .)"
            [[ $outputs == *db* ]] && assert_eq "$row: zones in named.zones" "$n" "$(zones_in_list .)"
        else
            assert_eq "$row: status" 1 "$RUN_STATUS"
            same_state "$row" "$before" .
            assert_ok "$row: command not run" test ! -e "$ran"
            assert_eq "$row: last line" "Warning - nothing installed" \
                "$(tail -n 1 "$RUN_STDERR_FILE" | cut -d, -f1)"
        fi
    done

    # The message names each output with its counts and the first lost zones.
    new_outdir
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -o data -o db -b "ou=n12,$SLAPD_BASE"
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -o data -o db -b "ou=n5,$SLAPD_BASE"
    assert_text_eq "message" "$RUN_STDERR_FILE" \
        "Warning - the new named.zones would publish 5 zones where the installed one publishes 12, losing 7: z10.example z11.example z12.example z6.example z7.example and 2 more
Warning - the new data would publish 5 zones where the installed one publishes 12, losing 7: z10.example z11.example z12.example z6.example z7.example and 2 more
$GUARD_DEFAULT
"
}

# The data file compared is the one in TINYDNSDIR, and an LDIF file is held
# back with the rest.
t_shrink_tinydnsdir() {
    local tiny="$SLAPD_DIR/shrink-tiny" before_here before_tiny
    rm -rf "$tiny"
    mkdir -p "$tiny"
    new_outdir
    RUN_ENV=("TINYDNSDIR=$tiny")
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -o data -Lzones.ldif -b "ou=n12,$SLAPD_BASE"
    assert_eq "first run" 0 "$RUN_STATUS"
    before_here=$(installed_state .)
    before_tiny=$(installed_state "$tiny")
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -o data -Lzones.ldif -b "ou=n0,$SLAPD_BASE"
    RUN_ENV=()
    assert_eq "status" 1 "$RUN_STATUS"
    assert_eq "the installed data in TINYDNSDIR is named" \
        "Warning - the new data would publish 0 zones where the installed one publishes 12, losing 12: z1.example z10.example z11.example z12.example z2.example and 7 more" \
        "$(grep -v '^Warning - no zone entry found ' "$RUN_STDERR_FILE" | head -n 1)"
    same_state "working directory (LDIF file)" "$before_here" .
    same_state "TINYDNSDIR" "$before_tiny" "$tiny"
}

# A foreground daemon refuses a shrink in every cycle until the zones come
# back; started with --force it installs the shrunk set once and then guards
# again.
t_shrink_daemon() {
    local out counter="$SLAPD_DIR/shrink-daemon.count" pid stderr before i
    slapd_load_ou live 12 || return
    rm -f "$counter"
    new_outdir
    out=$OUTDIR
    zonarium_bg shrink-daemon -H "$SLAPD_URI" -b "ou=live,$SLAPD_BASE" "${READER[@]}" -o data -o db \
        -u 1 -e "echo run >>$counter"
    pid=$BG_PID stderr=$BG_STDERR_FILE
    if ! wait_until 10 count_at_least "$counter" 1; then
        fail "the first cycle did not install"
        bg_stop "$pid"
        return
    fi
    sleep 0.3
    before=$(installed_state "$out")
    held "$pid" delete_zones live 5 12 || return
    wait_until 15 matches_at_least "$stderr" '^Warning - nothing installed' 3 ||
        fail "the daemon did not refuse in three cycles"
    assert_ok "daemon alive" bg_running "$pid"
    same_state "refused cycles" "$before" "$out"
    assert_eq "refused cycles: command not run" 1 "$(lines_in "$counter")"
    # The zones come back: the next cycle installs them.
    held "$pid" slapd_load_ou live 12 || return
    wait_until 10 count_at_least "$counter" 2 || fail "no install after the zones came back"
    assert_eq "back: zones in data" 12 "$(zones_in_data "$out")"
    bg_stop "$pid"

    # Restarted with --force while most zones are gone: the first cycle
    # installs them; once the zones have come back, the guard holds again.
    delete_zones live 5 12 || return
    rm -f "$counter"
    zonarium_bg shrink-force -H "$SLAPD_URI" -b "ou=live,$SLAPD_BASE" "${READER[@]}" -o data -o db \
        -u 1 --force -e "echo run >>$counter"
    pid=$BG_PID stderr=$BG_STDERR_FILE
    wait_until 10 count_at_least "$counter" 1 || fail "--force: the first cycle did not install"
    assert_eq "--force: zones in data" 4 "$(zones_in_data "$out")"
    held "$pid" slapd_load_ou live 12 || return
    wait_until 10 count_at_least "$counter" 2 || fail "--force: the zones that came back were not installed"
    assert_eq "--force: zones back in data" 12 "$(zones_in_data "$out")"
    sleep 0.3
    before=$(installed_state "$out")
    held "$pid" delete_zones live 5 12 || return
    wait_until 10 matches_at_least "$stderr" '^Warning - nothing installed' 2 ||
        fail "--force: the guard did not come back after the first install"
    same_state "--force spent" "$before" "$out"
    assert_eq "--force spent: command not run again" 2 "$(lines_in "$counter")"
    bg_stop "$pid"
}

# held PID COMMAND...: runs COMMAND with the daemon PID stopped, so that
# no cycle of it reads the directory halfway through a load or delete of
# several zones (losing 5 of 12 passes the guard, and a cycle that saw 7 of
# 12 zones come back would install them).
held() {
    local pid=$1 rc=0
    shift
    kill -STOP "$pid"
    "$@" || rc=$?
    kill -CONT "$pid"
    return $rc
}

# slapd_load_ou OU N: (re)loads the zones z1..zN of OU, adding what is missing.
slapd_load_ou() {
    local f="$SLAPD_DIR/$1.ldif" out
    zones_ldif "$1" "$2" >"$f"
    if ! out=$(LDAPNOINIT=1 ldapadd -c -x -H "$SLAPD_URI" -D "$SLAPD_ROOTDN" -w "$SLAPD_ROOTPW" \
        -f "$f" 2>&1 >/dev/null) && ! grep -q 'Already exists' <<<"$out"; then
        fail "loading $1 failed: $out"
        return 1
    fi
}

# delete_zones OU FROM TO: deletes the zones zFROM..zTO of OU.
delete_zones() {
    local i dns=()
    for ((i = $2; i <= $3; i++)); do dns+=("DNSzonename=z$i.example,ou=$1,$SLAPD_BASE"); done
    LDAPNOINIT=1 ldapdelete -r -x -H "$SLAPD_URI" -D "$SLAPD_ROOTDN" -w "$SLAPD_ROOTPW" "${dns[@]}" ||
        { fail "deleting zones of $1 failed"; return 1; }
}

# ---------------------------------------------------------------------------
# Output paths that clash

# Each row: the environment (TINYDNSDIR or -), the switches, and the message.
# Nothing is connected to, opened or written, and the status is 1.
t_clashing_paths() {
    local row envspec args want before here
    for row in \
        "-|-o data -Ldata|the LDIF file 'data' is the tinydns data file 'data'" \
        "-|-o db -Lnamed.zones|the LDIF file 'named.zones' is the zone list 'named.zones'" \
        "-|-o data -Ldata.temp|the LDIF file 'data.temp' is the tinydns data file's temporary file 'data.temp'" \
        "-|-o db -Lz1.example.db|the LDIF file 'z1.example.db' is a zone file 'z1.example.db'" \
        "-|-o db -Lsub/../www.db|the LDIF file 'sub/../www.db' is a zone file 'www.db'" \
        "@here@|-o data -L./data|the LDIF file './data' is the tinydns data file '@here@/data'" \
        "@link@|-o data -Ldata|the LDIF file 'data' is the tinydns data file '@link@/data'" \
        "-|-o data -Lhard.ldif|the LDIF file 'hard.ldif' is the tinydns data file 'data'" \
        "-|-o data -o db --pidfile named.zones|the zone list 'named.zones' is the pid file 'named.zones'" \
        "-|-o db -Lzones.ldif --pidfile zones.ldif|the LDIF file 'zones.ldif' is the pid file 'zones.ldif'" \
        "-|-o db --bind-views -Lab/www.db|the LDIF file 'ab/www.db' is a zone file of view ab 'ab/www.db'" \
        "-|-o db --bind-views -Lany|the LDIF file 'any' is the directory of view any's zone files 'any'" \
        "-|-o data --metrics data|the tinydns data file 'data' is the metrics file 'data'" \
        "-|-o data --metrics=zonarium.prom --pidfile zonarium.prom.temp|the metrics file's temporary file 'zonarium.prom.temp' is the pid file 'zonarium.prom.temp'" \
        "-|-o db --metrics z1.example.db|the metrics file 'z1.example.db' is a zone file 'z1.example.db'"; do
        IFS='|' read -r envspec args want <<<"$row"
        new_outdir
        here=$OUTDIR
        mkdir sub
        printf 'old data\n' >data
        printf 'old zone\n' >z1.example.db
        ln -s "$here" "$SLAPD_DIR/link-to-out"
        [[ $args == *hard.ldif* ]] && ln data hard.ldif
        envspec=${envspec//@here@/$here}
        envspec=${envspec//@link@/$SLAPD_DIR/link-to-out}
        want=${want//@here@/$here}
        want=${want//@link@/$SLAPD_DIR/link-to-out}
        [ "$envspec" != - ] && RUN_ENV=("TINYDNSDIR=$envspec")
        before=$(installed_state .)
        slapd_log_mark
        # shellcheck disable=SC2086
        run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" $args -e 'touch ran'
        RUN_ENV=()
        rm -f "$SLAPD_DIR/link-to-out"
        assert_eq "$args: status" 1 "$RUN_STATUS"
        assert_text_eq "$args: message" "$RUN_STDERR_FILE" "Fatal error: output files clash: $want"$'\n'
        same_state "$args" "$before" .
        sleep 0.05
        if slapd_log_since | grep -q 'ACCEPT'; then fail "$args: the server was contacted"; fi
    done
}

# ---------------------------------------------------------------------------
# Connection failures

# Each row: the server list (a client file's URI line), the bind identity,
# the TLS CA, and the reason lines on standard error before the final
# warning. Status 1, nothing written. The last row fails over.
t_connection_failures() {
    local closed row uri dn pw ca want other
    closed=$(closed_port)
    other=$(slapd_make_ca stranger) || {
        fail "making a CA failed"
        return
    }
    for row in \
        "$SLAPD_URI|$SLAPD_READERDN|wrong|$SLAPD_CA|Warning - LDAP server $SLAPD_URI: bind as \"$SLAPD_READERDN\" failed: Invalid credentials (49)" \
        "$SLAPD_URI|cn=nobody,$SLAPD_BASE|$SLAPD_READERPW|$SLAPD_CA|Warning - LDAP server $SLAPD_URI: bind as \"cn=nobody,$SLAPD_BASE\" failed: Invalid credentials (49)" \
        "ldap://127.0.0.1:$closed|$SLAPD_READERDN|$SLAPD_READERPW|$SLAPD_CA|Warning - LDAP server ldap://127.0.0.1:$closed: StartTLS failed: Can't contact LDAP server (-1)" \
        "$SLAPD_LDAPS_URI|$SLAPD_READERDN|$SLAPD_READERPW|$other|Warning - TLS: peer cert untrusted or revoked (0x42)
Warning - LDAP server $SLAPD_LDAPS_URI: bind as \"$SLAPD_READERDN\" failed: Can't contact LDAP server (-1)" \
        "$SLAPD_LDAPS_URI|$SLAPD_READERDN|$SLAPD_READERPW|$SLAPD_DIR/no-such-ca.pem|Warning - TLS: could not use CA certificate file \`$SLAPD_DIR/no-such-ca.pem': Error while reading file. (-64)
Warning - LDAP server $SLAPD_LDAPS_URI: bind as \"$SLAPD_READERDN\" failed: Can't contact LDAP server (-1)"; do
        IFS='|' read -r uri dn pw ca want <<<"$row"
        want=${row#*|*|*|*|}
        new_outdir
        RUN_ENV=("LDAPTLS_CACERT=$ca")
        run_zonarium -H "$uri" -b "ou=n3,$SLAPD_BASE" -D "$dn" -w "$pw" -o data -o db -e 'touch ran'
        RUN_ENV=()
        assert_eq "$uri $dn $ca: status" 1 "$RUN_STATUS"
        assert_text_eq "$uri $dn $ca: stderr" "$RUN_STDERR_FILE" "$want
$WARN_NO_SERVER
"
        assert_eq "$uri $dn $ca: nothing written" "" "$(files_in .)"
    done

    # An ldap:// replica list whose first server is down: the second gets
    # its own StartTLS and binds over TLS.
    printf 'URI ldap://127.0.0.1:%s %s\n' "$closed" "$SLAPD_URI" >"$SLAPD_DIR/ldap.conf"
    new_outdir
    slapd_log_mark
    run_zonarium -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data
    : >"$SLAPD_DIR/ldap.conf"
    assert_eq "failover: status" 0 "$RUN_STATUS"
    assert_text_eq "failover: stderr" "$RUN_STDERR_FILE" \
        "Warning - LDAP server ldap://127.0.0.1:$closed: StartTLS failed: Can't contact LDAP server (-1)
"
    assert_eq "failover: zones in data" 3 "$(zones_in_data .)"
    wait_until 2 eval 'slapd_log_since | grep -q "BIND dn=\"$SLAPD_READERDN\" mech=SIMPLE .* ssf=[1-9]"' ||
        fail "failover: the bind did not go over TLS"
}

# ---------------------------------------------------------------------------
# The command

# A one-shot run whose command fails installs its files, warns with the
# status or the signal, and ends with status 1. The command gets SIGTERM at
# its default, though zonarium keeps it blocked for itself.
t_command_one_shot() {
    local row cmd want
    for row in "exit 3|Warning - command 'exit 3' exited with status 3" \
        "kill -KILL \$\$|Warning - command 'kill -KILL \$\$' was killed by signal 9 (Killed)" \
        "kill -TERM \$\$|Warning - command 'kill -TERM \$\$' was killed by signal 15 (Terminated)"; do
        cmd=${row%%|*}
        want=${row#*|}
        new_outdir
        run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data -o db -e "$cmd"
        assert_eq "$cmd: status" 1 "$RUN_STATUS"
        assert_text_eq "$cmd: stderr" "$RUN_STDERR_FILE" "$want"$'\n'
        assert_eq "$cmd: installed" 3 "$(zones_in_data .)"
    done
}

# A daemon whose command fails runs it again at each later cycle without
# regenerating (no file is replaced), until it succeeds; then it runs no
# more until the next regeneration.
t_command_retried() {
    local out counter="$SLAPD_DIR/retry.count" okfile="$SLAPD_DIR/retry.ok" pid stderr before n
    rm -f "$counter" "$okfile"
    new_outdir
    out=$OUTDIR
    zonarium_bg retry -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data -o db -u 1 \
        -e "echo run >>$counter; test -e $okfile"
    pid=$BG_PID stderr=$BG_STDERR_FILE
    wait_until 10 count_at_least "$counter" 1 || {
        fail "the first cycle did not run the command"
        bg_stop "$pid"
        return
    }
    sleep 0.2
    before=$(installed_state "$out")
    wait_until 10 count_at_least "$counter" 3 || fail "the failed command was not run again"
    same_state "retries" "$before" "$out"
    assert_ok "retries warn" matches_at_least "$stderr" \
        "^Warning - command 'echo run >>$counter; test -e $okfile' exited with status 1\$" 3
    touch "$okfile"
    n=$(($(lines_in "$counter")))
    wait_until 10 count_at_least "$counter" "$((n + 1))" || fail "no run after the fix"
    sleep 2.5
    n=$(lines_in "$counter")
    sleep 2.2
    assert_eq "a command that succeeded is not run again" "$n" "$(lines_in "$counter")"
    same_state "retries, then success" "$before" "$out"
    assert_ok "daemon alive" bg_running "$pid"
    bg_stop "$pid"
}

# ---------------------------------------------------------------------------
# Signals

# A foreground daemon with a long interval: SIGHUP regenerates at once and
# polling goes on; SIGTERM in the sleep ends it at once, with status 0, a
# short message, no temporary file and its pid file gone; SIGINT likewise.
t_signals() {
    local out counter="$SLAPD_DIR/signals.count" pidfile="$SLAPD_DIR/signals.pid" pid stderr sig start
    for sig in TERM INT; do
        rm -f "$counter"
        new_outdir
        out=$OUTDIR
        zonarium_bg "signals-$sig" -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data -o db \
            -Lzones.ldif -u 60 --pidfile "$pidfile" -e "echo run >>$counter"
        pid=$BG_PID stderr=$BG_STDERR_FILE
        wait_until 10 count_at_least "$counter" 1 || {
            fail "$sig: the first cycle did not install"
            bg_stop "$pid"
            return
        }
        assert_eq "$sig: pid file" "$pid" "$(cat "$pidfile" 2>/dev/null)"
        local first_data
        first_data=$(stat -c %i "$out/data")
        kill -HUP "$pid"
        wait_until 5 count_at_least "$counter" 2 || fail "$sig: SIGHUP did not regenerate at once"
        assert_ok "$sig: SIGHUP replaced data" test "$first_data" != "$(stat -c %i "$out/data")"
        assert_ok "$sig: alive after SIGHUP" bg_running "$pid"
        sleep 0.3
        start=$(date +%s%N)
        kill "-$sig" "$pid"
        if ! wait_until 5 exited "$pid"; then
            fail "$sig: the daemon did not stop in its sleep"
            bg_stop "$pid"
            continue
        fi
        reap "$pid"
        assert_eq "$sig: status" 0 "$REAP_STATUS"
        assert_eq "$sig: message" "zonarium stopped by SIG$sig" "$(tail -n 1 "$stderr")"
        # Beside the one warning that this server offers no content
        # synchronization.
        assert_eq "$sig: stderr is that line" 1 "$(grep -vc '^Warning - no content synchronization from ' "$stderr")"
        assert_ok "$sig: pid file removed" test ! -e "$pidfile"
        assert_eq "$sig: files left" "data named.zones z1.example.db z2.example.db z3.example.db zones.ldif" \
            "$(files_in "$out")"
        assert_eq "$sig: no temporary file" "" "$(cd "$out" && find . -name '*.temp')"
        if [ $((($(date +%s%N) - start) / 1000000)) -gt 3000 ]; then fail "$sig: stopping took over 3 s"; fi
    done
}

# ---------------------------------------------------------------------------
# One writer at a time

# While a daemon writes in a directory, a one-shot run, a second foreground
# daemon and a detached daemon for the same outputs refuse at once with
# status 1 and the first one's pid; nothing changes, the lock leaves no file
# and the first daemon's pid file stays. TINYDNSDIR counts the same way.
t_one_writer() {
    local out tiny="$SLAPD_DIR/lock-tiny" pid pidfile="$SLAPD_DIR/lock.pid" before before_tiny mode
    rm -rf "$tiny"
    mkdir -p "$tiny"
    new_outdir
    out=$OUTDIR
    RUN_ENV=("TINYDNSDIR=$tiny")
    zonarium_bg lock-first -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data -o db -u 1 \
        --pidfile "$pidfile"
    pid=$BG_PID
    RUN_ENV=()
    wait_until 10 test -f "$tiny/data" || {
        fail "the first daemon did not install"
        bg_stop "$pid"
        return
    }
    sleep 0.3
    assert_eq "no lock file in the working directory" "named.zones z1.example.db z2.example.db z3.example.db" \
        "$(files_in "$out")"
    assert_eq "no lock file in TINYDNSDIR" "data" "$(files_in "$tiny")"
    before=$(installed_state "$out")
    before_tiny=$(installed_state "$tiny")

    local bin=$ZONARIUM_BIN link="$SLAPD_DIR/bin/zonariumd"
    mkdir -p "$SLAPD_DIR/bin"
    ln -sf "$(readlink -f "$ZONARIUM_BIN")" "$link"
    for mode in one-shot daemon detached; do
        local extra=()
        [ "$mode" = daemon ] && extra=(-u 1)
        [ "$mode" = detached ] && ZONARIUM_BIN=$link
        RUN_ENV=("TINYDNSDIR=$tiny")
        run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data -o db "${extra[@]}" \
            --pidfile "$pidfile"
        RUN_ENV=()
        ZONARIUM_BIN=$bin
        assert_eq "$mode: status" 1 "$RUN_STATUS"
        assert_text_eq "$mode: message" "$RUN_STDERR_FILE" \
            "Fatal error: another zonarium (pid $pid) writes in '$tiny'"$'\n'
    done
    # Only the directory of the data file is shared here.
    new_outdir
    RUN_ENV=("TINYDNSDIR=$tiny")
    run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data
    RUN_ENV=()
    assert_eq "TINYDNSDIR shared: status" 1 "$RUN_STATUS"
    assert_eq "TINYDNSDIR shared: nothing written" "" "$(files_in .)"
    # The BIND files' directory alone.
    cd "$out" || return
    run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o db
    assert_eq "working directory shared: message" \
        "Fatal error: another zonarium (pid $pid) writes in '$out'" "$RUN_STDERR"
    same_state "working directory" "$before" "$out"
    same_state "TINYDNSDIR" "$before_tiny" "$tiny"
    assert_eq "the first daemon's pid file stays" "$pid" "$(cat "$pidfile" 2>/dev/null)"
    bg_stop "$pid"

    # Gone with its process: the lock is free again, also while a process
    # the command left behind lives on.
    new_outdir
    run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data \
        -e "sleep 20 </dev/null >/dev/null 2>&1 & echo \$! >$SLAPD_DIR/lock.sleeper"
    assert_eq "with a leftover child: status" 0 "$RUN_STATUS"
    run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data
    assert_eq "the command's child holds no lock" 0 "$RUN_STATUS"
    kill "$(cat "$SLAPD_DIR/lock.sleeper")" 2>/dev/null
}

# ---------------------------------------------------------------------------
# Runs that would do nothing, and over-long arguments

t_no_op_warnings() {
    local row args want long
    long=$(printf 'b%.0s' {1..4096})
    for row in "-o bind|Warning - -o bind selects no output; the words are data and db" \
        "-|Warning - no output selected; give -o data, -o db or -L" \
        "-o data -o bind|Warning - -o bind selects no output; the words are data and db" \
        "-o data -b $long|argument of -b too long (4096 bytes, at most 4095)"; do
        IFS='|' read -r args want <<<"$row"
        [ "$args" = - ] && args=""
        new_outdir
        # shellcheck disable=SC2086
        run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" $args
        assert_text_eq "$args: stderr" "$RUN_STDERR_FILE" "$want"$'\n'
    done
    # A command too long to take is no run without its command: a usage
    # error before anything is contacted or written. One of 4095 bytes runs.
    new_outdir
    run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data -e "true #$long"
    assert_eq "-e of 4102 bytes: status" 1 "$RUN_STATUS"
    assert_text_eq "-e of 4102 bytes: stderr" "$RUN_STDERR_FILE" "argument of -e too long (4102 bytes, at most 4095)"$'\n'
    assert_eq "-e of 4102 bytes: nothing written" "" "$(ls -A)"
    run_zonarium -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -o data -e "touch ran #${long:0:4084}"
    assert_eq "-e of 4095 bytes: status" 0 "$RUN_STATUS"
    assert_ok "-e of 4095 bytes: the command ran" test -f ran
    # A daemon says it once, not once per cycle.
    new_outdir
    zonarium_bg noop -H "$SLAPD_URI" -b "ou=n3,$SLAPD_BASE" "${READER[@]}" -u 1 -v
    local pid=$BG_PID
    wait_until 10 matches_at_least "$BG_STDOUT_FILE" '^Connected to' 3 || fail "the daemon did not cycle"
    bg_stop "$pid"
    assert_eq "daemon: warned once" 1 "$(grep '^Warning' "$BG_STDERR_FILE" | grep -vc '^Warning - no content synchronization from ')"
    assert_eq "daemon: the fallback to polling told once" 1 \
        "$(grep -c '^Warning - no content synchronization from ' "$BG_STDERR_FILE")"
    assert_eq "daemon: the warning" "Warning - no output selected; give -o data, -o db or -L" \
        "$(head -n 1 "$BG_STDERR_FILE")"
}

# ---------------------------------------------------------------------------

slapd_start || exit 1
for subtree in n12:12 n6:6 n5:5 n3:3 n2:2 n1:1 n0:0; do
    zones_ldif "${subtree%%:*}" "${subtree#*:}" >"$SLAPD_DIR/${subtree%%:*}.ldif"
    slapd_load "$SLAPD_DIR/${subtree%%:*}.ldif" || exit 1
done
run_test "shrink guard thresholds, one-shot" t_shrink_table
run_test "shrink guard with TINYDNSDIR and an LDIF file" t_shrink_tinydnsdir
run_test "shrink guard in a daemon, and --force once" t_shrink_daemon
run_test "output paths that clash" t_clashing_paths
run_test "connection failures say why and fail" t_connection_failures
run_test "failed command, one-shot" t_command_one_shot
run_test "failed command retried by the daemon" t_command_retried
run_test "SIGHUP, SIGTERM and SIGINT" t_signals
run_test "one writer at a time" t_one_writer
run_test "runs that would do nothing" t_no_op_warnings
test_summary
