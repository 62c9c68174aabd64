# shellcheck shell=bash
# Test bed for 389 Directory Server: a throwaway instance made from the
# package's own configuration template, without systemd, dscreate or any
# system path. Everything lives below one directory of the OpenLDAP bed's
# SLAPD_DIR; ns-slapd runs in the foreground (-d 0), on 127.0.0.1 and free
# ports, as the user running the test, and is stopped by its pid.
#
# Source it after tests/support/slapd.sh and call slapd_start first: the
# instance serves the OpenLDAP bed's base (SLAPD_BASE), with the same reader
# identity and password, and the same server certificate (made from the
# bed's CA at test time, naming IP 127.0.0.1 and localhost).
#
# dirsrv_start DIR [SCHEMA_FILE] sets:
#   DS_DIR           the instance's directory (config/ is its -D directory)
#   DS_PID           the server's pid; the bed's EXIT trap kills it, and
#                    dirsrv_stop stops it earlier
#   DS_PORT, DS_URI  plain port (StartTLS on it), ldap://127.0.0.1:PORT
#   DS_LDAPS_PORT    TLS port
#   DS_ROOTDN, DS_ROOTPW  the instance's root identity
# A second instance is started the same way, after the first's DS_*
# variables are saved; functions that act on one instance act on the one
# that DS_* name. dirsrv_enable_sync makes an instance offer content
# synchronization; dirsrv_replicate makes two instances replicate.

DS_ROOTDN="cn=Directory Manager"
DS_ROOTPW="dirsrv root secret"
DS_TEMPLATE=/usr/share/dirsrv/data/template-dse.ldif
DS_PKG_CONFIG=/etc/dirsrv/config
DS_PKG_SCHEMA=/etc/dirsrv/schema

# ds_tls_client COMMAND...: runs an OpenLDAP client tool with the bed's
# empty client configuration and the test CA (LDAPNOINIT would drop the CA
# too), so that StartTLS verifies the server's certificate.
ds_tls_client() {
    env -i PATH="$PATH" HOME="$SLAPD_DIR/home" LDAPCONF="$SLAPD_DIR/ldap.conf" \
        LDAPTLS_CACERT="$SLAPD_CA" "$@"
}

# ds_tool PROGRAM ARGS...: an OpenLDAP client tool against the instance, as
# its root identity, over StartTLS (the instance may refuse plain binds).
ds_tool() {
    local prog=$1
    shift
    ds_tls_client "$prog" -ZZ -x -H "$DS_URI" -D "$DS_ROOTDN" -w "$DS_ROOTPW" "$@"
}

# ds_modify FILE: applies the changetype records of FILE as the root
# identity. An error counts as a failed check and returns 1.
ds_modify() {
    local out
    if ! out=$(ds_tool ldapmodify -f "$1" 2>&1 >/dev/null); then
        fail "389-ds: ldapmodify -f $1 failed: $out"
        return 1
    fi
}

# _ds_write_config DIR PORT LDAPS_PORT: the instance's dse.ldif, from the
# package's template with every path below DIR, then TLS on and both
# listeners on 127.0.0.1.
_ds_write_config() {
    local d=$1 hash
    hash=$(/usr/bin/pwdhash -s SSHA512 "$DS_ROOTPW") || return 1
    # ldapi stays off and nothing is made there, but the server checks that
    # the path would fit a socket's, which one below a long TMPDIR would not.
    sed -e "s|%schema_dir%|$d/config/schema|" -e "s|%lock_dir%|$d/lock|" \
        -e "s|%tmp_dir%|$d/tmp|" -e "s|%cert_dir%|$d/config|" \
        -e "s|%ldif_dir%|$d/ldif|" -e "s|%bak_dir%|$d/bak|" \
        -e "s|%run_dir%|$d/run|" -e "s|%inst_dir%|$d|" -e "s|%log_dir%|$d/log|g" \
        -e "s|%fqdn%|localhost|" -e "s|%ds_port%|$2|" -e "s|%ds_user%|$(id -un)|" \
        -e "s|%rootdn%|$DS_ROOTDN|g" -e "s|%ds_passwd%|$hash|" \
        -e "s|%ldapi_enabled%|off|" -e "s|%ldapi%|/run/zonarium-test-ldapi-off|" \
        -e "s|%ldapi_autobind%|off|" -e "s|%ds_suffix%|$SLAPD_BASE|g" \
        -e "s|%config_dir%|$d/config|g" -e "s|%db_dir%|$d/db|g" \
        -e "s|%db_home_dir%|$d/db|g" -e "s|%db_lib%|bdb|g" \
        -e "/^nsslapd-port: /a nsslapd-listenhost: 127.0.0.1\\
nsslapd-security: on\\
nsslapd-secureport: $3\\
nsslapd-securelistenhost: 127.0.0.1\\
nsslapd-accesslog-logbuffering: off" \
        "$DS_TEMPLATE" >"$d/config/dse.ldif" || return 1
    if grep -n '%[a-z_]*%' "$d/config/dse.ldif" >&2; then
        echo "389-ds: the configuration template has settings this bed does not fill" >&2
        return 1
    fi
}

# _ds_make_certdb DIR: the instance's NSS database with the bed's server key
# and certificate as Server-Cert (the name the template's TLS settings use),
# and the bed's CA trusted.
_ds_make_certdb() {
    local c=$1/config tls="$SLAPD_DIR/tls"
    openssl pkcs12 -export -in "$tls/server.pem" -inkey "$tls/server.key" \
        -name Server-Cert -out "$1/server.p12" -passout pass:bed \
        >>"$1/certdb.log" 2>&1 &&
        certutil -N -d "sql:$c" --empty-password >>"$1/certdb.log" 2>&1 &&
        certutil -A -d "sql:$c" -n "zonarium test CA" -t CT,, -a -i "$tls/ca.pem" \
            >>"$1/certdb.log" 2>&1 &&
        pk12util -i "$1/server.p12" -d "sql:$c" -W bed >>"$1/certdb.log" 2>&1
}

# _ds_up URI: whether the instance answers a root DSE search.
_ds_up() {
    _t_ldap_tool ldapsearch -x -H "$1" -b "" -s base -LLL 1.1 >/dev/null 2>&1
}

# _ds_launch DIR PORT: starts ns-slapd on the configuration in DIR and waits
# until it answers on PORT. Sets DS_PID and returns 0 once it is up; returns
# 1 when it exited (a port was taken), 2 when it hung, with DS_PID empty.
_ds_launch() {
    local d=$1 i seen
    seen=$(cat "$d/log/access" 2>/dev/null | wc -l)
    /usr/sbin/ns-slapd -D "$d/config" -i "$d/run/slapd.pid" -d 0 \
        </dev/null >>"$d/ns-slapd.out" 2>&1 &
    DS_PID=$!
    for ((i = 0; i < 600; i++)); do
        kill -0 "$DS_PID" 2>/dev/null || break
        # The answer must come from this instance: while it starts, another
        # test's server may hold the port it is about to fail to take, and
        # only this one's access log (unbuffered) shows the connection.
        if _ds_up "ldap://127.0.0.1:$2" &&
            tail -n +"$((seen + 1))" "$d/log/access" 2>/dev/null | grep -q ' connection from '; then
            _T_BG_PIDS+=("$DS_PID")
            return 0
        fi
        sleep 0.05
    done
    kill -9 "$DS_PID" 2>/dev/null
    wait "$DS_PID" 2>/dev/null
    DS_PID=""
    [ "$i" -ge 600 ] && return 2
    return 1
}

# dirsrv_start DIR [SCHEMA_FILE]: makes an instance in DIR, with
# SCHEMA_FILE (when given) copied into its schema directory before the first
# start, the way an administrator installs a schema file; starts it, adds a
# database for SLAPD_BASE, the base entry and the reader identity. Returns
# non-zero (after printing why) when it cannot.
dirsrv_start() {
    local d=$1 schema=${2:-} attempt port ldaps_port
    mkdir -p "$d"/{config/schema,db,log,run,lock,bak,ldif,tmp} || return 1
    cp "$DS_PKG_CONFIG/slapd-collations.conf" "$DS_PKG_CONFIG/certmap.conf" "$d/config/" &&
        cp "$DS_PKG_SCHEMA"/*.ldif "$d/config/schema/" || return 1
    if [ -n "$schema" ]; then
        cp "$schema" "$d/config/schema/98zonarium.ldif" || return 1
    fi
    if ! _ds_make_certdb "$d"; then
        echo "389-ds: making the certificate database failed:" >&2
        cat "$d/certdb.log" >&2
        return 1
    fi
    DS_PID=""
    for attempt in 1 2 3 4 5 6 7 8; do
        port=$((20000 + RANDOM % 12768))
        ldaps_port=$((20000 + RANDOM % 12768))
        [ "$port" = "$ldaps_port" ] && continue
        _ds_write_config "$d" "$port" "$ldaps_port" || return 1
        _ds_launch "$d" "$port"
        case $? in
        0) break ;;
        2) break ;; # it hung: another port will not help
        esac
    done
    if [ -z "$DS_PID" ]; then
        echo "389-ds did not come up:" >&2
        cat "$d/ns-slapd.out" "$d/log/errors" >&2
        return 1
    fi
    DS_DIR=$d
    DS_PORT=$port
    DS_LDAPS_PORT=$ldaps_port
    DS_URI="ldap://127.0.0.1:$port"

    # The database, then the base entry and the reader, as the bed's slapd has.
    cat >"$d/backend.ldif" <<EOF
dn: cn=userRoot,cn=ldbm database,cn=plugins,cn=config
objectClass: top
objectClass: extensibleObject
objectClass: nsBackendInstance
cn: userRoot
nsslapd-suffix: $SLAPD_BASE

dn: cn="$SLAPD_BASE",cn=mapping tree,cn=config
objectClass: top
objectClass: extensibleObject
objectClass: nsMappingTree
cn: "$SLAPD_BASE"
nsslapd-state: backend
nsslapd-backend: userRoot

EOF
    _t_write_base_ldif "$d" "$SLAPD_READERPW"
    local out
    if ! out=$(ds_tool ldapadd -f "$d/backend.ldif" 2>&1 >/dev/null) ||
        ! out=$(ds_tool ldapadd -f "$d/base.ldif" 2>&1 >/dev/null); then
        echo "389-ds: setting up the database failed: $out" >&2
        return 1
    fi
}

# dirsrv_stop: stops the instance by its pid (SIGTERM, then SIGKILL after
# 10 s) and reaps it.
dirsrv_stop() {
    [ -n "${DS_PID:-}" ] || return 0
    local i p keep=()
    kill "$DS_PID" 2>/dev/null
    for ((i = 0; i < 200; i++)); do
        kill -0 "$DS_PID" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$DS_PID" 2>/dev/null
    wait "$DS_PID" 2>/dev/null
    for p in "${_T_BG_PIDS[@]}"; do
        [ "$p" = "$DS_PID" ] || keep+=("$p")
    done
    _T_BG_PIDS=("${keep[@]}")
    DS_PID=""
}

# ds_load FILE: adds the entries of FILE as the root identity, in the order
# they stand in FILE. A load error counts as a failed check and returns 1.
ds_load() {
    local out
    if ! out=$(ds_tool ldapadd -f "$1" 2>&1 >/dev/null); then
        fail "389-ds: loading $1 failed: $out"
        return 1
    fi
}

# dirsrv_restart: stops the instance and starts it again on the same
# directory and ports (what a change of plugin settings needs).
dirsrv_restart() {
    local d=$DS_DIR port=$DS_PORT
    dirsrv_stop
    if ! _ds_launch "$d" "$port"; then
        echo "389-ds did not come up again:" >&2
        tail -n 20 "$d/log/errors" >&2
        return 1
    fi
}

# dirsrv_sync_ldif SUBTREE: the configuration that makes 389-ds offer
# content synchronization below SUBTREE, as the README gives it: the Retro
# Changelog limited to SUBTREE, keeping the entries' nsUniqueId (the
# synchronization's UUID) and trimmed after two days, and the Content
# Synchronization plugin.
dirsrv_sync_ldif() {
    cat <<EOF2
dn: cn=Retro Changelog Plugin,cn=plugins,cn=config
changetype: modify
replace: nsslapd-pluginEnabled
nsslapd-pluginEnabled: on
-
replace: nsslapd-attribute
nsslapd-attribute: nsuniqueid:targetUniqueId
-
replace: nsslapd-include-suffix
nsslapd-include-suffix: $1
-
replace: nsslapd-changelogmaxage
nsslapd-changelogmaxage: 2d

dn: cn=Content Synchronization,cn=plugins,cn=config
changetype: modify
replace: nsslapd-pluginEnabled
nsslapd-pluginEnabled: on

EOF2
}

# dirsrv_enable_sync SUBTREE: applies dirsrv_sync_ldif SUBTREE to the
# instance and restarts it, after which it offers content synchronization.
dirsrv_enable_sync() {
    dirsrv_sync_ldif "$1" >"$DS_DIR/sync.ldif"
    local out
    if ! out=$(ds_tool ldapmodify -f "$DS_DIR/sync.ldif" 2>&1 >/dev/null); then
        echo "389-ds: enabling content synchronization failed: $out" >&2
        return 1
    fi
    dirsrv_restart
}

# ds_conf URI ARGS...: the package's dsconf against the instance at URI, as
# its root identity, with the bed's home (no ~/.dsrc of the caller's).
ds_conf() {
    local uri=$1
    shift
    env HOME="$SLAPD_DIR/home" LDAPTLS_CACERT="$SLAPD_CA" \
        dsconf -D "$DS_ROOTDN" -w "$DS_ROOTPW" "$uri" "$@"
}

DS_REPL_DN="cn=replication manager,cn=config"
DS_REPL_PW="replication secret"

# dirsrv_replicate URI1 PORT1 URI2 PORT2: multi-supplier replication of
# SLAPD_BASE between two running instances, set up with dsconf: each a
# supplier (replica ids 1 and 2) with a replication manager, an agreement
# each way, and the second initialized from the first (its entries, and so
# their nsUniqueId, are the first's). Returns once the initialization has
# succeeded, non-zero (after printing why) when it does not within 30 s.
dirsrv_replicate() {
    local uri1=$1 port1=$2 uri2=$3 port2=$4 out i status
    if ! out=$(ds_conf "$uri1" replication enable --suffix "$SLAPD_BASE" --role supplier --replica-id 1 \
        --bind-dn "$DS_REPL_DN" --bind-passwd "$DS_REPL_PW" 2>&1) ||
        ! out=$(ds_conf "$uri2" replication enable --suffix "$SLAPD_BASE" --role supplier --replica-id 2 \
            --bind-dn "$DS_REPL_DN" --bind-passwd "$DS_REPL_PW" 2>&1) ||
        ! out=$(ds_conf "$uri1" repl-agmt create --suffix "$SLAPD_BASE" --host 127.0.0.1 --port "$port2" \
            --conn-protocol LDAP --bind-dn "$DS_REPL_DN" --bind-passwd "$DS_REPL_PW" --bind-method SIMPLE \
            --init to-second 2>&1) ||
        ! out=$(ds_conf "$uri2" repl-agmt create --suffix "$SLAPD_BASE" --host 127.0.0.1 --port "$port1" \
            --conn-protocol LDAP --bind-dn "$DS_REPL_DN" --bind-passwd "$DS_REPL_PW" --bind-method SIMPLE \
            to-first 2>&1); then
        echo "389-ds: setting up replication failed: $out" >&2
        return 1
    fi
    for ((i = 0; i < 150; i++)); do
        status=$(ds_conf "$uri1" repl-agmt init-status --suffix "$SLAPD_BASE" to-second 2>&1)
        # Until the server has set the agreement's status, dsconf says
        # "Unknown".
        case $status in
        *"successfully initialized"*) return 0 ;;
        *"failed"*)
            echo "389-ds: initializing the second supplier failed: $status" >&2
            return 1
            ;;
        esac
        sleep 0.2
    done
    echo "389-ds: the second supplier was not initialized within 30 s: $status" >&2
    return 1
}
