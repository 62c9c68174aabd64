#!/bin/bash
# Soak: a foreground daemon (-u 1) against a directory of SOAK_ZONES zones
# (default 1000, 10 record sets each) while serials change at random every
# one to four seconds, for SECONDS (the first argument, else SOAK_SECONDS,
# else 20). The daemon's command copies each installed data file and
# compiles the copy with tinydns-data, and logs what it found. Checked:
#   - every regeneration installed a complete data file that compiles (the
#     line count a complete export of the directory has), every zone file,
#     and no temporary file was left at that moment;
#   - the command ran exactly once per regeneration (one log line per
#     "DNSserial has changed" line, each for a newly installed data file),
#     and no cycle regenerated without a change;
#   - the data file installed last holds every zone's final serial;
#   - resident memory after the last regeneration and after the last cycle
#     is within 10% of that after the first regeneration.
# Then, unless SOAK_VALGRIND=0, valgrind's leak check of a daemon that
# regenerates in three cycles and is then stopped by SIGTERM (valgrind still
# runs its leak check when the program ends by a signal).
#
# scripts/soak runs this for 120 s (make soak).

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

SOAK_SECONDS=${1:-${SOAK_SECONDS:-20}}
SOAK_ZONES=${SOAK_ZONES:-1000}
case "$SOAK_SECONDS$SOAK_ZONES" in
*[!0-9]*)
    echo "usage: soak.sh [SECONDS]  (SOAK_SECONDS, SOAK_ZONES: numbers)" >&2
    exit 2
    ;;
esac
SOAK_BASE="dc=soak,$SLAPD_BASE"
VG_BASE="dc=vg,$SLAPD_BASE"
READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")
TINYDNS_DATA=$(command -v tinydns-data || echo /usr/sbin/tinydns-data)

# AddressSanitizer keeps freed memory in quarantine, so resident memory says
# nothing about leaks there (LeakSanitizer does that job), and valgrind
# cannot run such a binary.
SANITIZED=0
if ldd "$ZONARIUM_BIN" 2>/dev/null | grep -q 'libasan'; then
    SANITIZED=1
fi

_ldap_up() {
    slapd_answers "$SLAPD_DIR" "$SLAPD_PID" "$SLAPD_URI"
}

# Stops the server, adds the LDIF files with slapadd (far quicker than
# ldapadd for tens of thousands of entries) and starts it again with the
# same configuration and ports.
load_offline() {
    local f out
    slapd_stop
    for f in "$@"; do
        if ! out=$(slapadd -q -f "$SLAPD_DIR/slapd.conf" -l "$f" 2>&1); then
            echo "slapadd of $f failed: $out" >&2
            return 1
        fi
    done
    slapd -d 256 -f "$SLAPD_DIR/slapd.conf" -h "$SLAPD_URI/ $SLAPD_LDAPS_URI/" \
        </dev/null >>"$SLAPD_DIR/slapd.log" 2>&1 &
    SLAPD_PID=$!
    wait_until 10 _ldap_up || {
        echo "slapd did not come back on port $SLAPD_PORT" >&2
        return 1
    }
}

rss_of() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

# "zone serial" for every zone entry below BASE, sorted.
directory_serials() {
    LDAPNOINIT=1 ldapsearch -x -H "$SLAPD_URI" -b "$1" -LLL -o ldif-wrap=no \
        '(objectClass=DNSzone)' DNSzonename DNSserial |
        awk '/^DNSzonename: / { z = $2 } /^DNSserial: / { s = $2 }
             /^$/ { if (z != "") print z, s; z = ""; s = "" }
             END { if (z != "") print z, s }' | LC_ALL=C sort
}

# "zone serial" for every zone line of a tinydns data file, sorted.
data_serials() {
    awk -F: '/^Z/ { print substr($1, 2), $4 }' "$1" | LC_ALL=C sort
}

# The command the daemon runs after each installation, in its working
# directory, with the daemon's pid as argument. One log line per run:
#   run-number compiled|refused data-lines zone-lines zone-files temp-files data-inode rss-kB
write_hook() {
    cat >"$1" <<EOF
#!/bin/sh
log=$2
work=$3/\$\$
n=\$((\$(wc -l <"\$log") + 1))
mkdir -p "\$work"
cp data "\$work/data"
if (cd "\$work" && $TINYDNS_DATA) >"\$work/err" 2>&1; then ok=compiled; else ok=refused; fi
echo "\$n \$ok \$(wc -l <"\$work/data") \$(grep -c '^Z' "\$work/data") \\
\$(find . -maxdepth 1 -name '*.db' | wc -l) \$(find . -maxdepth 1 -name '*.temp' | wc -l) \\
\$(stat -c %i data) \$(awk '/^VmRSS:/ { print \$2 }' /proc/\$1/status)" >>"\$log"
rm -rf "\$work"
EOF
}

# ---------------------------------------------------------------------------

t_soak() {
    local out log="$SLAPD_DIR/soak.log" hook="$SLAPD_DIR/soak-hook.sh" pid stdout stderr
    local expect_lines zone_dns i
    expect_lines=$(awk '/^tiny_/ { n += $2 } END { print n }' "$SLAPD_DIR/soak.expect")
    : >"$log"
    mkdir -p "$SLAPD_DIR/soak-work"
    write_hook "$hook" "$log" "$SLAPD_DIR/soak-work"
    mapfile -t zone_dns < <(LDAPNOINIT=1 ldapsearch -x -H "$SLAPD_URI" -b "$SOAK_BASE" -LLL \
        -o ldif-wrap=no '(objectClass=DNSzone)' 1.1 | sed -n 's/^dn: //p')
    assert_eq "zone entries in the directory" "$SOAK_ZONES" "${#zone_dns[@]}"
    declare -A serials=()

    new_outdir
    out=$OUTDIR
    zonarium_bg soak -H "$SLAPD_URI" -b "$SOAK_BASE" "${READER[@]}" -o data -o db -u 1 -v \
        -e "sh $hook \$PPID"
    pid=$BG_PID stdout=$BG_STDOUT_FILE stderr=$BG_STDERR_FILE
    if ! wait_until 30 count_at_least "$log" 1; then
        fail "the first cycle did not regenerate"
        bg_stop "$pid"
        return
    fi

    # Serial changes: one to three zones at a time, raised or lowered, in one
    # ldapmodify each, one to four seconds apart, until the time is up.
    local deadline batches=0 mods=0 k dn f="$SLAPD_DIR/soak-mod.ldif" s
    deadline=$(($(date +%s) + SOAK_SECONDS))
    while [ "$(date +%s)" -lt "$deadline" ] && [ "$batches" -lt 10000 ]; do
        sleep "$((1 + RANDOM % 3)).$((RANDOM % 10))"
        : >"$f"
        for ((k = 1 + RANDOM % 3; k > 0; k--)); do
            dn=${zone_dns[RANDOM % ${#zone_dns[@]}]}
            s=${serials[$dn]:-3000000000}
            if ((RANDOM % 4 == 0)); then s=$((s - 1 - RANDOM % 5)); else s=$((s + 1 + RANDOM % 5)); fi
            serials[$dn]=$s
            printf 'dn: %s\nchangetype: modify\nreplace: DNSserial\nDNSserial: %s\n\n' "$dn" "$s" >>"$f"
            mods=$((mods + 1))
        done
        slapd_modify "$f" || break
        batches=$((batches + 1))
        bg_running "$pid" || break
    done

    # Two completed cycles after the last change: the last one began after
    # the change and saw it. Standard output is flushed at each cycle's end.
    local cycles
    cycles=$(grep -c '^Connected to' "$stdout")
    wait_until 30 matches_at_least "$stdout" '^Connected to' "$((cycles + 2))" ||
        fail "the daemon stopped cycling"
    assert_ok "daemon alive after $SOAK_SECONDS s" bg_running "$pid"
    local rss_end
    rss_end=$(rss_of "$pid")
    bg_stop "$pid"
    cycles=$(grep -c '^Connected to' "$stdout")

    local regens runs
    regens=$(grep -c '^DNSserial has changed in LDAP zone(s)$' "$stdout")
    runs=$(lines_in "$log")
    assert_eq "the command ran once per regeneration" "$regens" "$runs"
    if [ "$regens" -lt 2 ]; then
        fail "no regeneration after the first ($batches changes made)"
    fi
    if [ "$regens" -gt "$((mods + 1))" ]; then
        fail "$regens regenerations for $mods serial changes"
    fi
    # The server offers no content synchronization: the daemon says so once
    # and polls, silent in every cycle after; bg_stop's SIGTERM ends it with
    # the one line of a stop.
    assert_eq "stderr" \
        "Warning - no content synchronization from $SLAPD_URI: Critical extension is unavailable (critical extension is not recognized), polling every 1 s
zonarium stopped by SIGTERM" "$(cat "$stderr")"

    # Every regeneration: compiled, complete, all zone files, no temporary
    # file, a new data file (renamed into place: its inode differs from the
    # previous one's, which still existed when the new file was created).
    local n ok lines zl dbs temps ino rss bad=0 first_rss="" last_rss="" last_ino=""
    while read -r n ok lines zl dbs temps ino rss; do
        if [ "$ok" != compiled ] || [ "$lines" != "$expect_lines" ] || [ "$zl" != "$SOAK_ZONES" ] ||
            [ "$dbs" != "$SOAK_ZONES" ] || [ "$temps" != 0 ] || [ "$ino" = "$last_ino" ]; then
            fail "regeneration $n: $ok, $lines lines (want $expect_lines), $zl zones, $dbs zone files, $temps temporary files, inode $ino (previous $last_ino)"
            bad=$((bad + 1))
        fi
        [ -n "$first_rss" ] || first_rss=$rss
        last_rss=$rss
        last_ino=$ino
    done <"$log"
    assert_eq "the last command saw the data file installed last" "$last_ino" "$(stat -c %i "$out/data")"
    assert_eq "final data holds every zone's final serial" \
        "$(directory_serials "$SOAK_BASE")" "$(data_serials "$out/data")"
    local msg
    msg=$(check_namedconf "$out") || fail "$msg"

    local limit=$((first_rss + first_rss / 10))
    if [ "$SANITIZED" = 1 ]; then
        echo "skip - resident memory: the binary is built with AddressSanitizer"
    elif [ "$last_rss" -gt "$limit" ]; then
        fail "resident memory grew from $first_rss kB (first regeneration) to $last_rss kB (last)"
    elif [ "$rss_end" -gt "$limit" ]; then
        fail "resident memory grew from $first_rss kB (first regeneration) to $rss_end kB (after the last cycle)"
    fi
    printf 'soak: %s s, %s zones, %s cycles, %s regenerations (%s bad), %s changes in %s batches; RSS %s kB after the first regeneration, %s kB after the last, %s kB after the last cycle\n' \
        "$SOAK_SECONDS" "$SOAK_ZONES" "$cycles" "$regens" "$bad" "$mods" "$batches" \
        "$first_rss" "$last_rss" "$rss_end"
}

# glibc's dynamic loader keeps its object map through an interior pointer,
# which valgrind counts as possibly lost; it is allocated once, at start-up.
# The same holds for the thread-local block of the zone-file writer thread:
# glibc keeps a joined thread's stack, and that block, for the next thread
# (one block, however many cycles ran).
write_valgrind_supp() {
    cat >"$1" <<'EOF'
{
   glibc-dl-find-object-map
   Memcheck:Leak
   match-leak-kinds: possible
   fun:malloc
   ...
   fun:_dl_find_object_update
}
{
   glibc-cached-thread-stack-dtv
   Memcheck:Leak
   match-leak-kinds: possible
   fun:calloc
   ...
   fun:_dl_allocate_tls
   ...
   fun:pthread_create*
}
EOF
}

# Three regenerating cycles under valgrind, then SIGTERM in the sleep: no
# memory error and no leak.
t_valgrind() {
    local out counter="$SLAPD_DIR/vg.count" vglog="$SLAPD_DIR/vg.log" supp="$SLAPD_DIR/vg.supp"
    local bin=$ZONARIUM_BIN pid stdout i cycles
    write_valgrind_supp "$supp"
    rm -f "$counter"
    new_outdir
    out=$OUTDIR
    ZONARIUM_BIN=$(command -v valgrind)
    zonarium_bg vg --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
        --suppressions="$supp" --log-file="$vglog" "$bin" \
        -H "$SLAPD_URI" -b "$VG_BASE" "${READER[@]}" -o data -o db -Lout.ldif -u 1 -v \
        -e "echo run >>$counter"
    ZONARIUM_BIN=$bin
    pid=$BG_PID stdout=$BG_STDOUT_FILE
    local dn
    dn=$(LDAPNOINIT=1 ldapsearch -x -H "$SLAPD_URI" -b "$VG_BASE" -LLL -o ldif-wrap=no -z 1 \
        '(objectClass=DNSzone)' 1.1 2>/dev/null | sed -n 's/^dn: //p')
    for i in 1 2 3; do
        if ! wait_until 60 count_at_least "$counter" "$i"; then
            fail "regeneration $i did not happen under valgrind"
            bg_stop "$pid"
            return
        fi
        if [ "$i" -lt 3 ]; then
            printf 'dn: %s\nchangetype: modify\nreplace: DNSserial\nDNSserial: %s\n\n' \
                "$dn" "$((4000000000 + i))" >"$SLAPD_DIR/vg.ldif"
            slapd_modify "$SLAPD_DIR/vg.ldif" || return
        fi
    done
    # One more cycle (unchanged), then stop it while it sleeps.
    cycles=$(grep -c '^Connected to' "$stdout")
    wait_until 60 matches_at_least "$stdout" '^Connected to' "$((cycles + 1))" ||
        fail "no cycle after the third regeneration"
    kill -TERM "$pid"
    wait "$pid"
    bg_stop "$pid"
    if ! grep -q 'ERROR SUMMARY: ' "$vglog"; then
        fail "valgrind printed no summary"
        return
    fi
    assert_ok "three regenerations" test "$(lines_in "$counter")" -eq 3
    assert_ok "no leak definitely lost" grep -q 'definitely lost: 0 bytes in 0 blocks' "$vglog"
    assert_ok "no leak indirectly lost" grep -q 'indirectly lost: 0 bytes in 0 blocks' "$vglog"
    if ! grep -q 'ERROR SUMMARY: 0 errors' "$vglog"; then
        fail "valgrind found errors:"
        grep -v '^==[0-9]*== *$' "$vglog" | tail -n 40
    fi
    printf 'valgrind: %s; %s\n' "$(grep -o 'in use at exit: .*' "$vglog")" \
        "$(grep -o 'ERROR SUMMARY: [0-9]* errors' "$vglog")"
}

slapd_start || exit 1
if [ ! -f "$ZONARIUM_SRC/bench/gen-ldif" ]; then
    echo "bench/gen-ldif is missing" >&2
    exit 1
fi
python3 "$ZONARIUM_SRC/bench/gen-ldif" --zones "$SOAK_ZONES" --records 10 --base "$SOAK_BASE" \
    --out "$SLAPD_DIR/soak.ldif" --expect "$SLAPD_DIR/soak.expect" || exit 1
python3 "$ZONARIUM_SRC/bench/gen-ldif" --zones 30 --records 10 --base "$VG_BASE" \
    --out "$SLAPD_DIR/vg.ldif" || exit 1
load_offline "$SLAPD_DIR/soak.ldif" "$SLAPD_DIR/vg.ldif" || exit 1

run_test "soak: daemon for $SOAK_SECONDS s against $SOAK_ZONES zones with serials changing" t_soak
if [ "${SOAK_VALGRIND:-1}" = 0 ]; then
    echo "skip - valgrind leak check (SOAK_VALGRIND=0)"
elif [ "$SANITIZED" = 1 ]; then
    echo "skip - valgrind leak check: the binary is built with AddressSanitizer"
elif ! command -v valgrind >/dev/null 2>&1; then
    echo "skip - valgrind leak check: valgrind is not installed"
else
    run_test "valgrind: three regenerating cycles, no leak, no error" t_valgrind
fi
test_summary
