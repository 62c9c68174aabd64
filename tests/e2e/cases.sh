#!/bin/bash
# End-to-end cases kept as data, run against one throwaway slapd and the real
# binary. Each directory tests/cases/NAME/ holds:
#
#   fixture.ldif  entries below dc=example,dc=test, loaded into an otherwise
#                 empty directory (optional)
#   args          the command line, one argument per line; @URI@, @LDAPS_URI@,
#                 @BASE@, @ROOTDN@, @ROOTPW@, @READERDN@, @READERPW@ and
#                 @OUT@ (the output directory) are replaced
#   env           optional KEY=VALUE lines for the run's environment, with the
#                 same replacements; '#' lines and empty lines are skipped
#   expected/     the files the run must leave in the output directory, byte
#                 for byte, plus any of:
#                   stdout, stderr  the run's output (@...@ replaced here too)
#                   status          the exit status (0 when the file is absent)
#                   ANYFILES        files not listed may be written as well
#   no-validate   optional: do not feed the outputs to tinydns-data,
#                 named-checkzone and named-checkconf
#
# The run happens in a fresh, empty output directory, which is also
# TINYDNSDIR unless env sets it. Without ANYFILES, a file that the run writes
# and expected/ does not list is a failure (data.cdb, made by a -e command
# running tinydns-data, excepted), so stray and temporary files are caught.
# Unless no-validate is given, every data file compiles with tinydns-data,
# every *.db passes named-checkzone and named.zones passes named-checkconf.
#
# Run chosen cases: CASES="name1 name2" bash cases.sh (a word with a / is a
# path to a case directory).

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

# Replaces the @WORD@ placeholders on standard input.
subst() {
    local out=$1 line
    while IFS= read -r line || [ -n "$line" ]; do
        line=${line//@URI@/$SLAPD_URI}
        line=${line//@LDAPS_URI@/$SLAPD_LDAPS_URI}
        line=${line//@BASE@/$SLAPD_BASE}
        line=${line//@ROOTDN@/$SLAPD_ROOTDN}
        line=${line//@ROOTPW@/$SLAPD_ROOTPW}
        line=${line//@READERDN@/$SLAPD_READERDN}
        line=${line//@READERPW@/$SLAPD_READERPW}
        line=${line//@OUT@/$out}
        printf '%s\n' "$line"
    done
}

# Copies an expected stdout/stderr file with the placeholders replaced,
# keeping a missing final newline missing.
subst_file() {
    local src=$1 dst=$2 out=$3
    subst "$out" <"$src" >"$dst"
    if [ -s "$src" ] && [ "$(tail -c 1 "$src" | od -An -c | tr -d ' ')" != '\n' ]; then
        truncate -s -1 "$dst"
    fi
}

# Lists the files below DIR (relative paths, one per line, sorted).
list_files() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
}

run_case() {
    local dir=$1 name
    name=$(basename "$dir")
    local exp="$dir/expected" results="$SLAPD_DIR/results/$name"
    rm -rf "$results"
    mkdir -p "$results"

    if [ ! -d "$exp" ]; then
        fail "no expected/ directory"
        return
    fi
    slapd_reset || return
    if [ -f "$dir/fixture.ldif" ] && grep -q '^dn:' "$dir/fixture.ldif"; then
        slapd_load "$dir/fixture.ldif" || return
    fi

    new_outdir || return
    local out=$OUTDIR args=() line
    if [ -f "$dir/args" ]; then
        mapfile -t args < <(subst "$out" <"$dir/args")
    fi
    RUN_ENV=("TINYDNSDIR=$out")
    if [ -f "$dir/env" ]; then
        while IFS= read -r line; do
            case $line in '' | '#'*) continue ;; esac
            RUN_ENV+=("$line")
        done < <(subst "$out" <"$dir/env")
    fi

    run_zonarium "${args[@]}"
    RUN_ENV=()
    printf '%s\n' "$RUN_STATUS" >"$results/status"

    # Output of the run.
    local want_status=0
    [ -f "$exp/status" ] && want_status=$(tr -d ' \n' <"$exp/status")
    assert_eq "exit status (stderr: $RUN_STDERR)" "$want_status" "$RUN_STATUS"
    local stream
    for stream in stdout stderr; do
        [ -f "$exp/$stream" ] || continue
        subst_file "$exp/$stream" "$results/$stream.expected" "$out"
        assert_file_eq "$stream" "$results/$stream.expected" "$SLAPD_DIR/run.$stream"
    done

    # Files left in the output directory.
    local f
    while IFS= read -r f; do
        case $f in stdout | stderr | status | ANYFILES) continue ;; esac
        if [ -e "$out/$f" ] || [ -L "$out/$f" ]; then
            assert_file_eq "$f" "$exp/$f" "$out/$f"
        else
            fail "$f was not written"
        fi
    done < <(list_files "$exp")
    if [ ! -f "$exp/ANYFILES" ]; then
        while IFS= read -r f; do
            [ "$(basename "$f")" = data.cdb ] && continue
            [ -e "$exp/$f" ] || fail "unexpected file $f was written"
        done < <(list_files "$out")
    fi

    # The consumers accept what was written.
    if [ ! -f "$dir/no-validate" ]; then
        local msg
        while IFS= read -r f; do
            case $(basename "$f") in
            data)
                msg=$(check_tinydns "$(dirname "$out/$f")") || fail "$msg"
                ;;
            named.zones)
                msg=$(check_namedconf "$(dirname "$out/$f")") || fail "$msg"
                ;;
            esac
        done < <(list_files "$out")
        msg=$(check_zonefiles "$out") || fail "$msg"
    fi
    [ "$_T_CURRENT_FAILS" -eq 0 ] || {
        echo "  output directory: $out"
        echo "  stdout:"
        sed 's/^/    /' "$SLAPD_DIR/run.stdout" | head -n 20
        echo "  stderr:"
        sed 's/^/    /' "$SLAPD_DIR/run.stderr" | head -n 20
    }
}

slapd_start || exit 1

cases=()
if [ -n "${CASES:-}" ]; then
    for c in $CASES; do
        case $c in */*) cases+=("$c") ;; *) cases+=("$ZONARIUM_SRC/tests/cases/$c") ;; esac
    done
else
    for c in "$ZONARIUM_SRC"/tests/cases/*/; do
        [ -d "$c" ] && cases+=("${c%/}")
    done
fi
for c in "${cases[@]}"; do
    run_test "case $(basename "$c")" run_case "$c"
done
test_summary
