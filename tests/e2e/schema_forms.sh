#!/bin/bash
# The three schema forms: each is what scripts/gen-schema makes from
# schema/zonarium.def, the check notices a form edited by hand, the three
# define the same names, OIDs, syntaxes and classes, and the 389-ds form has
# the shape that 389-ds needs to read it.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

SCHEMA_OID=2.25.97131762241836369223914641925675634104
DEFS="$ZONARIUM_SRC/tests/support/schema_defs.py"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

t_generated() {
    local out
    out=$(python3 "$ZONARIUM_SRC/scripts/gen-schema" --check 2>&1) ||
        fail "the committed forms are not what zonarium.def gives: $out"
}

# A copy of the schema directory with one form changed by hand fails the
# check, which names that form; one with the definition changed fails too.
t_check_catches_edits() {
    local form out
    for form in zonarium.schema zonarium.ldif zonarium-389ds.ldif zonarium.def; do
        rm -rf "$WORK/schema" && cp -r "$ZONARIUM_SRC/schema" "$WORK/schema"
        sed -i 's/SOA serial of a zone/SOA serial/' "$WORK/schema/$form"
        out=$(python3 "$ZONARIUM_SRC/scripts/gen-schema" --check --schema-dir "$WORK/schema" 2>&1)
        assert_eq "check status with $form edited" 1 "$?"
        case $form in
        *.def) ;;
        *) case $out in *"schema/$form (committed)"*) ;; *) fail "the check does not name $form: $out" ;; esac ;;
        esac
    done
}

t_same_definitions() {
    local form defs first=""
    for form in zonarium.schema zonarium.ldif zonarium-389ds.ldif; do
        if ! defs=$(python3 "$DEFS" --arc "$SCHEMA_OID" "$ZONARIUM_SRC/schema/$form" 2>&1); then
            fail "reading $form: $defs"
            continue
        fi
        assert_eq "$form: 20 attribute types" 20 "$(grep -c '^attribute ' <<<"$defs")"
        assert_eq "$form: 3 object classes" 3 "$(grep -c '^class ' <<<"$defs")"
        assert_eq "$form: every attribute has the octet string syntax" 20 \
            "$(grep -c ' SYNTAX=1\.3\.6\.1\.4\.1\.1466\.115\.121\.1\.40\( \|$\)' <<<"$defs")"
        if [ -z "$first" ]; then
            first=$defs
        else
            assert_eq "$form defines what zonarium.schema defines" "$first" "$defs"
        fi
    done
}

# 389-ds reads a schema file only as one entry, dn: cn=schema, whose
# comments lie directly above dn: (no blank line, and none after it), with
# attributeTypes and objectClasses values; ours carry X-ORIGIN 'zonarium'.
t_389ds_shape() {
    local f="$ZONARIUM_SRC/schema/zonarium-389ds.ldif" out
    assert_eq "blank lines" "" "$(grep -n '^$' "$f")"
    assert_eq "the first line that is not a comment" "dn: cn=schema" "$(grep -v -m1 '^#' "$f")"
    assert_eq "comments after dn:" "" "$(sed -n '/^dn:/,$p' "$f" | grep -n '^#')"
    assert_eq "attributes of the entry" "attributeTypes dn objectClasses" \
        "$(grep -o '^[A-Za-z]*:' "$f" | tr -d : | sort -u | tr '\n' ' ' | sed 's/ $//')"
    out=$(python3 "$DEFS" --arc "$SCHEMA_OID" --origin zonarium "$f" 2>&1 >/dev/null) ||
        fail "X-ORIGIN: $out"
}

run_test "committed forms are generated from zonarium.def" t_generated
run_test "the check catches a hand-edited form or definition" t_check_catches_edits
run_test "three forms, same definitions" t_same_definitions
run_test "389-ds form's shape" t_389ds_shape
test_summary
