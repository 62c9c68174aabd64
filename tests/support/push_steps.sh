# shellcheck shell=bash
# What the tests of the push daemon share, whatever the server: changes
# applied as the root identity, zone and record set entries, the count of
# regenerations, the comparison with a one-shot export, and the random
# sequence of changes.
#
# Source it after tests/support/slapd.sh. ldap_as_root TOOL ARGS... runs
# an OpenLDAP client tool bound as the server's root identity: below, for
# the slapd test bed (ROOT_URI, by default its server); a caller of another
# server defines its own after sourcing. The caller sets READER (the bind options of the daemon's account)
# and OUTS (its output options); ZONE_BASE is the DN the zones lie below
# (SLAPD_BASE unless set), EXTRA_ARGS more options of the one-shot export.

: "${ZONE_BASE:=$SLAPD_BASE}"

ldap_as_root() {
    local tool=$1
    shift
    _t_ldap_tool "$tool" -x -H "${ROOT_URI:-$SLAPD_URI}" -D "$SLAPD_ROOTDN" -w "$SLAPD_ROOTPW" "$@"
}
EXTRA_ARGS=()

# change LDIF [REFUSAL]: applies changetype records as the root identity
# (to ROOT_URI, by default the first server). A refusal whose message holds
# REFUSAL is said and skipped: the directory is then as before.
change() {
    local out
    if ! out=$(printf '%s\n' "$1" | ldap_as_root ldapmodify 2>&1 >/dev/null); then
        if [ -n "${2:-}" ] && grep -qF "$2" <<<"$out"; then
            echo "the server refused the change, skipped: $(head -n 1 <<<"$out") [$1]"
            return 0
        fi
        fail "change failed: $out [$1]"
        return 1
    fi
}

# rename LDIF: a modrdn applied by change; slapd refuses some renames of a
# zone entry named twice in the random sequence with "DN index add failed"
# (back-mdb, error 80), and the step then checks that the daemon's outputs
# are still a one-shot export's.
rename() { change "$1" 'DN index add failed'; }

serial_and_address_ldif() { # ZONE SERIAL ADDRESS: a new serial of ZONE's entry and a new address of its www set
    printf 'dn: DNSzonename=%s,%s\nchangetype: modify\nreplace: DNSserial\nDNSserial: %s\n\ndn: cn=www,DNSzonename=%s,%s\nchangetype: modify\nreplace: DNSipaddr\nDNSipaddr: %s\n' \
        "$1" "$ZONE_BASE" "$2" "$1" "$ZONE_BASE" "$3"
}

zone_ldif() { # NAME SERIAL [DN-NAME]
    local dnname=${3:-$1}
    printf 'dn: DNSzonename=%s,%s\nchangetype: add\nobjectClass: DNSzone\nDNSzonename: %s\nDNSzonemaster: ns.%s.\nDNSadminmailbox: hostmaster.%s.\nDNSserial: %s\nDNSrefresh: 3600\nDNSretry: 900\nDNSexpire: 604800\nDNSminimum: 300\n\n' \
        "$dnname" "$ZONE_BASE" "$1" "$1" "$1" "$2"
}

rrset_ldif() { # ZONE-DN CN ADDRESS
    printf 'dn: cn=%s,%s\nchangetype: add\nobjectClass: DNSrrset\ncn: %s\nDNSdomainname: %s\nDNStype: A\nDNSipaddr: %s\n\n' \
        "$2" "$1" "$2" "$2" "$3"
}

# Regenerations are counted by the lines the -e command appends.
regenerations() { lines_in "$1"; }

# settled FILE: the command has not run for a second and a half, longer
# than a burst goes on after a regeneration.
settled() {
    local before
    before=$(regenerations "$1")
    sleep 1.5
    [ "$(regenerations "$1")" = "$before" ]
}

# same_as_one_shot DIR LABEL [URI]: a one-shot export of the directory as it
# is now writes what DIR holds: data, named.zones and every zone file.
same_as_one_shot() {
    local dir=$1 label=$2 uri=${3:-$SLAPD_URI} ref f ok=0
    ref=$(mktemp -d "$SLAPD_DIR/ref.XXXXXX")
    (cd "$ref" && run_zonarium -H "$uri" -b "$ZONE_BASE" "${READER[@]}" "${OUTS[@]}" "${EXTRA_ARGS[@]}" &&
        [ "$RUN_STATUS" = 0 ]) || fail "$label: the one-shot export failed"
    for f in "$ref"/*; do
        case $f in *.temp) continue ;; esac
        cmp -s "$f" "$dir/${f##*/}" || {
            fail "$label: ${f##*/} differs from the one-shot export's"
            diff <(cat -A "$f") <(cat -A "$dir/${f##*/}" 2>/dev/null) | head -n 12
            [ -n "${PUSH_SHOW:-}" ] && { echo "--- one-shot:"; cat "$f"; echo "--- daemon:"; cat "$dir/${f##*/}"; }
            ok=1
        }
    done
    rm -rf "$ref"
    return "$ok"
}


# The random sequence: each step is one change picked among those below,
# applied to the directory as it is; the daemon regenerates on every change
# (--any-change), and once it has settled its outputs must equal a one-shot
# export's.
random_step() {
    local zones=() rrsets=() z r n=$RANDOM
    # The ballast zone stays as it is.
    mapfile -t zones < <(ldap_as_root ldapsearch -b "$ZONE_BASE" -LLL -o ldif-wrap=no '(objectClass=DNSzone)' 1.1 |
        sed -n 's/^dn: //p' | grep -v ballast)
    mapfile -t rrsets < <(ldap_as_root ldapsearch -b "$ZONE_BASE" -LLL -o ldif-wrap=no '(objectClass=DNSrrset)' 1.1 |
        sed -n 's/^dn: //p' | grep -v ballast)
    z=${zones[RANDOM % ${#zones[@]}]}
    if [ "${#rrsets[@]}" -gt 0 ]; then
        r=${rrsets[RANDOM % ${#rrsets[@]}]}
    else
        n=1 # no record set left to change: add one
    fi
    STEP=$((STEP + 1))
    case $((n % 11)) in
    0) STEP_WHAT="new address of $r"
       change "dn: $r
changetype: modify
replace: DNSipaddr
DNSipaddr: 198.51.100.$((STEP % 250 + 1))" ;;
    1) STEP_WHAT="new record set in $z"
       change "$(rrset_ldif "$z" "n$STEP" "203.0.113.$((STEP % 250 + 1))")" ;;
    2) STEP_WHAT="delete $r"
       [ "${#rrsets[@]}" -gt 3 ] && change "dn: $r
changetype: delete" ;;
    3) STEP_WHAT="rename $r"
       rename "dn: $r
changetype: modrdn
newrdn: cn=r$STEP
deleteoldrdn: 0" ;;
    4) STEP_WHAT="move $r to $z"
       rename "dn: $r
changetype: modrdn
newrdn: cn=m$STEP
deleteoldrdn: 0
newsuperior: $z" ;;
    5) STEP_WHAT="new serial of $z"
       change "dn: $z
changetype: modify
replace: DNSserial
DNSserial: $((100 + STEP))" ;;
    6) STEP_WHAT="new zone"
       change "$(zone_ldif "s$STEP.example" "$STEP")

$(rrset_ldif "DNSzonename=s$STEP.example,$ZONE_BASE" www 192.0.2.$((STEP % 250 + 1)))" ;;
    7) STEP_WHAT="delete $z"
       [ "${#zones[@]}" -gt 2 ] && ldap_as_root ldapdelete -r "$z" >/dev/null 2>&1 ;;
    8) STEP_WHAT="zone name given twice (${z%%,*})"
       local name=${z%%,*}
       name=${name#*=}
       change "$(zone_ldif "$name" "$STEP" "twice$STEP")" ;;
    9) STEP_WHAT="rename zone $z"
       rename "dn: $z
changetype: modrdn
newrdn: DNSzonename=r$STEP.example
deleteoldrdn: 1" ;;
    10) STEP_WHAT="location code"
       if ldap_as_root ldapsearch -b "cn=loc$((STEP % 3)),$ZONE_BASE" -s base 1.1 >/dev/null 2>&1; then
           change "dn: cn=loc$((STEP % 3)),$ZONE_BASE
changetype: delete"
       else
           change "dn: cn=loc$((STEP % 3)),$ZONE_BASE
changetype: add
objectClass: DNSloccodes
cn: loc$((STEP % 3))
DNSlocation: l$((STEP % 3))
DNSipaddr: 10.$STEP"
       fi ;;
    esac
}


# random_steps CMD-FILE STEPS: applies STEPS random steps, one at a time; after
# each, once the daemon (which appends a line to CMD-FILE per regeneration)
# has regenerated and settled, its outputs in the current directory must
# equal a one-shot export's from ONE_SHOT_URI (SLAPD_URI unless set). Stops
# at the first difference, showing the zone entries in the server's order.
random_steps() {
    local cmd=$1 i before dir=$PWD
    STEP=0
    for ((i = 0; i < $2; i++)); do
        before=$(regenerations "$cmd")
        random_step
        wait_until 10 count_at_least "$cmd" "$((before + 1))"
        wait_until 10 settled "$cmd"
        same_as_one_shot "$dir" "step $STEP ($STEP_WHAT)" "${ONE_SHOT_URI:-$SLAPD_URI}" || {
            echo "zone entries in the server's order:"
            ldap_as_root ldapsearch -b "$ZONE_BASE" -LLL -o ldif-wrap=no '(objectClass=DNSzone)' DNSzonename | grep -v '^$'
            break
        }
    done
}
