#!/bin/bash
# The metrics file read by its real consumers: node_exporter's textfile
# collector, started on a free port of 127.0.0.1 and scraped over HTTP, and
# prometheus_client's parser; after one-shot runs (records, sets and a zone
# left out, no server, a failed command, a refused install), a polling
# daemon's cycles and a push daemon's changes, with the counters moving as
# the test drives them.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")
CHECK=$ZONARIUM_SRC/tests/support/metrics_check.py
# Debian's interpreter, which python3-prometheus-client installs the parser
# for (another python3 may come first on PATH).
PYTHON=/usr/bin/python3
METRICS_DIR=""
NODE_URL=""
SAMPLES=""

# node_exporter_start DIR: node_exporter with its textfile collector alone,
# reading DIR, on a free port of 127.0.0.1; NODE_URL is its /metrics. It is
# stopped by its pid at exit.
node_exporter_start() {
    local port
    port=$(closed_port)
    prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
        --collector.textfile --collector.textfile.directory="$1" >"$SLAPD_DIR/node_exporter.log" 2>&1 &
    _T_BG_PIDS+=("$!")
    NODE_URL="http://127.0.0.1:$port/metrics"
    wait_until 10 curl -sf -o /dev/null "$NODE_URL" || {
        fail "node_exporter did not answer"
        cat "$SLAPD_DIR/node_exporter.log"
        return 1
    }
}

# read_metrics WHAT: the metrics file parsed and scraped through
# node_exporter; its samples go to SAMPLES. A file that either refuses
# fails WHAT.
read_metrics() {
    if SAMPLES=$("$PYTHON" "$CHECK" "$METRICS_DIR/zonarium.prom" "$NODE_URL" 2>&1); then
        _t_pass
    else
        fail "$1: $SAMPLES"
        SAMPLES=""
        return 1
    fi
}

# metric NAME: the value of sample NAME (with its labels) in SAMPLES.
metric() {
    awk -v key="$1" '$1 == key { if ($2 + 0 == int($2 + 0)) printf "%.0f\n", $2; else print $2 }' <<<"$SAMPLES"
}

# expect_metrics WHAT NAME=VALUE...: each sample has its value.
expect_metrics() {
    local what=$1 pair
    shift
    for pair in "$@"; do
        assert_eq "$what: ${pair%=*}" "${pair##*=}" "$(metric "${pair%=*}")"
    done
}

# metric_at_least NAME N: sample NAME of a fresh reading is at least N.
metric_at_least() {
    SAMPLES=$("$PYTHON" "$CHECK" "$METRICS_DIR/zonarium.prom" 2>/dev/null) || return 1
    awk -v v="$(metric "$1")" -v n="$2" 'BEGIN { exit !(v != "" && v + 0 >= n + 0) }'
}

# A zone with a record left out (one bad address of two), a record set left
# out (no DNStype), and a zone entry left out (no serial).
flawed_ldif() {
    cat <<EOF
dn: ou=flawed,$SLAPD_BASE
objectClass: organizationalUnit
ou: flawed

dn: DNSzonename=ok.example,ou=flawed,$SLAPD_BASE
objectClass: DNSzone
DNSzonename: ok.example
DNSzonemaster: ns.ok.example.
DNSadminmailbox: hostmaster.ok.example.
DNSserial: 1

dn: cn=ns,DNSzonename=ok.example,ou=flawed,$SLAPD_BASE
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.53

dn: cn=www,DNSzonename=ok.example,ou=flawed,$SLAPD_BASE
objectClass: DNSrrset
cn: www
DNSdomainname: www
DNStype: A
DNSipaddr: 192.0.2.80
DNSipaddr: 192.0.2.300

dn: cn=typeless,DNSzonename=ok.example,ou=flawed,$SLAPD_BASE
objectClass: DNSrrset
cn: typeless
DNSdomainname: typeless
DNSipaddr: 192.0.2.81

dn: DNSzonename=unserialed.example,ou=flawed,$SLAPD_BASE
objectClass: DNSzone
DNSzonename: unserialed.example
DNSzonemaster: ns.unserialed.example.
DNSadminmailbox: hostmaster.unserialed.example.

EOF
}

t_one_shot() {
    local started
    new_outdir
    started=$(date +%s)
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "ou=flawed,$SLAPD_BASE" -o data -o db \
        --metrics "$METRICS_DIR/zonarium.prom"
    assert_eq "one-shot: status" 0 "$RUN_STATUS"
    assert_ok "one-shot: data loads in tinydns-data" check_tinydns .
    assert_ok "one-shot: the zone list loads in named" check_namedconf .
    read_metrics "one-shot" || return
    expect_metrics "one-shot" zonarium_zones=1 zonarium_record_sets=2 \
        'zonarium_left_out_total{what="record"}=1' 'zonarium_left_out_total{what="set"}=1' \
        'zonarium_left_out_total{what="zone"}=1' zonarium_regenerations_total=1 \
        'zonarium_install_refused_total{guard="shrink"}=0' zonarium_connection_failures_total=0 \
        zonarium_command_failures_total=0 zonarium_push_active=0 zonarium_change_to_command_seconds_count=0
    assert_ok "one-shot: a success since the start" \
        awk -v t="$(metric zonarium_last_success_timestamp_seconds)" -v s="$started" 'BEGIN { exit !(t >= s) }'
    assert_ok "one-shot: the attempt began before the success" \
        awk -v a="$(metric zonarium_last_attempt_timestamp_seconds)" \
        -v t="$(metric zonarium_last_success_timestamp_seconds)" 'BEGIN { exit !(a >= t - 60 && a <= t) }'
    assert_ok "one-shot: the export took some time" \
        awk -v t="$(metric zonarium_export_seconds)" 'BEGIN { exit !(t > 0 && t < 60) }'
    assert_eq "one-shot: no temporary file left" "zonarium.prom" "$(ls "$METRICS_DIR")"

    # Runs that fail each count what failed, and no success. Each row: the
    # server, the base's OU, extra switches, then the samples expected.
    local row server ou extra expected
    for row in \
        "closed|flawed|-o data|zonarium_connection_failures_total=1 zonarium_regenerations_total=0" \
        "slapd|flawed|-o data -e false|zonarium_command_failures_total=1 zonarium_regenerations_total=1" \
        "slapd|empty|-o data -o db|zonarium_install_refused_total{guard=\"shrink\"}=1 zonarium_regenerations_total=1 zonarium_zones=0"; do
        IFS='|' read -r server ou extra expected <<<"$row"
        [ "$server" = closed ] && server="ldap://127.0.0.1:$(closed_port)" || server=$SLAPD_URI
        # shellcheck disable=SC2086
        run_zonarium -H "$server" "${READER[@]}" -b "ou=$ou,$SLAPD_BASE" $extra --metrics "$METRICS_DIR/zonarium.prom"
        assert_eq "$extra ($ou): status" 1 "$RUN_STATUS"
        read_metrics "$extra ($ou)" || return
        # shellcheck disable=SC2086
        expect_metrics "$extra ($ou)" $expected zonarium_last_success_timestamp_seconds=0
    done
    # A dry run writes no metrics file.
    rm "$METRICS_DIR/zonarium.prom"
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "ou=flawed,$SLAPD_BASE" -o data -n \
        --metrics "$METRICS_DIR/zonarium.prom"
    assert_eq "dry run: status" 0 "$RUN_STATUS"
    assert_eq "dry run: no metrics file" "" "$(ls "$METRICS_DIR")"
}

t_polling_daemon() {
    local pid regenerations
    new_outdir
    slapd_start_extra plain "$SLAPD_READERPW" || return
    SLAPD_URI=$EXTRA_URI slapd_load "$SLAPD_DIR/two.ldif" || return
    # The command fails until the file "ok" exists.
    zonarium_bg polling -H "$EXTRA_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data -o db -u 1 -e 'test -e ok' \
        --metrics "$METRICS_DIR/zonarium.prom"
    pid=$BG_PID
    wait_until 20 metric_at_least zonarium_command_failures_total 2 || fail "the failing command was not counted"
    read_metrics "polling, a failing command" || return
    expect_metrics "polling" zonarium_regenerations_total=1 zonarium_zones=2 zonarium_record_sets=4 \
        zonarium_push_active=0 zonarium_last_success_timestamp_seconds=0
    touch ok
    wait_until 20 metric_at_least zonarium_last_success_timestamp_seconds 1 || fail "no success once the command did"
    cat >"$SLAPD_DIR/serial.ldif" <<EOF
dn: DNSzonename=a.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: 11
EOF
    SLAPD_URI=$EXTRA_URI slapd_modify "$SLAPD_DIR/serial.ldif" || return
    wait_until 20 metric_at_least zonarium_regenerations_total 2 || fail "the new serial's regeneration was not counted"
    bg_stop "$EXTRA_PID"
    wait_until 20 metric_at_least zonarium_connection_failures_total 1 || fail "the server's absence was not counted"
    read_metrics "polling, the server gone" || return
    regenerations=$(metric zonarium_regenerations_total)
    assert_eq "polling: two regenerations" 2 "$regenerations"
    bg_stop "$pid"
}

t_push_daemon() {
    local pid cmd=$SLAPD_DIR/push.ran
    new_outdir
    slapd_reset || return
    slapd_load "$SLAPD_DIR/two.ldif" || return
    zonarium_bg push -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" -o data -o db -u 60 -e "echo >>$cmd" \
        --metrics "$METRICS_DIR/zonarium.prom"
    pid=$BG_PID
    wait_until 20 count_at_least "$cmd" 1 || fail "the push daemon did not publish"
    wait_until 10 metric_at_least zonarium_push_active 1 || fail "no session said"
    read_metrics "push, started" || return
    expect_metrics "push, started" zonarium_push_active=1 zonarium_regenerations_total=1 zonarium_zones=2 \
        zonarium_record_sets=4 zonarium_change_to_command_seconds_count=0
    local n
    for n in 1 2; do
        cat >"$SLAPD_DIR/change.ldif" <<EOF
dn: DNSzonename=b.example,$SLAPD_BASE
changetype: modify
replace: DNSserial
DNSserial: $((20 + n))

dn: cn=www,DNSzonename=b.example,$SLAPD_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.$((90 + n))
EOF
        slapd_modify "$SLAPD_DIR/change.ldif" || return
        wait_until 20 metric_at_least zonarium_change_to_command_seconds_count "$n" ||
            fail "change $n was not timed"
    done
    read_metrics "push, two changes" || return
    assert_ok "push: each change timed once or with its burst" \
        awk -v c="$(metric zonarium_change_to_command_seconds_count)" \
        -v r="$(metric zonarium_regenerations_total)" 'BEGIN { exit !(c >= 2 && r == c + 1) }'
    assert_eq "push: every change within the last bucket" "$(metric zonarium_change_to_command_seconds_count)" \
        "$(metric 'zonarium_change_to_command_seconds_bucket{le="+Inf"}')"
    # How long a change takes depends on the machine's load; that it took
    # some time does not.
    assert_ok "push: the changes took some time" \
        awk -v s="$(metric zonarium_change_to_command_seconds_sum)" 'BEGIN { exit !(s > 0) }'
    kill -TERM "$pid"
    wait "$pid"
    read_metrics "push, stopped" || return
    expect_metrics "push, stopped" zonarium_push_active=0
    bg_stop "$pid"
}

SLAPD_SYNCPROV=1 slapd_start || exit 1
flawed_ldif >"$SLAPD_DIR/flawed.ldif"
printf 'dn: ou=empty,%s\nobjectClass: organizationalUnit\nou: empty\n\n' "$SLAPD_BASE" >>"$SLAPD_DIR/flawed.ldif"
slapd_load "$SLAPD_DIR/flawed.ldif" || exit 1
two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
METRICS_DIR=$SLAPD_DIR/textfile
mkdir "$METRICS_DIR"
node_exporter_start "$METRICS_DIR" || exit 1
run_test "one-shot runs" t_one_shot
run_test "a polling daemon" t_polling_daemon
run_test "a push daemon" t_push_daemon
test_summary
