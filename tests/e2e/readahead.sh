#!/bin/bash
# Record set searches run ahead on connections and a thread of their own
# once a directory has more zones than the read-ahead window; a directory of
# one zone is read one search after the other. Both must write the same
# thing: the export of a directory of READAHEAD_ZONES zones must equal, zone
# by zone and in the server's order, the exports of each zone alone (data
# lines, zone list stanzas, zone files, LDIF echo), whatever connection
# count ZONARIUM_CONNECTIONS sets.
# shellcheck source=../support/slapd.sh
. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

ZONES=${READAHEAD_ZONES:-80}
BASE="dc=ra,$SLAPD_BASE"
READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")

# Outputs without the lines that a whole directory has once, not per zone:
# the header comments and the location codes.
zone_lines() {
    grep -v -e '^#' -e '^%' -e '^//' "$1"
}

t_readahead_same_as_one_by_one() {
    local full one dn n=0 dns main_conn
    new_outdir
    full=$OUTDIR
    slapd_log_mark
    run_zonarium -H "$SLAPD_URI" -b "$BASE" "${READER[@]}" -o data -o db -Lout.ldif
    assert_eq "whole directory: status" 0 "$RUN_STATUS"
    assert_text_eq "whole directory: stderr" "$RUN_STDERR_FILE" ""
    # Every record set search went ahead on the extra connections: the
    # connection that searched the zones searched no record sets itself, and
    # there was one record set search per zone entry. The search of the
    # whole base for record sets below no zone entry (DNs only) is not one
    # of them.
    slapd_log_since | grep -v "SRCH base=\"$BASE\" .*(objectClass=DNSrrset)" >"$SLAPD_DIR/export.log"
    main_conn=$(sed -n 's/.*\(conn=[0-9]*\) op=[0-9]* SRCH .*filter="(objectClass=DNSzone)".*/\1/p' \
        "$SLAPD_DIR/export.log" | head -n 1)
    assert_eq "record set searches on the zone search's connection" 0 \
        "$(grep -c "$main_conn op=[0-9]* SRCH .*DNSrrset" "$SLAPD_DIR/export.log")"
    assert_eq "record set searches" "$ZONES" "$(grep -c 'SRCH .*(objectClass=DNSrrset)' "$SLAPD_DIR/export.log")"

    # The zone entries in the order the server returns them, as the export
    # reads them.
    dns=$(LDAPNOINIT=1 ldapsearch -x -H "$SLAPD_URI" -b "$BASE" -LLL -o ldif-wrap=no \
        '(objectClass=DNSzone)' 1.1 | sed -n 's/^dn: //p')
    one="$SLAPD_DIR/one"
    mkdir -p "$one"
    : >"$SLAPD_DIR/data.concat"
    : >"$SLAPD_DIR/zones.concat"
    : >"$SLAPD_DIR/ldif.concat"
    while IFS= read -r dn; do
        n=$((n + 1))
        rm -rf "$one"/* && cd "$one" || return
        run_zonarium -H "$SLAPD_URI" -b "$dn" "${READER[@]}" -o data -o db -Lout.ldif
        if [ "$RUN_STATUS" != 0 ] || [ -s "$RUN_STDERR_FILE" ]; then
            fail "zone $dn alone: status $RUN_STATUS, stderr $(cat "$RUN_STDERR_FILE")"
            return
        fi
        zone_lines data >>"$SLAPD_DIR/data.concat"
        zone_lines named.zones >>"$SLAPD_DIR/zones.concat"
        cat out.ldif >>"$SLAPD_DIR/ldif.concat"
        for f in *.db; do
            cmp -s "$f" "$full/$f" || fail "zone file $f differs from the one of the whole export"
        done
    done <<<"$dns"
    cd "$full" || return
    assert_eq "zone entries" "$ZONES" "$n"
    assert_eq "zone files" "$(find "$full" -maxdepth 1 -name '*.db' | wc -l)" \
        "$(grep -c '^zone ' "$SLAPD_DIR/zones.concat")"
    # Pointer lines aside: those of DNScipaddr values follow the last zone
    # of an export, and a PTR set of another zone may give one instead.
    # Every pointer of the whole export is one that a zone alone gives.
    zone_lines data >"$SLAPD_DIR/data.full"
    grep -v '^\^' "$SLAPD_DIR/data.concat" >"$SLAPD_DIR/data.concat.np"
    grep -v '^\^' "$SLAPD_DIR/data.full" >"$SLAPD_DIR/data.full.np"
    assert_file_eq "data lines but pointers, zone by zone" "$SLAPD_DIR/data.concat.np" "$SLAPD_DIR/data.full.np"
    assert_eq "pointers of the whole export that no zone alone gives" "" \
        "$(LC_ALL=C comm -23 <(grep '^\^' "$SLAPD_DIR/data.full" | LC_ALL=C sort -u) \
            <(grep '^\^' "$SLAPD_DIR/data.concat" | LC_ALL=C sort -u))"
    [ "$(grep -c '^\^' "$SLAPD_DIR/data.full")" -gt 0 ] || fail "the whole export has no pointer"
    zone_lines named.zones >"$SLAPD_DIR/zones.full"
    assert_file_eq "zone list stanzas, zone by zone" "$SLAPD_DIR/zones.concat" "$SLAPD_DIR/zones.full"
    # The whole echo begins with the location codes, then the zones.
    tail -c "$(wc -c <"$SLAPD_DIR/ldif.concat")" out.ldif >"$SLAPD_DIR/ldif.full"
    assert_file_eq "LDIF echo of the zones, zone by zone" "$SLAPD_DIR/ldif.concat" "$SLAPD_DIR/ldif.full"
    check_tinydns "$full" || fail "tinydns-data refuses the whole export"
}

# ZONARIUM_CONNECTIONS sets the connections an export uses, the zone
# search's own included; 1 reads every record set on that connection. With
# more than one, one more connection looks for record sets below no zone
# entry beside the export. Every count writes the same files; a value out of
# range is named and the default used.
t_connection_count() {
    local ref case value conns warn dir conn_list
    new_outdir
    ref=$OUTDIR
    run_zonarium -H "$SLAPD_URI" -b "$BASE" "${READER[@]}" -o data -o db -Lout.ldif
    assert_eq "default count: status" 0 "$RUN_STATUS"
    # value, connections that search, warning expected
    for case in "1 1 no" "2 3 no" "3 4 no" "0 10 yes" "17 10 yes" "4x 10 yes"; do
        read -r value conns warn <<<"$case"
        new_outdir
        dir=$OUTDIR
        slapd_log_mark
        RUN_ENV=("ZONARIUM_CONNECTIONS=$value")
        run_zonarium -H "$SLAPD_URI" -b "$BASE" "${READER[@]}" -o data -o db -Lout.ldif
        RUN_ENV=()
        assert_eq "ZONARIUM_CONNECTIONS=$value: status" 0 "$RUN_STATUS"
        if [ "$warn" = yes ]; then
            assert_eq "ZONARIUM_CONNECTIONS=$value: warning" \
                "Warning - ZONARIUM_CONNECTIONS must be a number from 1 to 16, ignored" "$RUN_STDERR"
        else
            assert_text_eq "ZONARIUM_CONNECTIONS=$value: stderr" "$RUN_STDERR_FILE" ""
        fi
        conn_list=$(slapd_log_since | sed -n 's/.*\(conn=[0-9]*\) op=[0-9]* SRCH base=.*/\1/p' | sort -u)
        assert_eq "ZONARIUM_CONNECTIONS=$value: connections that searched" "$conns" \
            "$(printf '%s\n' "$conn_list" | grep -c .)"
        assert_ok "ZONARIUM_CONNECTIONS=$value: the same files as with the default count" \
            diff -r "$ref" "$dir"
    done
}

slapd_start || exit 1
python3 "$ZONARIUM_SRC/bench/gen-ldif" --zones "$ZONES" --records 10 --base "$BASE" \
    --out "$SLAPD_DIR/ra.ldif" || exit 1
slapd_load "$SLAPD_DIR/ra.ldif" || exit 1

run_test "read-ahead over $ZONES zones writes what one zone at a time writes" t_readahead_same_as_one_by_one
run_test "the connection count changes nothing written" t_connection_count
test_summary
