#!/bin/bash
# Served test of answers by location: one export with --bind-views, its data
# file served by a real tinydns and its named.zones (views only) by a real
# named, both on loopback, and every name of the fixture asked of both with
# dig from a source address in each location and in none (dig -b; all of
# 127/8 is this machine's). The two servers must give the same answers from
# every source, and the answers must differ between locations exactly where
# the fixture says (EXPECTED below).
#
# Locations, with nested prefixes: in = 127.10, lb = 127.10.1 (inside in's),
# ex = 127.20 and 127.10.1.7 (inside lb's), uu = 127.10.2 (used by no
# record: its clients get what clients of no location get).
#
# A zone of a location (lab.example, location lb) is in that view only;
# tinydns, which has no zone views, stays silent where named refuses, and
# the comparison takes the two for the same.
#
# tinydns binds port 53 and chroots, so this needs root; elsewhere it says
# SKIP and exits 0.

. "${ZONARIUM_SRC:?}/tests/support/slapd.sh"
. "${ZONARIUM_SRC}/tests/support/dns_servers.sh"

if [ ! -x "${ZONARIUM_BIN:-}" ]; then
    echo "ZONARIUM_BIN does not name an executable" >&2
    exit 1
fi

# source location: where each source address is, and so which view named
# must put it in.
SOURCES="
127.10.0.5 in
127.10.1.5 lb
127.10.1.7 ex
127.20.0.5 ex
127.10.2.5 any
127.30.0.5 any
"

# name type view answer: the answer records' data, sorted and joined by
# commas ("-" none, NXDOMAIN or REFUSED for the status); each name and type
# listed here is checked from every source of each view.
EXPECTED="
host.example.org. A in 10.1.0.10
host.example.org. A lb 10.1.1.10
host.example.org. A ex 192.0.2.10
host.example.org. A any NXDOMAIN
www.example.org. A in 10.1.0.80,192.0.2.80
www.example.org. A lb 192.0.2.80
www.example.org. A ex 192.0.2.80
www.example.org. A any 192.0.2.80
alias.example.org. A in 192.0.2.99
alias.example.org. A lb 192.0.2.99
alias.example.org. A ex 192.0.2.99
alias.example.org. A any 192.0.2.99
ftp.example.org. A in 10.1.0.21
ftp.example.org. A lb NXDOMAIN
ftp.example.org. CNAME ex files.example.net.
ftp.example.org. A any NXDOMAIN
ttl.example.org. A in 10.1.0.30,192.0.2.30
ttl.example.org. A any 192.0.2.30
mail.example.net. A any 192.0.2.25
mail.example.net. A ex 192.0.2.25,203.0.113.25
example.net. MX ex 10 mail.example.net.
example.net. MX any 10 mail.example.net.
gw.lab.example. A lb 10.1.1.1
gw.lab.example. A in REFUSED
gw.lab.example. A any REFUSED
"

write_fixture() {
    cat >"$1" <<'EOF'
dn: cn=in,dc=example,dc=test
objectClass: DNSloccodes
cn: in
DNSlocation: in
DNSipaddr: 127.10

dn: cn=lb,dc=example,dc=test
objectClass: DNSloccodes
cn: lb
DNSlocation: lb
DNSipaddr: 127.10.1

dn: cn=ex,dc=example,dc=test
objectClass: DNSloccodes
cn: ex
DNSlocation: ex
DNSipaddr: 127.20
DNSipaddr: 127.10.1.7

dn: cn=uu,dc=example,dc=test
objectClass: DNSloccodes
cn: uu
DNSlocation: uu
DNSipaddr: 127.10.2

dn: cn=example.org,dc=example,dc=test
objectClass: DNSzone
cn: example.org
DNSzonename: example.org
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 2026010101
DNSrefresh: 7200
DNSretry: 900
DNSexpire: 1209600
DNSminimum: 300
DNSttl: 86400

dn: cn=ns1,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ns1
DNStype: NS
DNScname: ns1
DNSipaddr: 192.0.2.1
DNSttl: 86400

dn: cn=host-in,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: host-in
DNStype: A
DNSdomainname: host
DNSipaddr: 10.1.0.10
DNSlocation: in
DNSttl: 3600

dn: cn=host-lb,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: host-lb
DNStype: A
DNSdomainname: host
DNSipaddr: 10.1.1.10
DNSlocation: lb
DNSttl: 3600

dn: cn=host-ex,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: host-ex
DNStype: A
DNSdomainname: host
DNSipaddr: 192.0.2.10
DNSlocation: ex
DNSttl: 3600

dn: cn=www,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: www
DNStype: A
DNSdomainname: www
DNSipaddr: 192.0.2.80
DNSttl: 3600

dn: cn=www-in,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: www-in
DNStype: A
DNSdomainname: www
DNSipaddr: 10.1.0.80
DNSlocation: in
DNSttl: 3600

dn: cn=alias-lb,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: alias-lb
DNStype: CNAME
DNSdomainname: alias
DNScname: www
DNSlocation: lb
DNSttl: 3600

dn: cn=alias,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: alias
DNStype: A
DNSdomainname: alias
DNSipaddr: 192.0.2.99
DNSttl: 3600

dn: cn=ftp-in,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ftp-in
DNStype: A
DNSdomainname: ftp
DNSipaddr: 10.1.0.21
DNSlocation: in
DNSttl: 3600

dn: cn=ftp-ex,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ftp-ex
DNStype: CNAME
DNSdomainname: ftp
DNScname: files.example.net.
DNSlocation: ex
DNSttl: 3600

dn: cn=ttl,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ttl
DNStype: A
DNSdomainname: ttl
DNSipaddr: 192.0.2.30
DNSttl: 300

dn: cn=ttl-in,cn=example.org,dc=example,dc=test
objectClass: DNSrrset
cn: ttl-in
DNStype: A
DNSdomainname: ttl
DNSipaddr: 10.1.0.30
DNSlocation: in
DNSttl: 100

dn: cn=example.net,dc=example,dc=test
objectClass: DNSzone
cn: example.net
DNSzonename: example.net
DNSzonemaster: ns1.example.org
DNSadminmailbox: hostmaster.example.org
DNSserial: 7
DNSttl: 86400

dn: cn=ns,cn=example.net,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns1.example.org.
DNSttl: 86400

dn: cn=mx,cn=example.net,dc=example,dc=test
objectClass: DNSrrset
cn: mx
DNStype: MX
DNScname: mail
DNSpreference: 10
DNSttl: 3600

dn: cn=mail,cn=example.net,dc=example,dc=test
objectClass: DNSrrset
cn: mail
DNStype: A
DNSdomainname: mail
DNSipaddr: 192.0.2.25
DNSttl: 3600

dn: cn=mail-ex,cn=example.net,dc=example,dc=test
objectClass: DNSrrset
cn: mail-ex
DNStype: A
DNSdomainname: mail
DNSipaddr: 203.0.113.25
DNSlocation: ex
DNSttl: 3600

dn: cn=lab.example,dc=example,dc=test
objectClass: DNSzone
cn: lab.example
DNSzonename: lab.example
DNSzonemaster: ns.lab.example
DNSadminmailbox: hostmaster.lab.example
DNSserial: 3
DNSttl: 86400
DNSlocation: lb

dn: cn=ns,cn=lab.example,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 10.1.1.2
DNSttl: 86400

dn: cn=gw,cn=lab.example,dc=example,dc=test
objectClass: DNSrrset
cn: gw
DNStype: A
DNSdomainname: gw
DNSipaddr: 10.1.1.1
DNSttl: 3600
EOF
}

VIEWS_OUT=""
VIEWS_PAIRS=""

export_and_serve() {
    write_fixture "$SLAPD_DIR/views.ldif"
    slapd_load "$SLAPD_DIR/views.ldif" || return 1
    new_outdir || return 1
    VIEWS_OUT=$OUTDIR
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db --bind-views
    RUN_ENV=()
    assert_eq "exit status" 0 "$RUN_STATUS" || return 1
    # The one conflict of the fixture: the CNAME of location lb beside the
    # address of no location.
    assert_eq "standard error" "Warning - CNAME alias.example.org at a name with other data (cn=alias,cn=example.org,dc=example,dc=test) in cn=alias-lb,cn=example.org,dc=example,dc=test, record set left out" "$RUN_STDERR"
    named_start "$OUTDIR" || { fail "named did not start"; return 1; }
    tinydns_start "$OUTDIR/data" || { fail "tinydns did not start"; return 1; }
    VIEWS_PAIRS="$SLAPD_DIR/views.pairs"
    { dns_pairs_from_zones "$OUTDIR" && dns_pairs_from_cdb "$TINYDNS_ROOT/data.cdb"; } | LC_ALL=C sort -u >"$VIEWS_PAIRS"
}

test_outputs_load() {
    [ -n "$VIEWS_OUT" ] || export_and_serve || return
    local view zone file out
    # named.zones holds views only: a named.conf with only views takes it.
    grep -q '^zone' "$VIEWS_OUT/named.zones" && fail "named.zones has a zone outside the views"
    assert_eq "the views, in order" "ex lb in any" "$(sed -n 's/^view "\([^"]*\)" {$/\1/p' "$VIEWS_OUT/named.zones" | tr '\n' ' ' | sed 's/ $//')"
    check_namedconf "$VIEWS_OUT" || fail "named-checkconf refused the views"
    while read -r zone file; do
        out=$(named-checkzone -i local -k fail "$zone" "$VIEWS_OUT/$file" 2>&1) || fail "named-checkzone refused $file: $out"
    done < <(dns_zone_list "$VIEWS_OUT")
    for view in ex lb in any; do
        [ -f "$VIEWS_OUT/$view/example.org.db" ] || fail "view $view has no example.org.db"
    done
    [ -e "$VIEWS_OUT/any/lab.example.db" ] && fail "the zone of location lb has a file in view any"
    [ -e "$VIEWS_OUT/example.org.db" ] && fail "a zone file outside the views"
    [ -d "$VIEWS_OUT/uu" ] && fail "a view for a location no record uses"
    check_tinydns "$VIEWS_OUT" || fail "tinydns-data refused the data file"

    # A dry run with views: nothing would change here; in an empty
    # directory every view's file of a zone would be added, and nothing is
    # made, not even the views' directories.
    local here=$PWD
    cd "$VIEWS_OUT" || return
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-views --dry-run
    assert_eq "a dry run over the export: status and plan" "0 no change" \
        "$RUN_STATUS $(sed -n 's/^zone files: //p' "$RUN_STDOUT_FILE")"
    new_outdir || return
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-views --dry-run
    assert_eq "a dry run into nothing: status" 2 "$RUN_STATUS"
    grep -q '^+ ex/example.org ' "$RUN_STDOUT_FILE" || fail "the plan adds no ex/example.org: $(head "$RUN_STDOUT_FILE")"
    grep -q '^+ lb/lab.example ' "$RUN_STDOUT_FILE" || fail "the plan adds no lb/lab.example"
    grep -q ' any/lab.example ' "$RUN_STDOUT_FILE" && fail "the plan adds the zone of location lb to the view any"
    assert_eq "what a dry run made" "" "$(ls -A)"
    cd "$here" || return

    # Signed zones in views: every stanza of every view names the policy.
    new_outdir || return
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-views --bind-dnssec-policy default
    assert_eq "with a policy: exit status" 0 "$RUN_STATUS"
    assert_eq "stanzas with the policy and inline signing" "9 9 9" \
        "$(grep -c $'^\tzone "' named.zones) $(grep -c $'^\t\tdnssec-policy "default";$' named.zones) $(grep -c $'^\t\tinline-signing yes;$' named.zones)"
    check_namedconf "$OUTDIR" || fail "named-checkconf refused the signed views"
    cd "$here" || return
}

# The answer of one server from one source: data joined by commas, the
# status when there is no answer.
answer_of() {
    local server=$1 name=$2 type=$3 block
    block=$(DNS_SOURCE=$4 dns_ask "$server" "$name" "$type")
    awk '
        /^; no answer/ { status = "REFUSED" }
        /^; status / { status = $3 }
        !/^;/ { d = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ /, "", d); data[++n] = d }
        END {
            if (n == 0) { print (status == "NOERROR" ? "-" : status); exit }
            out = data[1]
            for (i = 2; i <= n; i++) out = out "," data[i]
            print out
        }' <<<"$block"
}

test_same_answers_from_every_source() {
    [ -n "$VIEWS_PAIRS" ] || export_and_serve || return
    local src view results t name type blocks_named blocks_tiny
    while read -r src view; do
        [ -n "$src" ] || continue
        results=$(DNS_SOURCE=$src dns_compare "$VIEWS_PAIRS")
        # tinydns sends nothing for a zone it does not serve this client;
        # named refuses: the same outcome for the client.
        results=$(awk '
            # A difference that is only named REFUSED against tinydns
            # silent counts as the same answer.
            function settle(   body, i, p) {
                if (pending == "") return
                body = ""
                for (i = 1; i <= n; i++) body = body lines[i] "\n"
                if (n == 2 && body ~ /named: +; status REFUSED\n/ && body ~ /tinydns: +; no answer\n/) {
                    split(pending, p, " ")
                    print "same", p[2], p[3]
                } else {
                    print pending
                    printf "%s", body
                }
                pending = ""
            }
            pending != "" && /^    / { lines[++n] = $0; next }
            { settle() }
            /^differ / { pending = $0; n = 0; next }
            { print }
            END { settle() }' <<<"$results")
        grep -v '^same ' <<<"$results" | grep -q . &&
            fail "from $src (view $view) the servers differ:"$'\n'"$(grep -v '^same ' <<<"$results")"
        for t in SOA NS MX A CNAME; do
            grep -q "^same $t " <<<"$results" || fail "from $src no $t answer was compared"
        done
    done <<<"$SOURCES"
}

test_answers_differ_where_the_fixture_says() {
    [ -n "$VIEWS_PAIRS" ] || export_and_serve || return
    local name type view want src where got server
    while read -r name type view want; do
        [ -n "$name" ] || continue
        want=${want// /}
        while read -r src where; do
            [ "$where" = "$view" ] || continue
            for server in named tinydns; do
                got=$(answer_of "$server" "$name" "$type" "$src" | tr -d ' ')
                [ "$got" = "$want" ] || fail "$server from $src (view $view): $type $name is '$got', not '$want'"
            done
        done <<<"$SOURCES"
    done <<<"$EXPECTED"
}

# same_as_views_export DIR LABEL [ARGS...]: a one-shot export with views
# (and ARGS) of the directory as it is now writes what DIR holds, every
# view's files too.
same_as_views_export() {
    local ref dir=$1 label=$2
    shift 2
    ref=$(mktemp -d "$SLAPD_DIR/ref.XXXXXX")
    (cd "$ref" && RUN_ENV=("TINYDNSDIR=$ref") && run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db \
        --bind-views "$@" && [ "$RUN_STATUS" = 0 ]) || fail "$label: the one-shot export failed"
    diff -r -x '*.temp' -x cmd "$ref" "$dir" >"$SLAPD_DIR/views.diff" ||
        fail "$label: not what an export writes: $(head -n 20 "$SLAPD_DIR/views.diff")"
    rm -rf "$ref"
}

# file_times EXCEPT: the files of the current directory but EXCEPT, each
# with its inode and modification time.
file_times() {
    find . -type f ! -name cmd ! -path "$1" -exec stat -c '%n %i %Y' {} + | LC_ALL=C sort
}

# regenerated N: the daemon's command has run N times, and no more since a
# second and a half (a burst's regenerations are over).
regenerated() {
    wait_until 20 count_at_least cmd "$1" && sleep 1.5 && [ "$(lines_in cmd)" = "$1" ]
}

# A daemon with views follows the changes that a server offering content
# synchronization pushes (its poll interval is an hour): a change of a
# location's address (and of nothing else, published with --any-change)
# reaches that view's zone file and the data file alone, every other file
# keeps its inode and time stamp, and the outputs are a one-shot export's.
# A record set of a location that had no view changes the views: every
# zone is rendered again, the new view comes, and goes with its files when
# the record set goes.
test_daemon_with_views_follows_pushed_changes() {
    [ -n "$VIEWS_OUT" ] || export_and_serve || return
    local here=$PWD before pid
    new_outdir || return
    RUN_ENV=("TINYDNSDIR=$OUTDIR")
    zonarium_bg views-daemon -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db --bind-views -u 3600 --any-change \
        -e "echo >>cmd"
    RUN_ENV=()
    pid=$BG_PID
    if ! regenerated 1; then
        fail "no first regeneration: $(cat "$BG_STDERR_FILE")"
        bg_stop "$pid"
        cd "$here" || return
        return
    fi
    same_as_views_export . "the first regeneration"
    before=$(file_times ./ex/example.org.db | grep -v '^\./data ')
    cat >"$SLAPD_DIR/views-change.ldif" <<EOF
dn: cn=host-ex,cn=example.org,dc=example,dc=test
changetype: modify
replace: DNSipaddr
DNSipaddr: 192.0.2.11

EOF
    sleep 1.1 # a new second for the time stamps
    slapd_modify "$SLAPD_DIR/views-change.ldif" || fail "the change was refused"
    regenerated 2 || fail "the change was not published: $(cat "$BG_STDERR_FILE")"
    grep -q $'IN A\t192.0.2.11$' ex/example.org.db || fail "the change did not reach the view's zone file"
    assert_eq "every other file, inode and time stamp" "$before" "$(file_times ./ex/example.org.db | grep -v '^\./data ')"
    same_as_views_export . "after a location's address changed"

    # The location uu, which no record used, gets a view. Each step is one
    # operation (--any-change publishes it without a serial): the daemon may
    # publish two operations as two regenerations, which the exact counts
    # would take for the next step's.
    cat >"$SLAPD_DIR/views-uu.ldif" <<EOF
dn: cn=mail-uu,cn=example.net,dc=example,dc=test
changetype: add
objectClass: DNSrrset
cn: mail-uu
DNStype: A
DNSdomainname: mail
DNSipaddr: 198.51.100.25
DNSlocation: uu
DNSttl: 3600

EOF
    slapd_modify "$SLAPD_DIR/views-uu.ldif" || fail "the record set of uu was refused"
    regenerated 3 || fail "the new location was not published"
    assert_eq "the views with uu" "ex lb uu in any" "$(sed -n 's/^view "\([^"]*\)" {$/\1/p' named.zones | paste -sd ' ')"
    same_as_views_export . "with a view more"
    check_namedconf "$OUTDIR" || fail "named-checkconf refused the daemon's views"
    cat >"$SLAPD_DIR/views-no-uu.ldif" <<EOF
dn: cn=mail-uu,cn=example.net,dc=example,dc=test
changetype: delete

EOF
    slapd_modify "$SLAPD_DIR/views-no-uu.ldif" || fail "the delete was refused"
    regenerated 4 || fail "the location's last record set going was not published"
    [ -e uu ] && fail "the view uu's directory stays: $(ls uu)"
    same_as_views_export . "with the view gone again"
    bg_stop "$pid"
    # Each rendering of example.org warns of its conflict, as an export does.
    assert_eq "no other warnings, the stop" "zonarium stopped by SIGTERM" \
        "$(grep -v '^Warning - CNAME alias.example.org at a name with other data ' "$BG_STDERR_FILE")"
    # The served fixture as it was, for the tests after this one.
    sed -e 's/192.0.2.11/192.0.2.10/' "$SLAPD_DIR/views-change.ldif" >"$SLAPD_DIR/views-back.ldif"
    slapd_modify "$SLAPD_DIR/views-back.ldif"

    # A signing policy reaches each view's stanza as in an export.
    new_outdir || return
    zonarium_bg views-signed -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db --bind-views -u 3600 \
        --bind-dnssec-policy default -e "echo >>cmd"
    pid=$BG_PID
    regenerated 1 || fail "signed: no first regeneration: $(cat "$BG_STDERR_FILE")"
    bg_stop "$pid"
    same_as_views_export . "signed" --bind-dnssec-policy default
    assert_eq "signed: the stanzas with the policy" 9 "$(grep -c $'^\t\tdnssec-policy "default";$' named.zones)"
    cd "$here" || return
}

# Many zones (more than an export reads on its main connection alone): the
# record sets are then judged and rendered by view on the read-ahead
# connections' threads, with each zone entry's location handed over; the
# outputs must be those of an export that reads every zone on the main
# connection.
test_read_ahead_renders_the_same_views() {
    local ldif="$SLAPD_DIR/many.ldif" i one ahead
    for ((i = 0; i < 50; i++)); do
        cat <<EOF
dn: cn=z$i.example,dc=example,dc=test
objectClass: DNSzone
cn: z$i.example
DNSzonename: z$i.example
DNSzonemaster: ns.z$i.example
DNSadminmailbox: hostmaster.z$i.example
DNSserial: $i
$([ $((i % 7)) = 3 ] && echo "DNSlocation: ex")

dn: cn=ns,cn=z$i.example,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.$i

dn: cn=www,cn=z$i.example,dc=example,dc=test
objectClass: DNSrrset
cn: www
DNStype: A
DNSdomainname: www
DNSipaddr: 198.51.100.$i

dn: cn=www-in,cn=z$i.example,dc=example,dc=test
objectClass: DNSrrset
cn: www-in
DNStype: A
DNSdomainname: www
DNSipaddr: 10.1.0.$i
DNSlocation: in

dn: cn=alias-$((i % 3)),cn=z$i.example,dc=example,dc=test
objectClass: DNSrrset
cn: alias-$((i % 3))
DNStype: CNAME
DNSdomainname: www
DNScname: www.example.org.
DNSlocation: $([ $((i % 3)) = 0 ] && echo lb || echo ex)

EOF
    done >"$ldif"
    # A zone whose name servers are all of one location: the other views
    # would have a zone without NS, which named refuses, so it is in
    # neither output.
    cat >>"$ldif" <<EOF
dn: cn=nsloc.example,dc=example,dc=test
objectClass: DNSzone
cn: nsloc.example
DNSzonename: nsloc.example
DNSzonemaster: ns.nsloc.example
DNSadminmailbox: hostmaster.nsloc.example
DNSserial: 1

dn: cn=ns,cn=nsloc.example,dc=example,dc=test
objectClass: DNSrrset
cn: ns
DNStype: NS
DNScname: ns
DNSipaddr: 192.0.2.53
DNSlocation: in

EOF
    slapd_load "$ldif" || return
    for one in 1 9; do
        new_outdir || return
        [ "$one" = 1 ] && ahead=$OUTDIR
        RUN_ENV=("TINYDNSDIR=$OUTDIR" "ZONARIUM_CONNECTIONS=$one")
        run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o data -o db --bind-views
        RUN_ENV=()
        assert_eq "ZONARIUM_CONNECTIONS=$one: exit status" 0 "$RUN_STATUS"
        cp "$RUN_STDERR_FILE" "$OUTDIR.stderr"
    done
    # Every zone but lab.example in ex; the 7 zones of location ex not in
    # any.
    assert_eq "zone files of views ex and any" "52 45" \
        "$(find "$OUTDIR/ex" -name '*.db' | wc -l) $(find "$OUTDIR/any" -name '*.db' | wc -l)"
    grep -q 'CNAME www.z1.example at a name with other data' "$OUTDIR.stderr" ||
        fail "no conflict judged in a view of a zone read ahead"
    assert_eq "the zone with name servers of one location" \
        "Warning - no NS set at the zone name nsloc.example for the view any (named refuses a zone without one) in cn=nsloc.example,dc=example,dc=test, zone nsloc.example left out" \
        "$(grep nsloc "$OUTDIR.stderr")"
    grep -rq nsloc "$OUTDIR" && fail "the zone nsloc.example is in the outputs"
    diff -r "$ahead" "$OUTDIR" >/dev/null || fail "read ahead, the outputs differ: $(diff -r "$ahead" "$OUTDIR" | head -n 20)"
    cmp -s "$ahead.stderr" "$OUTDIR.stderr" || fail "read ahead, the warnings differ: $(diff "$ahead.stderr" "$OUTDIR.stderr" | head)"
    check_namedconf "$OUTDIR" || fail "named-checkconf refused the views of many zones"

    # Switching the views off and on again is one install each, which the
    # shrink guard compares zone for zone: the flat zone list against the
    # zones of the view any. The other form's files go, which a dry run
    # plans first; files the zone list did not name stay.
    local form views=() named planned
    : >admin.db
    : >ex/admin.db
    for form in flat views; do
        [ "$form" = views ] && views=(--bind-views)
        named=$(dns_zone_list "$OUTDIR" | wc -l)
        run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db "${views[@]}" --dry-run
        planned=$(grep -c '^- ' "$RUN_STDOUT_FILE")
        run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db "${views[@]}"
        assert_eq "switched to the $form form: exit status" 0 "$RUN_STATUS"
        grep -q 'shrink guard' "$RUN_STDERR_FILE" && fail "switched to the $form form: $(grep 'shrink' "$RUN_STDERR_FILE")"
        check_namedconf "$OUTDIR" || fail "named-checkconf refused the $form form after a switch"
        assert_eq "switched to the $form form: the dry run planned every file of the other form to go" \
            "$named" "$planned"
        assert_eq "switched to the $form form: the zone files are those named.zones names" \
            "$(dns_zone_list "$OUTDIR" | awk '{print $2}' | LC_ALL=C sort | tr '\n' ' ')" \
            "$(find . -name '*.db' ! -name admin.db | sed 's,^\./,,' | LC_ALL=C sort | tr '\n' ' ')"
        [ "$form" = flat ] && assert_eq "off, the views' directories but one holding an admin's file" \
            ./ex "$(find . -mindepth 1 -type d)"
    done
    grep -q '^view "any" {$' named.zones || fail "the views are not back"
    # Off, the views' directories went, but for the one holding a file of
    # the admin's; files named.zones never named stay.
    assert_eq "what named.zones never named" "admin.db ex/admin.db" "$(ls admin.db ex/admin.db | paste -sd ' ')"
}

# examples/reload-servers as the -e command of an export with views: a
# changed zone is reloaded in every view that holds it (rndc takes a zone
# of several views only with its view), and the client of its location
# gets the new address.
test_reload_servers_in_views() {
    [ -n "$VIEWS_OUT" ] || export_and_serve || return
    local here=$PWD
    new_outdir || return
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-views
    assert_eq "the first export: status" 0 "$RUN_STATUS"
    named_stop
    NAMED_CONTROLS=1 named_start "$OUTDIR" || { fail "named did not start"; cd "$here"; return; }
    assert_eq "the address of ex, before" 192.0.2.10 "$(answer_of named host.example.org. A 127.20.0.5)"
    printf 'dn: cn=host-ex,cn=example.org,dc=example,dc=test\nchangetype: modify\nreplace: DNSipaddr\nDNSipaddr: 192.0.2.12\n\ndn: cn=example.org,dc=example,dc=test\nchangetype: modify\nreplace: DNSserial\nDNSserial: 2026010104\n\n' \
        >"$SLAPD_DIR/views-reload.ldif"
    slapd_modify "$SLAPD_DIR/views-reload.ldif" || { cd "$here"; return; }
    run_zonarium -H "$SLAPD_URI" -b "$SLAPD_BASE" -o db --bind-views \
        -e "RNDC='rndc -c $NAMED_DIR/rndc.conf' sh $ZONARIUM_SRC/examples/reload-servers"
    assert_eq "the export and its command: status" 0 "$RUN_STATUS"
    grep -q 'Warning - command' "$RUN_STDERR_FILE" && fail "the command failed: $(grep -A3 'Warning - command' "$RUN_STDERR_FILE")"
    assert_ok "named answers the client of ex the new address" \
        wait_until 10 eval '[ "$(answer_of named host.example.org. A 127.20.0.5)" = 192.0.2.12 ]'
    assert_eq "the client of in keeps its address" 10.1.0.10 "$(answer_of named host.example.org. A 127.10.0.5)"
    assert_ok "named loaded example.org again in the view ex" \
        [ "$(grep -c 'zone example.org/IN/ex: loaded serial 2026010104' "$NAMED_LOG")" -ge 1 ]
    cd "$here" || return
}

if ! why=$(dns_servers_usable); then
    echo "SKIP: $why"
    exit 0
fi
SLAPD_SYNCPROV=1 slapd_start || exit 1
run_test "the views and their zone files load" test_outputs_load
run_test "named and tinydns give the same answers from every source" test_same_answers_from_every_source
run_test "answers differ between locations as the fixture says" test_answers_differ_where_the_fixture_says
run_test "a daemon with views follows pushed changes" test_daemon_with_views_follows_pushed_changes
run_test "read ahead, the same views" test_read_ahead_renders_the_same_views
run_test "reload-servers reloads a zone in its views" test_reload_servers_in_views
test_summary
