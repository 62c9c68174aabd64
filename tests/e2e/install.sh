#!/bin/bash
# make install: exactly the listed files under DESTDIR and the prefix, a
# unit that names the installed binary and passes systemd-analyze verify, and
# a man page that renders without warnings.
#
# Runs in the build directory; ZONARIUM_SRC is the source tree.
set -u
: "${ZONARIUM_SRC:?ZONARIUM_SRC must name the source tree}"
# shellcheck source=../support/slapd.sh
source "$ZONARIUM_SRC/tests/support/slapd.sh"

BUILD_DIR=$PWD
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

PREFIX=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")

# What an install holds below its prefix: regular files and symlinks.
EXPECTED_FILES="lib/systemd/system/zonarium.service
sbin/zonarium
sbin/zonariumd
share/man/man8/zonarium.8
share/man/man8/zonariumd.8
share/zonarium/examples/reload-servers
share/zonarium/examples/sample.ldif
share/zonarium/examples/zonarium.default
share/zonarium/schema/zonarium-389ds.ldif
share/zonarium/schema/zonarium.ldif
share/zonarium/schema/zonarium.schema"

# Lists everything below $1 but directories, relative to it, sorted.
list_tree() {
    (cd "$1" && find . -mindepth 1 ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

# install_into LOG ARGS...: cmake --install of this build with ARGS.
install_into() {
    local log=$1
    shift
    if ! cmake --install "$BUILD_DIR" "$@" >"$log" 2>&1; then
        fail "cmake --install $* failed: $(cat "$log")"
        return 1
    fi
}

# check_tree ROOT: ROOT holds exactly the expected files, with working links
# and the built binary.
check_tree() {
    local root=$1
    assert_eq "files installed below $root" "$EXPECTED_FILES" "$(list_tree "$root")"
    assert_eq "zonariumd links to zonarium" "zonarium" "$(readlink "$root/sbin/zonariumd")"
    assert_eq "zonariumd.8 links to zonarium.8" "zonarium.8" \
        "$(readlink "$root/share/man/man8/zonariumd.8")"
    assert_ok "the installed program is executable" test -x "$root/sbin/zonarium"
    assert_ok "the installed program is the built one" cmp -s "$BUILD_DIR/zonarium" "$root/sbin/zonarium"
    local f
    for f in schema/zonarium.schema schema/zonarium.ldif schema/zonarium-389ds.ldif examples/sample.ldif \
        examples/zonarium.default examples/reload-servers; do
        assert_ok "$f installed unchanged" cmp -s "$ZONARIUM_SRC/$f" "$root/share/zonarium/$f"
    done
    assert_ok "reload-servers installed executable" test -x "$root/share/zonarium/examples/reload-servers"
    assert_ok "man page installed unchanged" \
        cmp -s "$ZONARIUM_SRC/doc/zonarium.8" "$root/share/man/man8/zonarium.8"
    local version
    version=$("$root/sbin/zonarium" -V x 2>&1 | head -n 1)
    assert_eq "the installed program runs" "zonarium, version 0.3.3" "$version"
}

# check_unit UNIT SBINDIR: the daemon runs in the foreground from SBINDIR,
# restarts on failure and takes its settings (password included) from the
# environment file, not from its command line.
check_unit() {
    local unit=$1 sbindir=$2 exec
    exec=$(sed -n 's/^ExecStart=//p' "$unit")
    assert_eq "ExecStart runs the installed binary as a foreground daemon" \
        "$sbindir/zonarium -u 59" "$(printf '%s' "$exec" | cut -d' ' -f1-3)"
    case " $exec " in
    *" -w "* | *PASSWORD*) fail "the unit's command line carries a password: $exec" ;;
    esac
    assert_eq "Type" "simple" "$(sed -n 's/^Type=//p' "$unit")"
    assert_eq "Restart" "on-failure" "$(sed -n 's/^Restart=//p' "$unit")"
    assert_eq "EnvironmentFile" "-/etc/default/zonarium" "$(sed -n 's/^EnvironmentFile=//p' "$unit")"
    if grep -n '@[A-Z_]*@' "$unit"; then
        fail "the unit holds unconfigured template variables"
    fi
}

test_destdir() {
    local dest="$TMP/destdir"
    DESTDIR=$dest install_into "$TMP/destdir.log" || return
    [ -d "$dest$PREFIX" ] || {
        fail "nothing installed below DESTDIR$PREFIX: $(list_tree "$dest")"
        return
    }
    assert_eq "nothing installed outside DESTDIR$PREFIX" "" \
        "$(list_tree "$dest" | grep -v "^${PREFIX#/}/")"
    check_tree "$dest$PREFIX"
    check_unit "$dest$PREFIX/lib/systemd/system/zonarium.service" "$PREFIX/sbin"
}

test_prefix() {
    local prefix="$TMP/prefix"
    install_into "$TMP/prefix.log" --prefix "$prefix" || return
    check_tree "$prefix"
    local unit="$prefix/lib/systemd/system/zonarium.service"
    check_unit "$unit" "$prefix/sbin"
    grep -q "$prefix/share/zonarium/examples/zonarium.default" "$unit" ||
        fail "the unit does not name the installed example settings"
    if ! command -v systemd-analyze >/dev/null 2>&1; then
        echo "skipped: systemd-analyze verify (systemd-analyze is not installed)"
        return
    fi
    # The unit names a binary and a man page that exist here, so verify
    # checks both. It warns without failing on some errors: any output fails.
    local out
    out=$(MANPATH="$prefix/share/man" systemd-analyze verify "$unit" 2>&1)
    local rc=$?
    [ "$rc" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify (status $rc): $out"
}

# The man page renders without warnings and documents every switch.
test_man_page() {
    if ! command -v man >/dev/null 2>&1; then
        fail "man is not installed (scripts/install-deps installs man-db)"
        return
    fi
    local page="$ZONARIUM_SRC/doc/zonarium.8" out err
    out=$(MANWIDTH=80 man --warnings -l "$page" 2>"$TMP/man.err")
    err=$(cat "$TMP/man.err")
    assert_eq "man --warnings -l prints no warning" "" "$err"
    local long
    long=$(printf '%s\n' "$out" | awk 'length > 80')
    assert_eq "no rendered line is wider than 80 columns" "" "$long"
    local section
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" \
        EXAMPLES "SEE ALSO"; do
        printf '%s\n' "$out" | grep -qx "$section" || fail "section $section missing"
    done
    local options switch
    options=$(printf '%s\n' "$out" | sed -n '/^OPTIONS$/,/^ENVIRONMENT$/p')
    for switch in b D e h H L o p u v V w; do
        printf '%s\n' "$options" | grep -Eq "^ {7}-$switch( |\[|$)" ||
            fail "OPTIONS does not describe -$switch"
    done
    local variable
    for variable in ZONARIUM_UPDATE ZONARIUM_OUTPUT ZONARIUM_BINDDN ZONARIUM_PASSWORD \
        TINYDNSDIR LDAPCONF; do
        printf '%s\n' "$out" | sed -n '/^ENVIRONMENT$/,/^FILES$/p' | grep -q "^ \{7\}$variable$" ||
            fail "ENVIRONMENT does not describe $variable"
    done
    local see
    see=$(printf '%s\n' "$out" | sed -n '/^SEE ALSO$/,$p')
    for page in 'tinydns-data(8)' 'named(8)' 'ldap.conf(5)'; do
        printf '%s\n' "$see" | grep -qF "$page" || fail "SEE ALSO does not name $page"
    done
}

run_test "install with DESTDIR" test_destdir
run_test "install with --prefix, unit verified" test_prefix
run_test "man page" test_man_page
test_summary
