#!/bin/bash
# examples/reload-servers as the -e command of a push daemon, against a real
# named (with a control channel on loopback) and a real tinydns: a changed
# address is answered by both once the command has run, a zone added is
# served by named after the reconfiguration, and named reloads no zone that
# did not change. As root (tinydns binds port 53), else SKIP.
. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
. "${ZONARIUM_SRC}/tests/support/dns_servers.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi
if ! why=$(dns_servers_usable); then
    echo "SKIP: $why"
    exit 0
fi

SLAPD_SYNCPROV=1 slapd_start || exit 1
READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")
OUTS=(-o data -o db)

# shellcheck source=../support/push_steps.sh
. "$ZONARIUM_SRC/tests/support/push_steps.sh"

# answers SERVER NAME TYPE EXPECTED: the server's answer is EXPECTED.
answers() {
    local got
    if [ "$1" = named ]; then
        got=$(dig @127.0.0.1 -p "$NAMED_PORT" +short +tries=1 +time=1 +norec "$2" "$3" 2>/dev/null)
    else
        got=$(dig @"$TINYDNS_IP" +short +tries=1 +time=1 +norec "$2" "$3" 2>/dev/null)
    fi
    [ "$got" = "$4" ]
}

# loads ZONE: how many times named's log says it loaded ZONE.
loads() { grep -c "zone $1/IN: loaded serial" "$NAMED_LOG"; }

t_reload_servers() {
    local cmd=$SLAPD_DIR/reload.cmd pid
    two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/two.ldif"
    slapd_load "$SLAPD_DIR/two.ldif"
    new_outdir
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}"
    assert_eq "the one-shot export" 0 "$RUN_STATUS"
    tinydns_start "$OUTDIR/data" || { fail "tinydns did not start"; return; }
    NAMED_CONTROLS=1 named_start "$OUTDIR" || { fail "named did not start"; return; }
    assert_ok "named serves the first address" answers named www.a.example A 192.0.2.80
    # The daemon writes the data file where tinydns-data compiles it.
    printf 'RNDC="%s" "%s" && date +%%s%%N >>"%s"\n' "rndc -c $NAMED_DIR/rndc.conf" "$ZONARIUM_SRC/examples/reload-servers" "$cmd" \
        >"$SLAPD_DIR/reload.sh"
    TINYDNSDIR=$TINYDNS_ROOT zonarium_bg reload -H "$SLAPD_URI" -b "$SLAPD_BASE" "${READER[@]}" "${OUTS[@]}" \
        -u 60 -e "sh $SLAPD_DIR/reload.sh"
    pid=$BG_PID
    wait_until 10 count_at_least "$cmd" 1 || { fail "no first regeneration"; cat "$BG_STDERR_FILE"; bg_stop "$pid"; return; }
    change "$(serial_and_address_ldif a.example 11 192.0.2.81)"
    assert_ok "the command ran after the change" wait_until 10 count_at_least "$cmd" 2
    # The address may follow its serial into the next regeneration on a
    # loaded machine; once the command ran for it, both servers answer it
    # (tinydns after named: the script reloads named before tinydns-data).
    assert_ok "named answers the changed address" wait_until 10 answers named www.a.example A 192.0.2.81
    assert_ok "tinydns answers the changed address" wait_until 10 answers tinydns www.a.example A 192.0.2.81
    assert_ok "named loaded a.example again" [ "$(loads a.example)" -ge 2 ]
    assert_eq "named did not reload b.example" 1 "$(loads b.example)"
    change "dn: DNSzonename=c.example,$SLAPD_BASE
changetype: add
objectClass: DNSzone
DNSzonename: c.example
DNSzonemaster: ns.c.example.
DNSadminmailbox: hostmaster.c.example.
DNSserial: 1
DNSrefresh: 3600
DNSretry: 900
DNSexpire: 604800
DNSminimum: 300

dn: cn=ns,DNSzonename=c.example,$SLAPD_BASE
changetype: add
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.53

dn: cn=www,DNSzonename=c.example,$SLAPD_BASE
changetype: add
objectClass: DNSrrset
cn: www
DNSdomainname: www
DNStype: A
DNSipaddr: 192.0.2.90"
    assert_ok "named serves the added zone" wait_until 10 answers named www.c.example A 192.0.2.90
    assert_ok "tinydns serves the added zone" wait_until 10 answers tinydns www.c.example A 192.0.2.90
    assert_eq "named still did not reload b.example" 1 "$(loads b.example)"
    bg_stop "$pid"
    assert_text_eq "no warnings, the stop" "$BG_STDERR_FILE" "zonarium stopped by SIGTERM"$'\n'
}

run_test reload_servers t_reload_servers
test_summary
