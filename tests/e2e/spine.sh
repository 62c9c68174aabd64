#!/bin/bash
# The run cycle against a real slapd: reaching no server, failover, StartTLS,
# installation of the outputs by rename, the command, the foreground and the
# detached daemon, the empty-directory guard and write errors.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

WARN_NO_SERVER=$'Warning - Could not connect to any LDAP server\n'
WARN_NO_SERIAL="Warning - no zone with a readable DNSserial found below $SLAPD_BASE (filter objectclass=DNSzone), nothing installed"$'\n'
READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")

# Two zones, each with a name server and an address, serials 10 and 20.
write_zones() {
    two_zones_ldif "$SLAPD_BASE" >"$1"
}

# set_serials A B: replaces the DNSserial values of the two zones.
set_serials() {
    local f="$SLAPD_DIR/serials.ldif"
    cat >"$f" <<EOF
dn: DNSzonename=a.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: $1

dn: DNSzonename=b.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: $2

EOF
    slapd_modify "$f"
}

load_zones() {
    slapd_reset || return 1
    write_zones "$SLAPD_DIR/zones.ldif"
    slapd_load "$SLAPD_DIR/zones.ldif"
}

# Every file below DIR with its inode, modification time, size and mode.
snapshot() {
    (cd "$1" && find . ! -type d -printf '%P %i %T@ %s %m\n' | LC_ALL=C sort)
}

# Files below DIR, one per line.
files_in() {
    (cd "$1" && find . ! -type d -printf '%P\n' | LC_ALL=C sort)
}

# The nice value of a process: field 19 of /proc/PID/stat, counted here
# after the parenthesised name, which may hold blanks.
nice_of() {
    sed 's/^.*) //' "/proc/$1/stat" | cut -d' ' -f17
}

# ---------------------------------------------------------------------------

# A one-shot run that reaches no server says why for the server, warns,
# ends with status 1 (a failure, for cron and systemd to see) and leaves the
# output directory as it was, for each kind of server list entry.
t_no_server() {
    local port uri want_out want_why row
    port=$(closed_port)
    slapd_reset
    for row in "ldaps://127.0.0.1:$port||bind as \"$SLAPD_READERDN\" failed" \
        "ldap://127.0.0.1:$port|ldap_start_tls_s to ldap://127.0.0.1:$port failed with err Can't contact LDAP server!"$'\n'"|StartTLS failed" \
        "host||bind as \"$SLAPD_READERDN\" failed"; do
        uri=${row%%|*}
        want_why=${row##*|}
        want_out=${row#*|}
        want_out=${want_out%|*}
        new_outdir
        printf 'old\n' >data
        printf 'old\n' >named.zones
        local before label=$uri
        before=$(snapshot .)
        if [ "$uri" = host ]; then
            label=127.0.0.1:$port
            run_zonarium -h 127.0.0.1 -p "$port" -b "$SLAPD_BASE" "${READER[@]}" -o data -o db -e 'touch ran'
        else
            run_zonarium -H "$uri" -b "$SLAPD_BASE" "${READER[@]}" -o data -o db -e 'touch ran'
        fi
        assert_eq "$uri: status" 1 "$RUN_STATUS"
        assert_text_eq "$uri: stderr" "$RUN_STDERR_FILE" \
            "Warning - LDAP server $label: $want_why: Can't contact LDAP server (-1)
$WARN_NO_SERVER"
        assert_text_eq "$uri: stdout" "$RUN_STDOUT_FILE" "$want_out"
        assert_eq "$uri: output directory untouched" "$before" "$(snapshot .)"
    done
}

# The server list of a client configuration file is walked past an
# unreachable server and a server that refuses the bind; the third entry
# binds and the fourth is never tried. URI entries and host entries.
t_failover() {
    local closed closed2 conf="$SLAPD_DIR/ldap.conf"
    closed=$(closed_port)
    closed2=$(closed_port)
    slapd_reset
    [ -n "${EXTRA_PID:-}" ] || slapd_start_extra refusing "not-$SLAPD_READERPW" || {
        fail "second server did not start"
        return
    }

    printf 'URI ldaps://127.0.0.1:%s %s %s ldap://127.0.0.1:%s\n' \
        "$closed" "$EXTRA_URI" "$SLAPD_URI" "$closed2" >"$conf"
    local refused_before
    refused_before=$(grep -c 'RESULT tag=97 err=49' "$EXTRA_LOG")
    new_outdir
    run_zonarium -b "$SLAPD_BASE" "${READER[@]}" -v -o data
    assert_eq "URI list: status" 0 "$RUN_STATUS"
    assert_text_eq "URI list: verbose lines" "$RUN_STDOUT_FILE" \
        "ldap_initialization successful (ldaps://127.0.0.1:$closed)
ldap_initialization successful ($EXTRA_URI)
ldap_initialization successful ($SLAPD_URI)
Connected to $SLAPD_URI as \"$SLAPD_READERDN\"
"
    # The servers passed over say why, the run succeeds.
    assert_text_eq "URI list: stderr" "$RUN_STDERR_FILE" \
        "Warning - LDAP server ldaps://127.0.0.1:$closed: bind as \"$SLAPD_READERDN\" failed: Can't contact LDAP server (-1)
Warning - LDAP server $EXTRA_URI: bind as \"$SLAPD_READERDN\" failed: Invalid credentials (49)
Warning - no zone entry found below $SLAPD_BASE (filter objectclass=DNSzone), the outputs hold no zone
"
    assert_ok "URI list: data installed" test -f data
    assert_eq "URI list: the second server refused one bind" \
        "$((refused_before + 1))" "$(grep -c 'RESULT tag=97 err=49' "$EXTRA_LOG")"

    printf 'HOST 127.0.0.1:%s 127.0.0.1:%s 127.0.0.1:%s 127.0.0.1:%s\n' \
        "$closed" "$EXTRA_PORT" "$SLAPD_PORT" "$closed2" >"$conf"
    new_outdir
    run_zonarium -b "$SLAPD_BASE" "${READER[@]}" -v -o data
    assert_eq "HOST list: status" 0 "$RUN_STATUS"
    assert_text_eq "HOST list: verbose lines" "$RUN_STDOUT_FILE" \
        "Connected to 127.0.0.1:$SLAPD_PORT:389 as \"$SLAPD_READERDN\"
"
    assert_eq "HOST list: the second server refused one more bind" \
        "$((refused_before + 2))" "$(grep -c 'RESULT tag=97 err=49' "$EXTRA_LOG")"
    : >"$conf"
}

# The reader's bind, as the server logged it since the last mark, went over a
# connection with a TLS security strength.
bound_over_tls() {
    slapd_log_since | grep -q "BIND dn=\"$SLAPD_READERDN\" mech=SIMPLE .* ssf=[1-9]"
}

# StartTLS on an ldap:// URI and TLS on an ldaps:// URI, with the test CA.
t_tls_trusted() {
    local uri
    load_zones || return
    for uri in "$SLAPD_URI" "$SLAPD_LDAPS_URI"; do
        new_outdir
        slapd_log_mark
        run_zonarium -H "$uri" -b "$SLAPD_BASE" "${READER[@]}" -o data
        assert_eq "$uri: status" 0 "$RUN_STATUS"
        assert_text_eq "$uri: stderr" "$RUN_STDERR_FILE" ""
        assert_ok "$uri: data holds the zones" grep -q '^Za.example:' data
        assert_ok "$uri: the bind went over TLS" wait_until 2 bound_over_tls
    done
    slapd_log_mark
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data
    assert_ok "ldap:// asks for StartTLS" \
        wait_until 2 eval 'slapd_log_since | grep -q " STARTTLS$"'
}

# A server certificate from a CA the client does not trust: StartTLS fails
# with its message and the TLS layer's verdict, and the run moves on to the
# next entry, which gets a StartTLS of its own (it fails the same way): no
# entry ever binds in plain text, and the run reached no server.
t_tls_untrusted() {
    local other
    other=$(slapd_make_ca untrusted) || {
        fail "making a second CA failed"
        return
    }
    load_zones || return
    local second="ldap://localhost:$SLAPD_PORT"
    printf 'URI %s %s\n' "$SLAPD_URI" "$second" >"$SLAPD_DIR/ldap.conf"
    new_outdir
    slapd_log_mark
    RUN_ENV=("LDAPTLS_CACERT=$other")
    run_zonarium -b "$SLAPD_BASE" "${READER[@]}" -o data -o db
    RUN_ENV=()
    : >"$SLAPD_DIR/ldap.conf"
    assert_eq "status" 1 "$RUN_STATUS"
    assert_text_eq "stdout" "$RUN_STDOUT_FILE" \
        "ldap_start_tls_s to $SLAPD_URI failed with err Connect error!
ldap_start_tls_s to $second failed with err Connect error!
"
    assert_text_eq "stderr" "$RUN_STDERR_FILE" \
        "Warning - TLS: peer cert untrusted or revoked (0x42)
Warning - LDAP server $SLAPD_URI: StartTLS failed: Connect error (-11)
Warning - TLS: peer cert untrusted or revoked (0x42)
Warning - LDAP server $second: StartTLS failed: Connect error (-11)
$WARN_NO_SERVER"
    assert_eq "no file written" "" "$(files_in .)"
    sleep 0.1
    assert_eq "both entries asked for StartTLS" 2 "$(slapd_log_since | grep -c ' STARTTLS$')"
    if slapd_log_since | grep -q "BIND dn=\"$SLAPD_READERDN\""; then
        fail "an entry bound after its StartTLS failed"
    fi
}

# One-shot run: every output is written under a temporary name and renamed
# into place (a hard link to the old file keeps the old content), with mode
# 0644 whatever the caller's umask; the command runs once, after the
# installation.
t_install_by_rename() {
    local links="$SLAPD_DIR/links" counter="$SLAPD_DIR/install.count" f
    load_zones || return
    rm -rf "$links" "$counter"
    mkdir -p "$links"
    new_outdir
    for f in data named.zones a.example.db b.example.db; do
        printf 'old %s\n' "$f" >"$f"
        ln "$f" "$links/$f"
    done
    local saved_umask
    saved_umask=$(umask)
    umask 077
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data -o db \
        -e "if test -f data && test ! -e data.temp; then echo installed; else echo early; fi >>$counter"
    umask "$saved_umask"
    assert_eq "status" 0 "$RUN_STATUS"
    assert_text_eq "stderr" "$RUN_STDERR_FILE" ""
    assert_eq "files left" "a.example.db b.example.db data named.zones" "$(files_in . | tr '\n' ' ' | sed 's/ $//')"
    for f in data named.zones a.example.db b.example.db; do
        assert_text_eq "$f: the old file was replaced, not rewritten" "$links/$f" "old $f"$'\n'
        assert_eq "$f: mode" 644 "$(stat -c %a "$f")"
        if grep -q '^old ' "$f"; then fail "$f: still the old content"; fi
    done
    assert_ok "data holds zone a" grep -q '^Za.example:ns.a.example.:hostmaster.a.example.:10:' data
    assert_ok "named.zones names zone b" grep -q '^zone "b.example" IN {$' named.zones
    assert_text_eq "the command ran once, after the installation" "$counter" $'installed\n'

    # zonarium ignores SIGPIPE for itself; the command must get it back at
    # its default, or a pipeline in it would not end as the shell expects.
    local ignored="$SLAPD_DIR/sigign"
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data \
        -e "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status >$ignored"
    assert_eq "status with the signal check" 0 "$RUN_STATUS"
    assert_ok "the command runs with SIGPIPE not ignored" \
        test "$(( 0x$(cat "$ignored") & (1 << 12) ))" -eq 0
}

# TINYDNSDIR names another directory: data is installed there, the BIND files
# stay in the working directory.
t_tinydnsdir() {
    load_zones || return
    local tiny="$SLAPD_DIR/tinydns-root"
    rm -rf "$tiny"
    mkdir -p "$tiny"
    new_outdir
    RUN_ENV=("TINYDNSDIR=$tiny")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data -o db
    RUN_ENV=()
    assert_eq "status" 0 "$RUN_STATUS"
    assert_eq "files in TINYDNSDIR" "data" "$(files_in "$tiny")"
    assert_eq "files in the working directory" "a.example.db b.example.db named.zones" \
        "$(files_in . | tr '\n' ' ' | sed 's/ $//')"
    local msg
    msg=$(check_tinydns "$tiny") || fail "$msg"
    msg=$(check_namedconf .) || fail "$msg"
}

# A foreground daemon regenerates after every serial change, also one that
# keeps the sum of the serials, leaves everything alone while nothing
# changes, and outlives a cycle in which no zone has a readable serial.
t_foreground_daemon() {
    local counter="$SLAPD_DIR/daemon.count" out snap data_before
    load_zones || return
    rm -f "$counter"
    new_outdir
    out=$OUTDIR
    zonarium_bg daemon -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data -o db -Lzones.ldif \
        -u 1 -v -e "echo run >>$counter"
    local pid=$BG_PID stdout=$BG_STDOUT_FILE stderr=$BG_STDERR_FILE
    local cycles

    if ! wait_until 10 count_at_least "$counter" 1; then
        fail "the first cycle did not regenerate"
        bg_stop "$pid"
        return
    fi
    assert_ok "first cycle installed data" grep -q '^Za.example:[^:]*:[^:]*:10:' "$out/data"
    assert_eq "foreground daemon's nice value" 19 "$(nice_of "$pid")"

    # Two more cycles without a change.
    snap=$(snapshot "$out")
    cycles=$(grep -c '^Connected to' "$stdout")
    wait_until 10 matches_at_least "$stdout" '^Connected to' "$((cycles + 2))" ||
        fail "the daemon stopped cycling"
    assert_eq "unchanged serials: command not run again" 1 "$(lines_in "$counter")"
    assert_eq "unchanged serials: outputs untouched" "$snap" "$(snapshot "$out")"

    # One serial up, the other down: same count, same sum.
    set_serials 11 19
    wait_until 10 count_at_least "$counter" 2 || fail "a sum-keeping change was not seen"
    assert_ok "new serial installed" grep -q '^Za.example:[^:]*:[^:]*:11:' "$out/data"
    assert_ok "new serial in the zone file" grep -q $'^\t11\t; Serial$' "$out/a.example.db"

    set_serials 12 19
    wait_until 10 count_at_least "$counter" 3 || fail "a raised serial was not seen"
    assert_ok "raised serial installed" grep -q '^Za.example:[^:]*:[^:]*:12:' "$out/data"

    # No zone with a readable serial: the daemon warns, installs nothing at
    # all (no data, no zone list, no zone file), leaves no temporary file,
    # does not run the command, and goes on.
    local state_before
    state_before=$(installed_state "$out")
    set_serials none none
    wait_until 10 matches_at_least "$stderr" '^Warning - no zone' 1 ||
        fail "the guard did not warn"
    cycles=$(grep -c '^Connected to' "$stdout")
    wait_until 10 matches_at_least "$stdout" '^Connected to' "$((cycles + 2))" ||
        fail "the daemon stopped cycling after the guard"
    assert_ok "daemon alive after the guard" bg_running "$pid"
    assert_eq "guard warning, once" 1 "$(grep -c -x -F -- "${WARN_NO_SERIAL%$'\n'}" "$stderr")"
    assert_eq "guard: every installed file keeps its inode and content, no file added" \
        "$state_before" "$(installed_state "$out")"
    assert_eq "guard: command not run" 3 "$(lines_in "$counter")"

    # Readable again: back to work.
    set_serials 13 19
    wait_until 10 count_at_least "$counter" 4 || fail "no regeneration after the guard"
    assert_ok "serial after the guard installed" grep -q '^Za.example:[^:]*:[^:]*:13:' "$out/data"
    assert_eq "one change message per regeneration" 5 \
        "$(grep -c '^DNSserial has changed in LDAP zone(s)$' "$stdout")"
    assert_ok "daemon still alive" bg_running "$pid"
    bg_stop "$pid"
    local msg
    msg=$(check_tinydns "$out") || fail "$msg"
    msg=$(check_namedconf "$out") || fail "$msg"
}

# Invoked as zonariumd the program detaches: the caller gets status 0 at once
# and the child, at nice 19, carries on with the cycles.
t_detached_daemon() {
    local link="$SLAPD_DIR/bin/zonariumd" pidfile="$SLAPD_DIR/detached.pid" pid
    load_zones || return
    mkdir -p "$SLAPD_DIR/bin"
    ln -sf "$(readlink -f "$ZONARIUM_BIN")" "$link"
    rm -f "$pidfile"
    new_outdir
    local bin=$ZONARIUM_BIN
    ZONARIUM_BIN=$link
    # The command's shell is a child of the daemon: $PPID is the daemon's pid.
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data -u 1 \
        -e "echo \$PPID >>$pidfile"
    ZONARIUM_BIN=$bin
    assert_eq "caller's status" 0 "$RUN_STATUS"
    if ! wait_until 10 count_at_least "$pidfile" 1; then
        fail "the detached daemon did not regenerate"
        return
    fi
    pid=$(head -n 1 "$pidfile")
    _T_BG_PIDS+=("$pid")
    assert_ok "data installed by the detached daemon" grep -q '^Za.example:' data
    assert_eq "detached daemon's nice value" 19 "$(nice_of "$pid")"
    set_serials 14 19
    wait_until 10 count_at_least "$pidfile" 2 || fail "the detached daemon did not see a change"
    bg_stop "$pid"
}

# A write error on data.temp is fatal, names the file, installs nothing and
# runs no command; the old data file keeps its content.
t_write_error() {
    load_zones || return
    new_outdir
    printf 'old data\n' >data
    ln -s /dev/full data.temp
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data -e 'touch ran'
    assert_eq "status" 1 "$RUN_STATUS"
    assert_eq "last line of stderr" "Fatal error: Unable to write file 'data.temp'" \
        "$(tail -n 1 "$RUN_STDERR_FILE")"
    assert_text_eq "old data intact" data $'old data\n'
    assert_ok "command not run" test ! -e ran
}

# The -e commands that the README, the man page and the example settings
# show, each once, written out on one line: tinydns-data's directory is
# /etc/tinydns/root there, as TINYDNSDIR says.
doc_commands() {
    python3 - "$ZONARIUM_SRC" <<'EOF'
import re, sys
src = sys.argv[1]
texts = [open(src + "/README.md").read(),
         open(src + "/doc/zonarium.8").read().replace("\\-", "-").replace("\\e", "\\")]
seen = []
for text in texts:
    for m in re.finditer(r'-e "([^"]*)"', text):
        cmd = " ".join(m.group(1).split())
        if cmd == "${ZONARIUM_EXEC}":
            cmd = re.search(r"^ZONARIUM_EXEC=(.*)$", open(src + "/examples/zonarium.default").read(), re.M).group(1)
        if "&&" in cmd or "tinydns" in cmd:
            if cmd not in seen:
                seen.append(cmd)
for cmd in seen:
    print(cmd)
EOF
}

# Every -e command of the documentation works as written from the unit's
# working directory (not TINYDNSDIR), with /etc/tinydns/root standing for
# the test's TINYDNSDIR, the installed examples for those of the source
# tree, and rndc and named-checkconf for named's own (they only log that
# they ran).
t_documented_commands() {
    local tiny="$SLAPD_DIR/doc-tiny" stubs="$SLAPD_DIR/doc-stubs" cmd n=0 calls
    mkdir -p "$tiny" "$stubs"
    printf '#!/bin/sh\necho "rndc $*" >>%s/calls\n' "$stubs" >"$stubs/rndc"
    printf '#!/bin/sh\necho "named-checkconf $*" >>%s/calls\n' "$stubs" >"$stubs/named-checkconf"
    chmod +x "$stubs/rndc" "$stubs/named-checkconf"
    slapd_reset
    write_zones "$SLAPD_DIR/doc.ldif" && slapd_load "$SLAPD_DIR/doc.ldif" || return
    while IFS= read -r cmd; do
        n=$((n + 1))
        rm -f "$tiny"/* "$stubs/calls"
        new_outdir
        cmd=${cmd//\/etc\/tinydns\/root/$tiny}
        cmd=${cmd//\/usr\/sbin\/rndc/rndc}
        cmd=${cmd//\/usr\/local\/share\/zonarium\/examples/$ZONARIUM_SRC/examples}
        RUN_ENV=("TINYDNSDIR=$tiny")
        PATH="$stubs:$PATH" run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data -o db -e "$cmd"
        RUN_ENV=()
        assert_eq "$cmd: status" 0 "$RUN_STATUS"
        assert_text_eq "$cmd: stderr" "$RUN_STDERR_FILE" ""
        calls=$(cat "$stubs/calls" 2>/dev/null)
        case $cmd in
        *tinydns-data*) assert_ok "$cmd: data compiled in TINYDNSDIR" test -s "$tiny/data.cdb" ;;
        esac
        case $cmd in
        *rndc*) [ -n "$calls" ] || fail "$cmd: rndc did not run" ;;
        esac
    done < <(doc_commands)
    [ "$n" -ge 3 ] || fail "only $n documented commands found"
}

slapd_start || exit 1
run_test "no server reachable" t_no_server
run_test "failover past an unreachable server and a refused bind" t_failover
run_test "StartTLS and ldaps with the test CA" t_tls_trusted
run_test "StartTLS with an untrusted CA" t_tls_untrusted
run_test "outputs installed by rename, command run once" t_install_by_rename
run_test "TINYDNSDIR elsewhere" t_tinydnsdir
run_test "foreground daemon" t_foreground_daemon
run_test "detached daemon" t_detached_daemon
run_test "write error on data.temp" t_write_error
run_test "every -e command of the documentation works as written" t_documented_commands
test_summary
