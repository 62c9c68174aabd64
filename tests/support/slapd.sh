# shellcheck shell=bash
# Test bed for the end-to-end tests: a throwaway OpenLDAP slapd with the
# project's schema and TLS from a CA made at test time, a runner for the
# zonarium binary with a clean client environment, assertions with a plain
# "N passed, N failed" summary, and the validators that feed the outputs to
# their real consumers (tinydns-data, named-checkzone, named-checkconf).
#
# Source it from a bash script; it sets no shell options of its own.
# Inputs: ZONARIUM_BIN (the binary under test), ZONARIUM_SRC (the source tree;
# defaults to the tree this file lies in), ZONARIUM_TEST_KEEP (when set, the
# temporary directory is kept at exit and its path printed).
#
# slapd_start exports:
#   SLAPD_DIR        temporary directory holding everything (removed at exit)
#   SLAPD_PID        the server's pid
#   SLAPD_PORT, SLAPD_URI              plain port, ldap://127.0.0.1:PORT
#   SLAPD_LDAPS_PORT, SLAPD_LDAPS_URI  TLS port, ldaps://127.0.0.1:PORT
#   SLAPD_BASE       dc=example,dc=test
#   SLAPD_ROOTDN, SLAPD_ROOTPW         the root identity (loads and resets)
#   SLAPD_READERDN, SLAPD_READERPW     a second identity that may bind and read
#   SLAPD_CA         the test CA's certificate (the server's chains to it)
# With SLAPD_SYNCPROV=1 set when a server is started, that server also offers
# content synchronization (RFC 4533: the syncprov overlay, entryCSN and
# entryUUID indexed); unset, servers are started exactly as before.
# slapd_start_consumer starts a replica of the first server (see there).
# Everything the tests start is killed by pid, and SLAPD_DIR removed, by an
# EXIT trap that also runs any EXIT trap the script set before.

: "${ZONARIUM_SRC:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
: "${ZONARIUM_BIN:=}"

SLAPD_BASE="dc=example,dc=test"
SLAPD_ROOTDN="cn=admin,$SLAPD_BASE"
SLAPD_ROOTPW="rootsecret"
SLAPD_READERDN="cn=reader,$SLAPD_BASE"
SLAPD_READERPW="readersecret"
export SLAPD_BASE SLAPD_ROOTDN SLAPD_ROOTPW SLAPD_READERDN SLAPD_READERPW

SLAPD_DIR=""
SLAPD_PID=""
TESTS_PASSED=0
TESTS_FAILED=0
_T_CURRENT=""
_T_CURRENT_FAILS=0
_T_SUMMARY_DONE=0
_T_BG_PIDS=()
_T_SHORT_DIRS=()
_T_EXIT_HOOKED=0
_T_PREV_EXIT_TRAP=""

# ---------------------------------------------------------------------------
# Cleanup on every exit path

# Kills what the tests started (background programs, then slapd) and removes
# the temporary directory. Runs from the EXIT trap; safe to call twice.
_t_cleanup() {
    local pid
    for pid in "${_T_BG_PIDS[@]}"; do
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    _T_BG_PIDS=()
    slapd_stop
    for pid in "${_T_SHORT_DIRS[@]}"; do
        rm -rf "$pid"
    done
    _T_SHORT_DIRS=()
    if [ -n "$SLAPD_DIR" ] && [ -d "$SLAPD_DIR" ]; then
        if [ -n "${ZONARIUM_TEST_KEEP:-}" ]; then
            echo "test files kept in $SLAPD_DIR"
        else
            rm -rf "$SLAPD_DIR"
        fi
    fi
    SLAPD_DIR=""
}

_t_exit_handler() {
    local rc=$?
    _t_cleanup
    if [ "$_T_SUMMARY_DONE" = 0 ] && [ "$rc" -ne 0 ]; then
        # The script ended before its summary: say so in the runner's form.
        printf 'aborted with status %d\n' "$rc"
        printf '%d passed, %d failed\n' "$TESTS_PASSED" "$((TESTS_FAILED + 1))"
    fi
    if [ -n "$_T_PREV_EXIT_TRAP" ]; then
        eval "$_T_PREV_EXIT_TRAP"
    fi
    return "$rc"
}

# Installs the EXIT trap once, keeping whatever trap the script had set.
_t_hook_exit() {
    [ "$_T_EXIT_HOOKED" = 1 ] && return 0
    local prev
    prev=$(trap -p EXIT)
    if [ -n "$prev" ]; then
        # trap -p prints: trap -- 'COMMAND' EXIT
        eval "set -- $prev"
        _T_PREV_EXIT_TRAP=$3
    fi
    trap _t_exit_handler EXIT
    _T_EXIT_HOOKED=1
}

# ---------------------------------------------------------------------------
# Certificates

_t_openssl_conf() {
    cat >"$1" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = zonarium test
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
}

# slapd_make_ca NAME: makes a self-signed CA NAME.pem / NAME.key in
# $SLAPD_DIR/tls and prints the certificate's path. Used for the server's CA
# and for CAs that the server's certificate does not chain to.
slapd_make_ca() {
    local tls="$SLAPD_DIR/tls" name=$1
    mkdir -p "$tls"
    [ -f "$tls/openssl.cnf" ] || _t_openssl_conf "$tls/openssl.cnf"
    openssl req -config "$tls/openssl.cnf" -x509 -new \
        -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$tls/$name.key" -out "$tls/$name.pem" -days 7 \
        -extensions ca_ext -subj "/CN=zonarium test CA $name" \
        >>"$tls/openssl.log" 2>&1 || return 1
    printf '%s\n' "$tls/$name.pem"
}

# Makes the test CA and a server certificate for 127.0.0.1 / localhost.
_t_make_certs() {
    local tls="$SLAPD_DIR/tls"
    SLAPD_CA=$(slapd_make_ca ca) || return 1
    openssl req -config "$tls/openssl.cnf" -new \
        -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=127.0.0.1" \
        >>"$tls/openssl.log" 2>&1 || return 1
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
        -set_serial "$((RANDOM * 32768 + RANDOM + 1))" -days 7 \
        -extfile "$tls/openssl.cnf" -extensions server_ext -out "$tls/server.pem" \
        >>"$tls/openssl.log" 2>&1 || return 1
    export SLAPD_CA
}

# ---------------------------------------------------------------------------
# The server

# Runs an OpenLDAP client tool against the test server with every client
# configuration file and LDAP* variable ignored.
_t_ldap_tool() {
    LDAPNOINIT=1 "$@"
}

# _t_write_slapd_conf DIR [PROVIDER_URI]: the configuration of a server whose
# database, pid file and log live in DIR; every server shares the test CA's
# certificate. SLAPD_SYNCPROV=1 adds the syncprov overlay. With PROVIDER_URI
# the server is a replica of that server (syncrepl, refreshAndPersist) that
# offers syncprov itself and accepts writes of its own root identity.
_t_write_slapd_conf() {
    local syncprov=${SLAPD_SYNCPROV:-0} provider=${2:-}
    [ -n "$provider" ] && syncprov=1
    _t_write_slapd_base_conf "$1" "$syncprov" "$provider" >"$1/slapd.conf"
}

_t_write_slapd_base_conf() {
    local modules="moduleload back_mdb"
    [ "$2" = 1 ] && modules="$modules
moduleload syncprov.la
moduleload accesslog.la"
    # A replica that its own root identity writes to must be a provider
    # too, which needs an identity of its own among the servers.
    [ -n "$3" ] && modules="$modules
serverID 2"
    cat <<EOF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include "$ZONARIUM_SRC/schema/zonarium.schema"

pidfile "$1/slapd.pid"
argsfile "$1/slapd.args"
modulepath /usr/lib/ldap
$modules

sizelimit unlimited
TLSCACertificateFile "$SLAPD_DIR/tls/ca.pem"
TLSCertificateFile "$SLAPD_DIR/tls/server.pem"
TLSCertificateKeyFile "$SLAPD_DIR/tls/server.key"

database mdb
maxsize 268435456
suffix "$SLAPD_BASE"
rootdn "$SLAPD_ROOTDN"
rootpw "$SLAPD_ROOTPW"
directory "$1/db"
index objectClass eq
$(_t_sync_conf "$2" "$3")

access to attrs=userPassword
    by anonymous auth
    by * none
access to *
    by * read
$(_t_accesslog_conf "$1" "$2")
EOF
}

# _t_accesslog_conf DIR SYNCPROV: with syncprov and SLAPD_ACCESSLOG=1, the
# database of the accesslog overlay, in DIR/accesslog: syncprov's session
# log, which outlives a restart of the server.
_t_accesslog_conf() {
    [ "$2" = 1 ] && [ "${SLAPD_ACCESSLOG:-0}" = 1 ] || return 0
    mkdir -p "$1/accesslog"
    cat <<EOF

database mdb
maxsize 268435456
suffix cn=accesslog
rootdn "$SLAPD_ROOTDN"
directory "$1/accesslog"
index reqStart,reqDN eq
EOF
}

# _t_sync_conf SYNCPROV PROVIDER_URI: the database lines of content
# synchronization: the indexes syncprov searches by, the replication of
# PROVIDER_URI when given, and the overlay (which follows the database).
_t_sync_conf() {
    [ "$1" = 1 ] || return 0
    echo "index entryCSN,entryUUID eq"
    if [ -n "$2" ]; then
        cat <<EOF
syncrepl rid=001 provider=$2 type=refreshAndPersist retry="1 +"
  searchbase="$SLAPD_BASE" scope=sub bindmethod=simple
  binddn="$SLAPD_ROOTDN" credentials=$SLAPD_ROOTPW schemachecking=off
multiprovider on
EOF
    fi
    echo "overlay syncprov"
    # With SLAPD_ACCESSLOG=1 the server keeps a session log in the accesslog
    # database, where it outlives a restart: a resumed session is sent only
    # what changed since its cookie. Each write then costs a log entry more,
    # so the other servers keep none, as before (a resumed session is sent
    # every entry present).
    [ "${SLAPD_ACCESSLOG:-0}" = 1 ] || return 0
    cat <<EOF
syncprov-sessionlog-source cn=accesslog
overlay accesslog
logdb cn=accesslog
logops writes
logsuccess TRUE
logpurge 01+00:00 00+01:00
EOF
}

# _t_write_base_ldif DIR READERPW: the base entry and the reader identity.
_t_write_base_ldif() {
    local dc=${SLAPD_BASE%%,*}
    cat >"$1/base.ldif" <<EOF
dn: $SLAPD_BASE
objectClass: dcObject
objectClass: organization
dc: ${dc#dc=}
o: zonarium tests

dn: $SLAPD_READERDN
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: reader
userPassword: $2

EOF
}

# _t_launch DIR READERPW: creates the database of a server in DIR and starts
# slapd on two free ports (plain and ldaps), retrying when they are taken.
# Sets _L_PID, _L_PORT and _L_LDAPS_PORT; the log is DIR/slapd.log.
# With a third argument PROVIDER_URI the database starts empty and the server
# replicates PROVIDER_URI; it counts as up once the base entry has arrived.
_t_launch() {
    local dir=$1 attempt i uri provider=${3:-}
    mkdir -p "$dir/db"
    _t_write_slapd_conf "$dir" "$provider"
    _t_write_base_ldif "$dir" "$2"
    # slapadd without -w: with -w, slapd 2.5 with syncprov crashed.
    if [ -z "$provider" ] &&
        ! slapadd -q -f "$dir/slapd.conf" -l "$dir/base.ldif" >"$dir/slapadd.log" 2>&1; then
        echo "slapd: slapadd failed:" >&2
        cat "$dir/slapadd.log" >&2
        return 1
    fi
    # Servers take ports from 20000 to 32767, below the kernel's ephemeral
    # range; closed_port picks from another range, so that a server that
    # another test starts meanwhile can never appear on a "closed" port.
    for attempt in 1 2 3 4 5 6 7 8; do
        _L_PORT=$((20000 + RANDOM % 12768))
        _L_LDAPS_PORT=$((20000 + RANDOM % 12768))
        [ "$_L_PORT" = "$_L_LDAPS_PORT" ] && continue
        uri="ldap://127.0.0.1:$_L_PORT"
        rm -f "$dir/slapd.pid"
        # -d keeps slapd in the foreground, so $! is its pid; level 256 (stats)
        # logs every connection and operation to slapd.log.
        slapd -d 256 -f "$dir/slapd.conf" \
            -h "$uri/ ldaps://127.0.0.1:$_L_LDAPS_PORT/" \
            </dev/null >"$dir/slapd.log" 2>&1 &
        _L_PID=$!
        for ((i = 0; i < 500; i++)); do
            kill -0 "$_L_PID" 2>/dev/null || break
            slapd_answers "$dir" "$_L_PID" "$uri" && return 0
            sleep 0.02
        done
        # Not up: the ports were taken (slapd exited) or it hung; try anew.
        kill -9 "$_L_PID" 2>/dev/null
        wait "$_L_PID" 2>/dev/null
        _L_PID=""
        [ "$i" -ge 500 ] && break
    done
    echo "slapd did not come up:" >&2
    cat "$dir/slapd.log" >&2
    return 1
}

# slapd_answers DIR PID URI: the slapd of pid PID, configured in DIR, is up
# and answers on URI. The server that answers must be that one: slapd writes
# its pid file only once it holds all its ports, and a server that another
# test started on the same port would answer the search as well (same base,
# anonymous read) while this one fails to bind. Taken for this one, it would
# then be reached with this test's CA and refuse the TLS handshake ("peer
# cert untrusted or revoked (0x42)").
slapd_answers() {
    [ "$(cat "$1/slapd.pid" 2>/dev/null)" = "$2" ] &&
        _t_ldap_tool ldapsearch -x -H "$3" -b "$SLAPD_BASE" -s base -LLL 1.1 >/dev/null 2>&1
}

# slapd_short_dir: makes a directory with a short path under /tmp, removed
# at exit, and sets SLAPD_SHORT_DIR to it. A socket's path holds at most
# 107 bytes, fewer than a long TMPDIR leaves (the tests pass with one of
# 200).
slapd_short_dir() {
    SLAPD_SHORT_DIR=$(mktemp -d /tmp/zt.XXXXXX) || return 1
    _T_SHORT_DIRS+=("$SLAPD_SHORT_DIR")
}

# slapd_start_cn_config NAME [bare]: a second server configured through
# cn=config, as Debian's slapd is (made offline with slapadd -n0), in
# $SLAPD_DIR/NAME: core, cosine and (unless bare) the project's schema, the
# test CA's certificate, one mdb
# database of $SLAPD_BASE with the base entry and the reader identity, on a
# free port of 127.0.0.1 and on an ldapi socket where root manages
# cn=config through SASL EXTERNAL. Sets CNC_DIR, CNC_PID, CNC_PORT, CNC_URI
# (ldap://) and CNC_LDAPI (ldapi://, the socket in a slapd_short_dir). It
# is stopped at exit, or earlier with bg_stop.
slapd_start_cn_config() {
    local dir="$SLAPD_DIR/$1" attempt i schema=""
    [ -n "$SLAPD_DIR" ] && [ -d "$SLAPD_DIR/tls" ] || {
        echo "slapd_start_cn_config: start the first server first" >&2
        return 1
    }
    mkdir -p "$dir/slapd.d" "$dir/db"
    slapd_short_dir || return 1
    CNC_LDAPI="ldapi://${SLAPD_SHORT_DIR//\//%2F}%2Fldapi"
    [ "${2:-}" = bare ] || schema="include: file://$ZONARIUM_SRC/schema/zonarium.ldif"
    cat >"$dir/config.ldif" <<EOF
dn: cn=config
objectClass: olcGlobal
cn: config
olcPidFile: $dir/slapd.pid
olcTLSCACertificateFile: $SLAPD_DIR/tls/ca.pem
olcTLSCertificateFile: $SLAPD_DIR/tls/server.pem
olcTLSCertificateKeyFile: $SLAPD_DIR/tls/server.key

dn: cn=module{0},cn=config
objectClass: olcModuleList
cn: module{0}
olcModulePath: /usr/lib/ldap
olcModuleLoad: back_mdb

dn: cn=schema,cn=config
objectClass: olcSchemaConfig
cn: schema

include: file:///etc/ldap/schema/core.ldif

include: file:///etc/ldap/schema/cosine.ldif

$schema

dn: olcDatabase={-1}frontend,cn=config
objectClass: olcDatabaseConfig
objectClass: olcFrontendConfig
olcDatabase: {-1}frontend
olcSizeLimit: unlimited

dn: olcDatabase={0}config,cn=config
objectClass: olcDatabaseConfig
olcDatabase: {0}config
olcRootDN: gidNumber=$(id -g)+uidNumber=$(id -u),cn=peercred,cn=external,cn=auth

dn: olcDatabase={1}mdb,cn=config
objectClass: olcDatabaseConfig
objectClass: olcMdbConfig
olcDatabase: {1}mdb
olcSuffix: $SLAPD_BASE
olcRootDN: $SLAPD_ROOTDN
olcRootPW: $SLAPD_ROOTPW
olcDbDirectory: $dir/db
olcDbMaxSize: 268435456
olcDbIndex: objectClass eq
olcAccess: to attrs=userPassword by anonymous auth by * none
olcAccess: to * by * read
EOF
    _t_write_base_ldif "$dir" "$SLAPD_READERPW"
    if ! slapadd -q -n0 -F "$dir/slapd.d" -l "$dir/config.ldif" >"$dir/slapadd.log" 2>&1 ||
        ! slapadd -q -F "$dir/slapd.d" -b "$SLAPD_BASE" -l "$dir/base.ldif" >>"$dir/slapadd.log" 2>&1; then
        echo "slapd_start_cn_config: slapadd failed:" >&2
        cat "$dir/slapadd.log" >&2
        return 1
    fi
    CNC_PID=""
    for attempt in 1 2 3 4 5 6 7 8; do
        CNC_PORT=$((20000 + RANDOM % 12768))
        CNC_URI="ldap://127.0.0.1:$CNC_PORT"
        rm -f "$dir/slapd.pid"
        slapd -d 256 -F "$dir/slapd.d" -h "$CNC_URI/ $CNC_LDAPI" </dev/null >"$dir/slapd.log" 2>&1 &
        CNC_PID=$!
        for ((i = 0; i < 500; i++)); do
            kill -0 "$CNC_PID" 2>/dev/null || break
            slapd_answers "$dir" "$CNC_PID" "$CNC_URI" && break 2
            sleep 0.02
        done
        kill -9 "$CNC_PID" 2>/dev/null
        wait "$CNC_PID" 2>/dev/null
        CNC_PID=""
    done
    if [ -z "$CNC_PID" ]; then
        echo "slapd_start_cn_config: slapd did not come up:" >&2
        cat "$dir/slapd.log" >&2
        return 1
    fi
    _T_BG_PIDS+=("$CNC_PID")
    CNC_DIR=$dir
    export CNC_DIR CNC_PID CNC_PORT CNC_URI CNC_LDAPI
}

# slapd_start: starts the throwaway server; see the file header for what it
# exports. Returns non-zero (after printing why) when it cannot start.
slapd_start() {
    _t_hook_exit
    SLAPD_DIR=$(mktemp -d) || return 1
    mkdir -p "$SLAPD_DIR/home"
    : >"$SLAPD_DIR/ldap.conf"
    export SLAPD_DIR
    if ! _t_make_certs; then
        echo "slapd_start: making certificates failed:" >&2
        cat "$SLAPD_DIR/tls/openssl.log" >&2
        return 1
    fi
    _t_launch "$SLAPD_DIR" "$SLAPD_READERPW" || return 1
    SLAPD_PID=$_L_PID
    SLAPD_PORT=$_L_PORT
    SLAPD_LDAPS_PORT=$_L_LDAPS_PORT
    SLAPD_URI="ldap://127.0.0.1:$SLAPD_PORT"
    SLAPD_LDAPS_URI="ldaps://127.0.0.1:$SLAPD_LDAPS_PORT"
    export SLAPD_PID SLAPD_PORT SLAPD_LDAPS_PORT SLAPD_URI SLAPD_LDAPS_URI
}

# slapd_start_extra NAME READERPW: starts a second server like the first (same
# base, schema and certificate) in $SLAPD_DIR/NAME, whose reader identity has
# the password READERPW, so that the same bind can be refused there. Sets
# EXTRA_PID, EXTRA_PORT, EXTRA_LDAPS_PORT, EXTRA_URI, EXTRA_LDAPS_URI and
# EXTRA_LOG (its log). It is stopped at exit, or earlier with bg_stop.
slapd_start_extra() {
    _t_launch "$SLAPD_DIR/$1" "$2" || return 1
    EXTRA_PID=$_L_PID
    EXTRA_PORT=$_L_PORT
    EXTRA_LDAPS_PORT=$_L_LDAPS_PORT
    EXTRA_URI="ldap://127.0.0.1:$EXTRA_PORT"
    EXTRA_LDAPS_URI="ldaps://127.0.0.1:$EXTRA_LDAPS_PORT"
    EXTRA_LOG="$SLAPD_DIR/$1/slapd.log"
    _T_BG_PIDS+=("$EXTRA_PID")
}

# slapd_start_consumer NAME: starts a replica of the first server in
# $SLAPD_DIR/NAME: it replicates the whole base with syncrepl
# (refreshAndPersist, retrying every second while the first server is away),
# offers syncprov itself, and its root identity ($SLAPD_ROOTDN) may write to
# it. Sets CONSUMER_PID, CONSUMER_PORT, CONSUMER_URI and CONSUMER_LOG; it is
# stopped at exit, or earlier with bg_stop.
slapd_start_consumer() {
    _t_launch "$SLAPD_DIR/$1" "$SLAPD_READERPW" "$SLAPD_URI" || return 1
    CONSUMER_PID=$_L_PID
    CONSUMER_PORT=$_L_PORT
    CONSUMER_URI="ldap://127.0.0.1:$CONSUMER_PORT"
    CONSUMER_LOG="$SLAPD_DIR/$1/slapd.log"
    _T_BG_PIDS+=("$CONSUMER_PID")
}

# closed_port: prints a port on 127.0.0.1 on which nothing listens now, from
# a range that no test server uses.
closed_port() {
    local p
    while :; do
        p=$((10000 + RANDOM % 10000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            printf '%s\n' "$p"
            return 0
        fi
    done
}

# slapd_stop: stops the server by its pid (no-op when it is not running).
slapd_stop() {
    [ -n "$SLAPD_PID" ] || return 0
    local i
    kill "$SLAPD_PID" 2>/dev/null
    for ((i = 0; i < 250; i++)); do
        kill -0 "$SLAPD_PID" 2>/dev/null || break
        sleep 0.02
    done
    kill -9 "$SLAPD_PID" 2>/dev/null
    wait "$SLAPD_PID" 2>/dev/null
    SLAPD_PID=""
}

# slapd_log_mark: remembers the end of the server's log, so that
# slapd_log_since shows only what later operations logged.
slapd_log_mark() {
    SLAPD_LOG_MARK=$(stat -c %s "$SLAPD_DIR/slapd.log")
}

# slapd_log_since: prints the server's log lines written after the last
# slapd_log_mark (one line per connection event and operation).
slapd_log_since() {
    tail -c "+$((${SLAPD_LOG_MARK:-0} + 1))" "$SLAPD_DIR/slapd.log"
}

# slapd_load FILE.ldif: adds the entries of FILE as the root identity. A load
# error counts as a failed check and returns 1.
slapd_load() {
    local out
    if ! out=$(_t_ldap_tool ldapadd -x -H "$SLAPD_URI" -D "$SLAPD_ROOTDN" \
        -w "$SLAPD_ROOTPW" -f "$1" 2>&1 >/dev/null); then
        fail "loading $1 failed: $out"
        return 1
    fi
}

# slapd_modify FILE.ldif: applies the changes of FILE (changetype records)
# as the root identity. An error counts as a failed check and returns 1.
slapd_modify() {
    local out
    if ! out=$(_t_ldap_tool ldapmodify -x -H "$SLAPD_URI" -D "$SLAPD_ROOTDN" \
        -w "$SLAPD_ROOTPW" -f "$1" 2>&1 >/dev/null); then
        fail "modifying with $1 failed: $out"
        return 1
    fi
}

# slapd_reset: deletes every entry below the base except the reader identity.
slapd_reset() {
    local line dn dns=() out
    while IFS= read -r line; do
        case $line in
        "dn:: "*) dn=$(printf '%s' "${line#dn:: }" | base64 -d) ;;
        "dn: "*) dn=${line#dn: } ;;
        *) continue ;;
        esac
        [ "$dn" = "$SLAPD_READERDN" ] || dns+=("$dn")
    done < <(_t_ldap_tool ldapsearch -x -H "$SLAPD_URI" -D "$SLAPD_ROOTDN" \
        -w "$SLAPD_ROOTPW" -b "$SLAPD_BASE" -s one -LLL -o ldif-wrap=no 1.1)
    [ "${#dns[@]}" -eq 0 ] && return 0
    if ! out=$(_t_ldap_tool ldapdelete -x -r -H "$SLAPD_URI" -D "$SLAPD_ROOTDN" \
        -w "$SLAPD_ROOTPW" "${dns[@]}" 2>&1); then
        fail "resetting the directory failed: $out"
        return 1
    fi
}

# ---------------------------------------------------------------------------
# Running the program

# Extra KEY=VALUE settings for the next run_zonarium / zonarium_bg calls.
RUN_ENV=()

# Prints the environment a run gets: nothing from the caller's LDAP*,
# ZONARIUM_* or HOME, an empty LDAPCONF file, the test CA, TINYDNSDIR when
# the caller set it, then RUN_ENV.
_t_run_env() {
    local v
    printf '%s\0' "PATH=$PATH" "HOME=$SLAPD_DIR/home" \
        "LDAPCONF=$SLAPD_DIR/ldap.conf" "LDAPTLS_CACERT=$SLAPD_CA"
    for v in TINYDNSDIR ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        [ -n "${!v+set}" ] && printf '%s\0' "$v=${!v}"
    done
    [ "${#RUN_ENV[@]}" -gt 0 ] && printf '%s\0' "${RUN_ENV[@]}"
}

# run_zonarium ARGS...: runs $ZONARIUM_BIN in the current directory with a
# clean environment. Sets RUN_STATUS, RUN_STDOUT / RUN_STDERR (the texts, with
# trailing newlines removed) and RUN_STDOUT_FILE / RUN_STDERR_FILE (the exact
# bytes). A run that takes over a minute is killed and gets status 124.
run_zonarium() {
    local envv=()
    mapfile -d '' envv < <(_t_run_env)
    RUN_STDOUT_FILE="$SLAPD_DIR/run.stdout"
    RUN_STDERR_FILE="$SLAPD_DIR/run.stderr"
    env -i "${envv[@]}" timeout -k 5 60 "$ZONARIUM_BIN" "$@" \
        </dev/null >"$RUN_STDOUT_FILE" 2>"$RUN_STDERR_FILE"
    RUN_STATUS=$?
    RUN_STDOUT=$(cat "$RUN_STDOUT_FILE")
    RUN_STDERR=$(cat "$RUN_STDERR_FILE")
}

# zonarium_bg NAME ARGS...: starts $ZONARIUM_BIN in the background in the
# current directory, with the environment of run_zonarium. Its output goes to
# $SLAPD_DIR/NAME.stdout and NAME.stderr; BG_PID is its pid. It is killed at
# exit if the test does not stop it first.
zonarium_bg() {
    local name=$1 envv=()
    shift
    mapfile -d '' envv < <(_t_run_env)
    BG_STDOUT_FILE="$SLAPD_DIR/$name.stdout"
    BG_STDERR_FILE="$SLAPD_DIR/$name.stderr"
    env -i "${envv[@]}" "$ZONARIUM_BIN" "$@" \
        </dev/null >"$BG_STDOUT_FILE" 2>"$BG_STDERR_FILE" &
    BG_PID=$!
    _T_BG_PIDS+=("$BG_PID")
}

# bg_stop PID: kills a program started with zonarium_bg and reaps it.
bg_stop() {
    local pid=$1 p keep=()
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    for p in "${_T_BG_PIDS[@]}"; do
        [ "$p" = "$pid" ] || keep+=("$p")
    done
    _T_BG_PIDS=("${keep[@]}")
}

# bg_running PID: whether a background program is still alive.
bg_running() {
    kill -0 "$1" 2>/dev/null
}

# wait_until SECONDS COMMAND...: polls COMMAND every 50 ms until it succeeds
# (status 0) or SECONDS have passed (status 1).
wait_until() {
    local limit=$1 deadline
    shift
    deadline=$(($(date +%s%N) + limit * 1000000000))
    while :; do
        "$@" && return 0
        [ "$(date +%s%N)" -ge "$deadline" ] && return 1
        sleep 0.05
    done
}

# lines_in FILE: the number of lines of FILE, 0 when it does not exist.
lines_in() {
    if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}

# count_at_least FILE N: FILE has at least N lines.
count_at_least() {
    [ "$(lines_in "$1")" -ge "$2" ]
}

# matches_at_least FILE PATTERN N: at least N lines of FILE match PATTERN.
matches_at_least() {
    [ "$(grep -c -- "$2" "$1" 2>/dev/null)" -ge "$3" ]
}

# two_zones_ldif BASE: prints two zones below BASE, a.example (serial 10)
# and b.example (serial 20), each with a name server and an address.
two_zones_ldif() {
    local z serial
    for z in a:10 b:20; do
        serial=${z#*:}
        z=${z%%:*}.example
        cat <<EOF
dn: DNSzonename=$z,$1
objectClass: DNSzone
DNSzonename: $z
DNSzonemaster: ns.$z.
DNSadminmailbox: hostmaster.$z.
DNSserial: $serial
DNSrefresh: 3600
DNSretry: 900
DNSexpire: 604800
DNSminimum: 300

dn: cn=ns,DNSzonename=$z,$1
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.53

dn: cn=www,DNSzonename=$z,$1
objectClass: DNSrrset
cn: www
DNSdomainname: www
DNStype: A
DNSipaddr: 192.0.2.80

EOF
    done
}

# new_outdir: makes a fresh empty directory under $SLAPD_DIR, changes into it
# and prints nothing; its path is in OUTDIR.
new_outdir() {
    OUTDIR=$(mktemp -d "$SLAPD_DIR/out.XXXXXX") || return 1
    cd "$OUTDIR" || return 1
}

# ---------------------------------------------------------------------------
# Assertions and the summary

# fail MESSAGE: records a failed check and prints MESSAGE.
fail() {
    if [ -n "$_T_CURRENT" ]; then
        _T_CURRENT_FAILS=$((_T_CURRENT_FAILS + 1))
        printf 'FAIL [%s]: %s\n' "$_T_CURRENT" "$*"
    else
        TESTS_FAILED=$((TESTS_FAILED + 1))
        printf 'FAIL: %s\n' "$*"
    fi
    return 1
}

# A check outside run_test counts on its own.
_t_pass() {
    [ -n "$_T_CURRENT" ] || TESTS_PASSED=$((TESTS_PASSED + 1))
    return 0
}

# assert_eq DESCRIPTION EXPECTED ACTUAL
assert_eq() {
    if [ "$2" == "$3" ]; then
        _t_pass
    else
        fail "$1: expected [$2], got [$3]"
    fi
}

# Shows two files with tabs, control bytes and line ends made visible.
_t_show_diff() {
    diff -u --label expected --label actual <(cat -A "$1") <(cat -A "$2") | head -n 60
}

# assert_file_eq DESCRIPTION EXPECTED_FILE ACTUAL_FILE: byte-for-byte, with a
# readable diff when they differ.
assert_file_eq() {
    if [ ! -f "$3" ]; then
        fail "$1: file $3 does not exist"
        return 1
    fi
    if cmp -s "$2" "$3"; then
        _t_pass
    else
        fail "$1: files differ"
        _t_show_diff "$2" "$3"
        return 1
    fi
}

# assert_text_eq DESCRIPTION FILE TEXT: FILE holds exactly TEXT (give
# newlines with $'...\n').
assert_text_eq() {
    local tmp="$SLAPD_DIR/expected.text"
    printf '%s' "$3" >"$tmp"
    assert_file_eq "$1" "$tmp" "$2"
}

# assert_ok DESCRIPTION COMMAND...: COMMAND succeeds.
assert_ok() {
    local d=$1
    shift
    if "$@"; then
        _t_pass
    else
        fail "$d: '$*' failed"
    fi
}

# run_test NAME [FUNCTION ARGS...]: runs FUNCTION (default NAME) as one test
# that passes when no check inside it failed. The working directory is
# restored afterwards.
run_test() {
    local name=$1 here=$PWD
    shift
    [ $# -eq 0 ] && set -- "$name"
    _T_CURRENT=$name
    _T_CURRENT_FAILS=0
    "$@"
    cd "$here" || true
    if [ "$_T_CURRENT_FAILS" -eq 0 ]; then
        TESTS_PASSED=$((TESTS_PASSED + 1))
        printf 'ok - %s\n' "$name"
    else
        TESTS_FAILED=$((TESTS_FAILED + 1))
        printf 'not ok - %s\n' "$name"
    fi
    _T_CURRENT=""
}

# test_summary: prints "N passed, N failed" and exits, non-zero on any
# failure.
test_summary() {
    _T_SUMMARY_DONE=1
    printf '%d passed, %d failed\n' "$TESTS_PASSED" "$TESTS_FAILED"
    [ "$TESTS_FAILED" -eq 0 ] && exit 0
    exit 1
}

# installed_state DIR: every file below DIR with its inode and the checksum of its content.
installed_state() {
    (cd "$1" && find . ! -type d -printf '%P %i\n' | LC_ALL=C sort && find . -type f -print0 |
        LC_ALL=C sort -z | xargs -0 -r sha256sum)
}

# same_state WHAT BEFORE DIR: nothing in DIR was replaced, changed, added or
# removed since BEFORE was taken.
same_state() {
    local now
    now=$(installed_state "$3")
    if [ "$2" = "$now" ]; then
        _t_pass
    else
        fail "$1: installed files changed"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$now") | head -n 20
    fi
}

# ---------------------------------------------------------------------------
# Validators: the outputs fed to their real consumers

# check_tinydns DIR: DIR/data compiles with tinydns-data (in a copy, so DIR
# gets no data.cdb).
check_tinydns() {
    local work out
    if [ ! -f "$1/data" ]; then
        printf 'tinydns-data: there is no %s/data\n' "$1"
        return 1
    fi
    work=$(mktemp -d "$SLAPD_DIR/tinydns.XXXXXX") || return 1
    cp "$1/data" "$work/data" || return 1
    if ! out=$(cd "$work" && /usr/sbin/tinydns-data 2>&1); then
        printf 'tinydns-data refused %s/data: %s\n' "$1" "$out"
        rm -rf "$work"
        return 1
    fi
    rm -rf "$work"
}

# check_zonefiles DIR: every DIR/*.db passes named-checkzone, with the zone
# name taken from the file name. Only in-zone names are checked for address
# records, as the test machine has no resolver.
check_zonefiles() {
    local f zone out rc=0
    for f in "$1"/*.db; do
        [ -e "$f" ] || continue
        zone=$(basename "$f" .db)
        if ! out=$(named-checkzone -i local -q "$zone" "$f" 2>&1); then
            out=$(named-checkzone -i local "$zone" "$f" 2>&1)
            printf 'named-checkzone refused %s: %s\n' "$f" "$out"
            rc=1
        fi
    done
    return "$rc"
}

# check_namedconf DIR: DIR/named.zones, included from a minimal named.conf
# whose directory is DIR, passes named-checkconf, which also loads every
# zone file it names.
check_namedconf() {
    local dir conf out
    dir=$(cd "$1" && pwd) || return 1
    conf=$(mktemp "$SLAPD_DIR/named.conf.XXXXXX") || return 1
    printf 'options { directory "%s"; };\ninclude "%s/named.zones";\n' "$dir" "$dir" >"$conf"
    if ! out=$(named-checkconf -z "$conf" 2>&1); then
        printf 'named-checkconf refused %s/named.zones: %s\n' "$dir" "$out"
        rm -f "$conf"
        return 1
    fi
    rm -f "$conf"
}
