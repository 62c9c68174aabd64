#!/bin/bash
# The dry run against a real slapd: over installed outputs, after changes of
# every kind (a zone added, one removed, records and a serial changed) and
# after none, it prints the plan and the diffs, ends with status 2 or 0, and
# leaves every file's inode and content as it was; the diffs it shows are
# those the install then makes; a run the shrink guard would refuse says
# so; a dry run of a daemon is a usage error.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

READER=(-D "$SLAPD_READERDN" -w "$SLAPD_READERPW")
PLAN_BASE="ou=plan,$SLAPD_BASE"

# The changes of every kind: a.example's serial and an address, b.example
# gone, c.example new.
changes_ldif() {
    cat <<EOF
dn: DNSzonename=a.example,$PLAN_BASE
changetype: modify
replace: DNSserial
DNSserial: 11

dn: cn=www,DNSzonename=a.example,$PLAN_BASE
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.81

dn: cn=www,DNSzonename=b.example,$PLAN_BASE
changetype: delete

dn: cn=ns,DNSzonename=b.example,$PLAN_BASE
changetype: delete

dn: DNSzonename=b.example,$PLAN_BASE
changetype: delete

dn: DNSzonename=c.example,$PLAN_BASE
changetype: add
objectClass: DNSzone
DNSzonename: c.example
DNSzonemaster: ns.c.example.
DNSadminmailbox: hostmaster.c.example.
DNSserial: 1

dn: cn=ns,DNSzonename=c.example,$PLAN_BASE
changetype: add
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.54

EOF
}

ARGS=()
set_args() { ARGS=(-H "$SLAPD_URI" "${READER[@]}" -b "$PLAN_BASE" -o data -o db -Lout.ldif "$@"); }

t_plans() {
    local before plan
    new_outdir
    set_args
    run_zonarium "${ARGS[@]}"
    assert_eq "the first install" 0 "$RUN_STATUS"
    # An admin's data.temp of a failed run stays as it is too.
    echo "left by a failed run" >data.temp

    before=$(installed_state .)
    run_zonarium "${ARGS[@]}" --dry-run --diff
    assert_eq "nothing changed: status" 0 "$RUN_STATUS"
    assert_text_eq "nothing changed: the plan" "$RUN_STDOUT_FILE" \
        $'zone files: no change\ndata: no change\nnamed.zones: no change\nLDIF file: no change\nshrink guard: would install\n'
    assert_eq "nothing changed: no warning" "" "$RUN_STDERR"
    same_state "nothing changed" "$before" .

    slapd_modify <(changes_ldif) || return
    run_zonarium "${ARGS[@]}" -n
    assert_eq "changes: status" 2 "$RUN_STATUS"
    assert_text_eq "changes: the plan" "$RUN_STDOUT_FILE" "zone files:
~ a.example +2 -2
- b.example -11
+ c.example +10
data:
~ a.example +2 -2
- b.example -3
+ c.example +2
named.zones: would change
LDIF file: would change
shrink guard: would install
"
    same_state "changes, plan" "$before" .

    run_zonarium "${ARGS[@]}" --dry-run --diff
    assert_eq "changes with diffs: status" 2 "$RUN_STATUS"
    plan=$SLAPD_DIR/plan.out
    cp "$RUN_STDOUT_FILE" "$plan"
    same_state "changes, diffs" "$before" .
    # The data file's hunks, zone by zone with the lines of the two files.
    sed -n '/^--- data /,/^--- named.zones$/p' "$plan" | sed '$d' >"$SLAPD_DIR/data.diff"
    assert_text_eq "changes: the data file's diffs" "$SLAPD_DIR/data.diff" "--- data a.example
+++ data a.example
@@ -3,3 +3,3 @@
-Za.example:ns.a.example.:hostmaster.a.example.:10:3600:900:604800:300:::
+Za.example:ns.a.example.:hostmaster.a.example.:11:3600:900:604800:300:::
 &a.example:192.0.2.53:ns.a.example:::
-+www.a.example:192.0.2.80:::
++www.a.example:192.0.2.81:::
--- data b.example
+++ data b.example
@@ -6,3 +0,0 @@
-Zb.example:ns.b.example.:hostmaster.b.example.:20:3600:900:604800:300:::
-&b.example:192.0.2.53:ns.b.example:::
-+www.b.example:192.0.2.80:::
--- data c.example
+++ data c.example
@@ -0,0 +6,2 @@
+Zc.example:ns.c.example.:hostmaster.c.example.:1:::::::
+&c.example:192.0.2.54:ns.c.example:::
"

    # The zone files' diffs are what the install then does to the files.
    local saved=$SLAPD_DIR/before
    rm -rf "$saved"
    mkdir "$saved" && cp -p ./*.db named.zones "$saved"/
    rm data.temp
    run_zonarium "${ARGS[@]}"
    assert_eq "the install after the plan" 0 "$RUN_STATUS"
    assert_ok "the installed data loads in tinydns-data" check_tinydns .
    assert_ok "the installed zone list and files load in named" check_namedconf .
    local zone
    for zone in a.example c.example; do
        [ -f "$saved/$zone.db" ] || : >"$saved/$zone.db"
        sed -n "/^+++ $zone.db\$/,/^--- /p" "$plan" | sed '1d;$d' | sed '/^--- /d' >"$SLAPD_DIR/$zone.diff"
        (cd "$saved" && patch -s -o "$zone.patched" "$zone.db" "$SLAPD_DIR/$zone.diff") ||
            fail "the diff of $zone.db does not apply"
        assert_file_eq "the diff of $zone.db is the install's" "$zone.db" "$saved/$zone.patched"
    done
    # The zone that left takes its file along, as planned.
    assert_eq "the file of the zone that left" "" "$(ls b.example.db 2>/dev/null)"
    sed -n '/^+++ named.zones$/,$p' "$plan" | sed '1d' >"$SLAPD_DIR/named.zones.diff"
    (cd "$saved" && patch -s -o named.zones.patched named.zones "$SLAPD_DIR/named.zones.diff") ||
        fail "the diff of named.zones does not apply"
    assert_file_eq "the diff of named.zones is the install's" named.zones "$saved/named.zones.patched"

    # Nothing changed since the install.
    before=$(installed_state .)
    run_zonarium "${ARGS[@]}" --dry-run
    assert_eq "after the install: status" 0 "$RUN_STATUS"
    same_state "after the install" "$before" .
}

# With BIND views, each view's zone files are compared with those in its
# directory, and a dry run makes no directory.
t_views() {
    local before
    new_outdir
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "$PLAN_BASE" -o data -o db --bind-views -n
    assert_eq "views, nothing installed: status" 2 "$RUN_STATUS"
    assert_eq "views, nothing installed: nothing made" "" "$(ls -A)"
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "$PLAN_BASE" -o data -o db --bind-views
    assert_eq "views: the install" 0 "$RUN_STATUS"
    before=$(installed_state .)
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "$PLAN_BASE" -o data -o db --bind-views -n
    assert_eq "views, no change: status" 0 "$RUN_STATUS"
    slapd_modify <(printf 'dn: cn=www,DNSzonename=a.example,%s\nchangetype: modify\nreplace: DNSipaddr\nDNSipaddr: 192.0.2.82\n' \
        "$PLAN_BASE") || return
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "$PLAN_BASE" -o data -o db --bind-views -n
    assert_eq "views, a changed address: status" 2 "$RUN_STATUS"
    assert_text_eq "views, a changed address: the plan" "$RUN_STDOUT_FILE" "zone files:
~ any/a.example +1 -1
data:
~ a.example +1 -1
named.zones: no change
shrink guard: would install
"
    same_state "views" "$before" .
}

# A directory that lost every zone: the plan says what would go and that
# the shrink guard would refuse; --force would install.
t_refused() {
    local before
    new_outdir
    set_args
    run_zonarium "${ARGS[@]}"
    before=$(installed_state .)
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "ou=empty,$SLAPD_BASE" -o data -o db --dry-run
    assert_eq "refused: status" 2 "$RUN_STATUS"
    assert_text_eq "refused: the plan" "$RUN_STDOUT_FILE" "zone files:
- a.example -11
- c.example -10
data:
- a.example -3
- c.example -2
named.zones: would change
shrink guard: the new named.zones would publish 0 zones where the installed one publishes 2, losing 2: a.example c.example
shrink guard: the new data would publish 0 zones where the installed one publishes 2, losing 2: a.example c.example
shrink guard: would refuse (no zone left, or more than half of at least 10 lost); --force installs anyway, --max-shrink PERCENT sets the limit
"
    same_state "refused" "$before" .
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "ou=empty,$SLAPD_BASE" -o data -o db --dry-run --force
    assert_eq "--force: status" 2 "$RUN_STATUS"
    assert_eq "--force: the verdict" "shrink guard: would install" "$(tail -n 1 "$RUN_STDOUT_FILE")"
    same_state "--force" "$before" .
}

# A dry run is of one run: with -u, as zonariumd, and --diff without it,
# the usage text and status 1, and nothing contacted or written.
t_usage() {
    local daemon=$SLAPD_DIR/zonariumd row
    ln -sf "$ZONARIUM_BIN" "$daemon"
    new_outdir
    for row in "-u 5 --dry-run" "-n -u 5" "--diff"; do
        # shellcheck disable=SC2086
        run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "$PLAN_BASE" -o data $row
        assert_eq "$row: status" 1 "$RUN_STATUS"
        assert_ok "$row: the usage text" grep -q '^usage: ' "$RUN_STDOUT_FILE"
    done
    local saved=$ZONARIUM_BIN
    ZONARIUM_BIN=$daemon
    run_zonarium -H "$SLAPD_URI" "${READER[@]}" -b "$PLAN_BASE" -o data -n
    ZONARIUM_BIN=$saved
    assert_eq "zonariumd -n: status" 1 "$RUN_STATUS"
    assert_eq "zonariumd -n: the reason" "--dry-run is for one-shot runs, not with -u or as zonariumd" \
        "$(head -n 1 "$RUN_STDERR_FILE")"
    assert_eq "usage errors write nothing" "" "$(ls -A)"
}

slapd_start || exit 1
{
    printf 'dn: %s\nobjectClass: organizationalUnit\nou: plan\n\n' "$PLAN_BASE"
    printf 'dn: ou=empty,%s\nobjectClass: organizationalUnit\nou: empty\n\n' "$SLAPD_BASE"
    two_zones_ldif "$PLAN_BASE"
} >"$SLAPD_DIR/plan.ldif"
slapd_load "$SLAPD_DIR/plan.ldif" || exit 1
run_test "plans and diffs over installed outputs" t_plans
run_test "a plan the shrink guard would refuse" t_refused
run_test "a plan with BIND views" t_views
run_test "a dry run is of one-shot runs" t_usage
test_summary
