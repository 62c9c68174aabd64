#!/bin/bash
# The content synchronization session (src/directory/sync_session) against a
# real slapd with syncprov, driven by tests/support/sync_probe: the refresh
# reports every matching entry once by its entryUUID and then its end;
# modifies, renames and deletes arrive under the entry's UUID; a burst of
# 1000 adds arrives as 1000 distinct entries; a server without syncprov
# refuses with "Critical extension is unavailable"; a server that goes away
# ends the session.
# shellcheck source=../support/slapd.sh
. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

PROBE=${SYNC_PROBE:-$(dirname "${ZONARIUM_BIN:?}")/tests/sync_probe}
if [ ! -x "$PROBE" ]; then
    echo "no sync_probe at $PROBE (set SYNC_PROBE)" >&2
    exit 1
fi
export SYNC_PROBE_DN=$SLAPD_READERDN SYNC_PROBE_PW=$SLAPD_READERPW
FILTER='(|(objectClass=DNSzone)(objectClass=DNSrrset))'

SLAPD_SYNCPROV=1 slapd_start || exit 1
two_zones_ldif "$SLAPD_BASE" >"$SLAPD_DIR/zones.ldif"
slapd_load "$SLAPD_DIR/zones.ldif" || exit 1

# probe_bg NAME URI SECONDS: starts the probe; its output is in
# $SLAPD_DIR/NAME.out, its pid in PROBE_PID.
probe_bg() {
    LDAPNOINIT=1 "$PROBE" "$2" "$SLAPD_BASE" "$FILTER" "$3" >"$SLAPD_DIR/$1.out" 2>&1 &
    PROBE_PID=$!
    _T_BG_PIDS+=("$PROBE_PID")
}

# uuid_of DN: the entry's entryUUID in hex, as the probe prints it.
uuid_of() {
    LDAPNOINIT=1 ldapsearch -x -H "$SLAPD_URI" -b "$1" -s base -LLL -o ldif-wrap=no entryUUID |
        sed -n 's/^entryUUID: //p' | tr -d '-'
}

t_refresh_then_changes() {
    local out=$SLAPD_DIR/changes.out www ns
    www=$(uuid_of "cn=www,DNSzonename=a.example,$SLAPD_BASE")
    ns=$(uuid_of "cn=ns,DNSzonename=b.example,$SLAPD_BASE")
    probe_bg changes "$SLAPD_URI" 30
    wait_until 10 grep -q '^RUNNING' "$out"
    # The refresh: the six zone and record set entries, each once, by the
    # UUID the server gives them, before the end of the refresh; the base
    # and the reader identity do not match the filter.
    assert_eq "refresh: entries" 6 "$(sed -n '/^REFRESH-DONE/q;p' "$out" | grep -c '^ADD ')"
    assert_eq "refresh: distinct UUIDs" 6 "$(sed -n '/^REFRESH-DONE/q;p' "$out" | awk '{print $2}' | sort -u | wc -l)"
    assert_ok "refresh: the www entry by its UUID" grep -q "^ADD $www cn=www,DNSzonename=a.example," "$out"
    assert_eq "refresh: its end, then running" $'REFRESH-DONE\nRUNNING' "$(grep -v -e '^ADD ' "$out")"
    cat >"$SLAPD_DIR/changes.ldif" <<LDIF
dn: cn=www,DNSzonename=a.example,$SLAPD_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.99

dn: cn=www,DNSzonename=a.example,$SLAPD_BASE
changetype: modrdn
newrdn: cn=web
deleteoldrdn: 1
newsuperior: DNSzonename=b.example,$SLAPD_BASE

dn: cn=ns,DNSzonename=b.example,$SLAPD_BASE
changetype: delete
LDIF
    slapd_modify "$SLAPD_DIR/changes.ldif"
    wait_until 10 grep -q '^DELETE' "$out"
    # The modify, then the move to another zone under the same UUID with the
    # new DN, then the delete by UUID; nothing else.
    assert_eq "persist: modify, rename, delete" \
        "MODIFY $www cn=www,DNSzonename=a.example,$SLAPD_BASE
MODIFY $www cn=web,DNSzonename=b.example,$SLAPD_BASE
DELETE $ns" "$(sed '1,/^RUNNING/d' "$out")"
    bg_stop "$PROBE_PID"
}

t_burst_of_adds() {
    local out=$SLAPD_DIR/burst.out i
    probe_bg burst "$SLAPD_URI" 60
    wait_until 10 grep -q '^RUNNING' "$out"
    for ((i = 0; i < 1000; i++)); do
        printf 'dn: cn=h%d,DNSzonename=a.example,%s\nobjectClass: DNSrrset\ncn: h%d\nDNStype: A\nDNSipaddr: 192.0.2.1\n\n' \
            "$i" "$SLAPD_BASE" "$i"
    done >"$SLAPD_DIR/burst.ldif"
    slapd_load "$SLAPD_DIR/burst.ldif"
    wait_until 20 grep -q '^ADD .* cn=h999,' "$out"
    # Every add is its own entry, in the order of the load: none repeated,
    # none lost, whatever number of them the client library takes at once.
    assert_eq "burst: distinct UUIDs" 1000 "$(sed '1,/^RUNNING/d' "$out" | awk '$1 == "ADD" {print $2}' | sort -u | wc -l)"
    assert_eq "burst: names in order" "$(seq -f 'cn=h%g' 0 999)" \
        "$(sed '1,/^RUNNING/d' "$out" | awk '$1 == "ADD" {split($3, a, ","); print a[1]}')"
    bg_stop "$PROBE_PID"
}

t_refused_without_syncprov() {
    slapd_start_extra plain "$SLAPD_READERPW" || return
    local out
    out=$(LDAPNOINIT=1 "$PROBE" "$EXTRA_URI" "$SLAPD_BASE" "$FILTER" 1 2>&1)
    case $out in
    "REFUSED 12 Critical extension is unavailable"*) _t_pass ;;
    *) fail "no syncprov: expected the refusal with code 12, got [$out]" ;;
    esac
    bg_stop "$EXTRA_PID"
}

t_server_gone() {
    local out=$SLAPD_DIR/gone.out
    probe_bg gone "$SLAPD_URI" 30
    wait_until 10 grep -q '^RUNNING' "$out"
    slapd_stop
    assert_ok "server gone: the session ends" wait_until 10 grep -q '^ENDED ' "$out"
    bg_stop "$PROBE_PID"
}

run_test refresh_then_changes t_refresh_then_changes
run_test burst_of_adds t_burst_of_adds
run_test refused_without_syncprov t_refused_without_syncprov
run_test server_gone t_server_gone
test_summary
