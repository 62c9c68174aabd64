#!/bin/bash
# The directory schema: the cn=config form loads into a running server the
# way an administrator loads it, both forms define the same types and
# classes, and every attribute keeps any bytes it is given, in order.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

SCHEMA_OID=2.25.97131762241836369223914641925675634104

# Our attribute types and object classes as a server publishes them in its
# subschema entry, one definition per line, sorted.
published_schema() {
    _t_ldap_tool ldapsearch "$@" -b cn=Subschema -s base -LLL -o ldif-wrap=no \
        attributeTypes objectClasses |
        grep -F "( $SCHEMA_OID." | LC_ALL=C sort
}

# A server configured through cn=config (made offline with slapadd -n0) that
# knows only core and cosine; our schema is then added over ldapi with
# SASL EXTERNAL, as root of the server's own process.
t_cn_config_form() {
    local uri pid
    slapd_start_cn_config cn-config bare || { fail "the cn=config server did not start"; return; }
    uri=$CNC_LDAPI
    pid=$CNC_PID

    local out
    if ! out=$(_t_ldap_tool ldapadd -Y EXTERNAL -H "$uri" \
        -f "$ZONARIUM_SRC/schema/zonarium.ldif" 2>&1); then
        fail "ldapadd of zonarium.ldif: $out"
        bg_stop "$pid"
        return
    fi
    local from_conf from_ldif
    from_conf=$(published_schema -x -H "$SLAPD_URI")
    from_ldif=$(published_schema -Y EXTERNAL -H "$uri" 2>/dev/null)
    assert_eq "20 attribute types and 3 object classes published" 23 \
        "$(printf '%s\n' "$from_conf" | grep -c .)"
    assert_eq "both forms publish the same definitions" "$from_conf" "$from_ldif"
    bg_stop "$pid"
}

# Values written as printf %b escapes: blanks at either end, NUL, control
# bytes, bytes that are not UTF-8, LDIF's special first characters, empty.
VALUES=('plain' ' leading blank' 'trailing blank ' 'nul\0inside' 'ctl\001\037\177'
    '\377\376 not utf-8' 'tab\tcr\rlf\n' ':colon' '<less' '')

b64() { printf '%b' "$1" | base64 -w0; }

# The values of ATTR in the search output FILE, each as base64, in order.
values_of() {
    local line
    while IFS= read -r line; do
        case $line in
        "$2:: "*) printf '%s\n' "${line#"$2":: }" ;;
        "$2: "*) printf '%s' "${line#"$2": }" | base64 -w0 && echo ;;
        "$2:") echo ;;
        esac
    done <"$1"
}

# Every attribute of each object class takes every value above, and a search
# gives back exactly those bytes in the order they were added, under the
# attribute's name as the schema spells it.
t_values_kept() {
    local zone_attrs=(DNSzonename DNSserial DNSrefresh DNSretry DNSexpire DNSminimum
        DNSadminmailbox DNSzonemaster DNSttl DNStimestamp DNSlocation DNSclass DNStype DNSdnssecpolicy)
    local rrset_attrs=(DNSdomainname DNSclass DNStype DNSipaddr DNScipaddr DNScname
        DNSttl DNStimestamp DNSpreference DNSlocation DNSrdata)
    local loc_attrs=(DNSlocation DNSipaddr)
    local f="$SLAPD_DIR/values.ldif" a v row rdn oc attrs
    slapd_reset
    : >"$f"
    for row in "cn=zone|DNSzone|${zone_attrs[*]}" "cn=rrset,cn=zone|DNSrrset|${rrset_attrs[*]}" \
        "cn=loc|DNSloccodes|${loc_attrs[*]}"; do
        IFS='|' read -r rdn oc attrs <<<"$row"
        printf 'dn: %s,%s\nobjectClass: %s\n' "$rdn" "$SLAPD_BASE" "$oc" >>"$f"
        for a in $attrs; do
            for v in "${VALUES[@]}"; do
                if [ -n "$v" ]; then
                    printf '%s:: %s\n' "$a" "$(b64 "$v")" >>"$f"
                else
                    printf '%s:\n' "$a" >>"$f"
                fi
            done
        done
        printf '\n' >>"$f"
    done
    slapd_load "$f" || return

    local got want
    want=$(for v in "${VALUES[@]}"; do b64 "$v"; echo; done)
    for row in "cn=zone|${zone_attrs[*]}" "cn=rrset,cn=zone|${rrset_attrs[*]}" "cn=loc|${loc_attrs[*]}"; do
        IFS='|' read -r rdn attrs <<<"$row"
        _t_ldap_tool ldapsearch -x -H "$SLAPD_URI" -b "$rdn,$SLAPD_BASE" -s base -LLL \
            -o ldif-wrap=no >"$SLAPD_DIR/values.out"
        for a in $attrs; do
            got=$(values_of "$SLAPD_DIR/values.out" "$a")
            assert_eq "$rdn $a" "$want" "$got"
        done
    done
}

# An entry needs nothing but its object class and the attribute of its RDN,
# and a record set may carry a description.
t_lenient_classes() {
    local f="$SLAPD_DIR/lenient.ldif"
    slapd_reset
    cat >"$f" <<EOF
dn: cn=bare zone,$SLAPD_BASE
objectClass: DNSzone

dn: DNSzonename=example.org,$SLAPD_BASE
objectClass: DNSzone
objectClass: top

dn: cn=bare set,DNSzonename=example.org,$SLAPD_BASE
objectClass: DNSrrset
description: not exported

dn: cn=bare location,$SLAPD_BASE
objectClass: DNSloccodes
EOF
    slapd_load "$f"
}

slapd_start || exit 1
run_test "cn=config form loads and matches the slapd.conf form" t_cn_config_form
run_test "every attribute keeps any bytes, in order" t_values_kept
run_test "object classes require nothing" t_lenient_classes
test_summary
