# shellcheck shell=bash
# Real DNS servers on the outputs: named (BIND 9) serving the zone files of
# a named.zones as their primary, tinydns serving a compiled data file, and
# dig asking both the same questions.
#
# Source it after tests/support/slapd.sh: the servers are killed by pid from
# its EXIT trap (they join _T_BG_PIDS), their files lie in its SLAPD_DIR, and
# a failure to start prints why and returns non-zero like slapd_start does.
# Used without slapd_start, it makes and removes a SLAPD_DIR of its own.
#
# Everything listens on loopback only: named on a free port of 127.0.0.1,
# tinydns on port 53 (it has no other) of a 127.0.0.x address on which
# nothing listens. named sends no NOTIFY, does no recursion and opens no
# control channel (unless NAMED_CONTROLS=1), so neither server sends anything
# anywhere.
#
#   dns_servers_usable        prints why not and fails when the servers
#                             cannot run here (tinydns needs root)
#   named_start OUTDIR        named on OUTDIR/named.zones (directory OUTDIR)
#                             sets NAMED_PID, NAMED_PORT, NAMED_DIR, NAMED_LOG
#   tinydns_start DATAFILE    tinydns-data on a copy of DATAFILE, then tinydns
#                             sets TINYDNS_PID, TINYDNS_IP, TINYDNS_ROOT,
#                             TINYDNS_LOG
#   named_stop, tinydns_stop  stop one of them early (by pid)
#   named_rndc ARGS...        rndc against the control channel of the named
#                             that NAMED_CONTROLS=1 started
#   dns_ask named|tinydns NAME TYPE
#                             one server's answer, normalised (_dns_digest)
#   dns_pairs_from_zones OUTDIR
#                             "name type" for every record set of the zone
#                             files of OUTDIR/named.zones (canonical dumps of
#                             named-checkzone)
#   dns_pairs_from_cdb FILE   "name type" for every record set in a
#                             compiled data.cdb
#   dns_compare [-T] PAIRS    asks both servers for every pair of the file
#                             PAIRS and reports the differences; -T leaves
#                             TTLs out of the comparison (a pair's own "ttl"
#                             or "nottl" mark overrides it)
#
# DNS_SOURCE=127.x.y.z asks from that source address (dig -b), as a client
# of the location it lies in.
#
# Set before named_start: NAMED_CONTROLS=1 opens a control channel on a free
# port of 127.0.0.1 (NAMED_RNDC_PORT) with a key made for it in NAMED_DIR;
# NAMED_OPTIONS holds more lines for named.conf's options, NAMED_CONF_EXTRA
# more statements after them (a dnssec-policy, say). NAMED_START_WAIT is how
# many seconds named may take to load its zones (default 10; the benchmark
# gives it more for 100,000 zones).
#
# DNS_KEEP_DUPLICATES=1 keeps a record that a server gives twice in one
# answer as two lines; by default an answer is a set, as RFC 2181 makes it.

if [ -z "${SLAPD_BASE:-}" ]; then
    echo "dns_servers.sh: source tests/support/slapd.sh first" >&2
    return 1
fi

NAMED_PID=""
NAMED_PORT=""
NAMED_DIR=""
NAMED_LOG=""
NAMED_RNDC_PORT=""
TINYDNS_PID=""
TINYDNS_IP=""
TINYDNS_ROOT=""
TINYDNS_LOG=""
DNS_SAME=0
DNS_DIFFER=0

# The directory the servers' private directories go in.
_dns_workdir() {
    _t_hook_exit
    if [ -z "$SLAPD_DIR" ] || [ ! -d "$SLAPD_DIR" ]; then
        SLAPD_DIR=$(mktemp -d) || return 1
        export SLAPD_DIR
    fi
}

# dns_servers_usable: both servers and dig can run on this machine. Prints
# the reason when they cannot.
dns_servers_usable() {
    local p
    for p in named named-checkzone dig tinydns tinydns-data; do
        if ! command -v "$p" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$p" ]; then
            echo "$p is not installed (scripts/install-deps installs it)"
            return 1
        fi
    done
    if [ "$(id -u)" -ne 0 ]; then
        echo "tinydns must start as root (it binds port 53 and chroots)"
        return 1
    fi
}

# _dns_udp_sockets HEXADDR PORTHEX: the number of UDP sockets bound to the
# address (as /proc/net/udp writes it, e.g. 0100007F) and port.
_dns_udp_sockets() {
    awk -v want="$1:$2" 'NR > 1 && $2 == want { n++ } END { print n + 0 }' /proc/net/udp
}

# _dns_port_free PORT: nothing uses PORT on 127.0.0.1 or the wildcard
# address, over UDP or TCP.
_dns_port_free() {
    local hex
    hex=$(printf '%04X' "$1")
    awk -v a="0100007F:$hex" -v w="00000000:$hex" \
        'FNR > 1 && ($2 == a || $2 == w) { found = 1 } END { exit found }' \
        /proc/net/udp /proc/net/tcp
}

# _dns_named_conf DIR OUTDIR PORT [RNDCPORT]: a configuration that serves the
# zones of OUTDIR/named.zones on 127.0.0.1#PORT and keeps every file named
# writes in DIR (but for those next to the zone files); with RNDCPORT, a
# control channel there with the key DIR/rndc.key.
_dns_named_conf() {
    local controls="controls { };"
    if [ -n "${4:-}" ]; then
        controls="include \"$1/rndc.key\";
controls { inet 127.0.0.1 port $4 allow { 127.0.0.1; } keys { \"zonarium-test\"; }; };"
    fi
    cat >"$1/named.conf" <<EOF
options {
	directory "$2";
	listen-on port $3 { 127.0.0.1; };
	listen-on-v6 { none; };
	recursion no;
	notify no;
	allow-transfer { none; };
	dnssec-validation no;
	pid-file "$1/named.pid";
	session-keyfile "$1/session.key";
	managed-keys-directory "$1";
	dump-file "$1/named_dump.db";
	statistics-file "$1/named.stats";
	lock-file none;
${NAMED_OPTIONS:-}
};
${NAMED_CONF_EXTRA:-}
$controls
include "$2/named.zones";
EOF
}

# _dns_rndc_setup DIR PORT: the key of the control channel (DIR/rndc.key)
# and an rndc configuration that uses it on 127.0.0.1#PORT (DIR/rndc.conf),
# so that rndc reads nothing of the machine's own.
_dns_rndc_setup() {
    [ -f "$1/rndc.key" ] || rndc-confgen -a -A hmac-sha256 -k zonarium-test -c "$1/rndc.key" >/dev/null 2>&1 ||
        return 1
    {
        cat "$1/rndc.key"
        printf 'options {\n\tdefault-server 127.0.0.1;\n\tdefault-port %s;\n\tdefault-key "zonarium-test";\n};\n' "$2"
    } >"$1/rndc.conf"
}

# named_rndc ARGS...: rndc ARGS against the named that named_start started
# with NAMED_CONTROLS=1.
named_rndc() {
    if [ -z "$NAMED_RNDC_PORT" ]; then
        echo "named_rndc: named has no control channel (NAMED_CONTROLS=1)" >&2
        return 1
    fi
    rndc -c "$NAMED_DIR/rndc.conf" "$@"
}

# named_start OUTDIR: starts named in the foreground (-g: it logs to
# NAMED_LOG and $! is its pid) as the primary of every zone of
# OUTDIR/named.zones, on a free port, and waits until it has loaded its
# zones and answers. A zone that named refuses is left out by named, as it
# would be in production; its log says why. Run as another user than root,
# named wants OUTDIR writable.
named_start() {
    local out attempt i rc
    _dns_workdir || return 1
    out=$(cd "$1" && pwd) || return 1
    if [ ! -f "$out/named.zones" ]; then
        echo "named_start: there is no $out/named.zones" >&2
        return 1
    fi
    NAMED_DIR=$(mktemp -d "$SLAPD_DIR/named.XXXXXX") || return 1
    NAMED_LOG="$NAMED_DIR/named.log"
    for attempt in 1 2 3 4 5 6 7 8; do
        NAMED_PORT=$((20000 + RANDOM % 12768))
        _dns_port_free "$NAMED_PORT" || continue
        NAMED_RNDC_PORT=""
        if [ "${NAMED_CONTROLS:-}" = 1 ]; then
            NAMED_RNDC_PORT=$((20000 + RANDOM % 12768))
            [ "$NAMED_RNDC_PORT" != "$NAMED_PORT" ] && _dns_port_free "$NAMED_RNDC_PORT" || continue
            _dns_rndc_setup "$NAMED_DIR" "$NAMED_RNDC_PORT" || {
                echo "named_start: rndc-confgen made no key" >&2
                return 1
            }
        fi
        _dns_named_conf "$NAMED_DIR" "$out" "$NAMED_PORT" "$NAMED_RNDC_PORT"
        # The log exists before named opens it, for the wait below.
        : >"$NAMED_LOG"
        # One worker thread: the machine is shared.
        named -g -4 -n 1 -c "$NAMED_DIR/named.conf" </dev/null >"$NAMED_LOG" 2>&1 &
        NAMED_PID=$!
        _T_BG_PIDS+=("$NAMED_PID")
        rc=1
        for ((i = 0; i < ${NAMED_START_WAIT:-10} * 40; i++)); do
            if ! kill -0 "$NAMED_PID" 2>/dev/null; then
                rc=2
                break
            fi
            if grep -q ' running$' "$NAMED_LOG"; then
                rc=0
                break
            fi
            sleep 0.025
        done
        if [ "$rc" = 0 ] && dig @127.0.0.1 -p "$NAMED_PORT" +tries=1 +time=1 \
            +norec . SOA >/dev/null 2>&1; then
            # named runs on without a control channel whose port was taken.
            if [ -z "$NAMED_RNDC_PORT" ] || named_rndc status >/dev/null 2>&1; then
                export NAMED_PID NAMED_PORT NAMED_DIR NAMED_LOG NAMED_RNDC_PORT
                return 0
            fi
            rc=3
        fi
        _dns_forget "$NAMED_PID"
        NAMED_PID=""
        # The port was taken meanwhile (named exited at once, or runs
        # without its control channel), or the configuration is bad; only
        # the first is worth another try.
        [ "$rc" != 1 ] && grep -q 'address in use' "$NAMED_LOG" && continue
        break
    done
    echo "named did not come up:" >&2
    tail -n 30 "$NAMED_LOG" >&2
    return 1
}

# tinydns_start DATAFILE: compiles a copy of DATAFILE with tinydns-data in a
# private root, then starts tinydns on port 53 of a 127.0.0.x address on
# which no socket is bound, as the unprivileged nobody when there is one.
# Returns 1 when tinydns-data refuses the file (its message on stderr).
tinydns_start() {
    local out attempt i x hex uid=0 gid=0
    _dns_workdir || return 1
    TINYDNS_ROOT=$(mktemp -d "$SLAPD_DIR/tinydns.XXXXXX") || return 1
    TINYDNS_LOG="$SLAPD_DIR/$(basename "$TINYDNS_ROOT").log"
    cp "$1" "$TINYDNS_ROOT/data" || return 1
    if ! out=$(cd "$TINYDNS_ROOT" && /usr/sbin/tinydns-data 2>&1); then
        echo "tinydns-data refused $1: $out" >&2
        return 1
    fi
    # tinydns chroots into its root and reads data.cdb there as UID.
    chmod 755 "$TINYDNS_ROOT"
    if id nobody >/dev/null 2>&1; then
        uid=$(id -u nobody)
        gid=$(id -g nobody)
    fi
    for attempt in 1 2 3 4 5 6 7 8; do
        x=$((2 + RANDOM % 253))
        TINYDNS_IP=127.0.0.$x
        hex=$(printf '%02X00007F' "$x")
        [ "$(_dns_udp_sockets "$hex" 0035)" = 0 ] || continue
        [ "$(_dns_udp_sockets 00000000 0035)" = 0 ] || {
            echo "tinydns_start: a server holds port 53 of every address" >&2
            return 1
        }
        : >"$TINYDNS_LOG"
        env -i PATH="$PATH" IP="$TINYDNS_IP" ROOT="$TINYDNS_ROOT" UID="$uid" GID="$gid" \
            /usr/sbin/tinydns </dev/null >"$TINYDNS_LOG" 2>&1 &
        TINYDNS_PID=$!
        _T_BG_PIDS+=("$TINYDNS_PID")
        # It says "starting tinydns" once its socket is bound.
        for ((i = 0; i < 200; i++)); do
            kill -0 "$TINYDNS_PID" 2>/dev/null || break
            grep -q '^starting tinydns' "$TINYDNS_LOG" && break
            sleep 0.025
        done
        # tinydns binds with SO_REUSEADDR, so a second server on the same
        # address would start as well: only a socket of its own will do.
        if grep -q '^starting tinydns' "$TINYDNS_LOG" &&
            [ "$(_dns_udp_sockets "$hex" 0035)" = 1 ]; then
            export TINYDNS_PID TINYDNS_IP TINYDNS_ROOT TINYDNS_LOG
            return 0
        fi
        _dns_forget "$TINYDNS_PID"
        TINYDNS_PID=""
    done
    echo "tinydns did not come up:" >&2
    cat "$TINYDNS_LOG" >&2
    return 1
}

# _dns_forget PID: kills a server and drops it from the exit trap's list.
_dns_forget() {
    bg_stop "$1"
}

named_stop() {
    [ -n "$NAMED_PID" ] && _dns_forget "$NAMED_PID"
    NAMED_PID=""
    NAMED_RNDC_PORT=""
}

tinydns_stop() {
    [ -n "$TINYDNS_PID" ] && _dns_forget "$TINYDNS_PID"
    TINYDNS_PID=""
}

# _dns_digest: turns dig's output (+noall +comments +answer +cmd, one or
# many queries) into one block per query, in the order asked:
#   @@
#   ; status RCODE            (or "; no answer" when no reply came)
#   ; WARNING: ...            dig's warning, and a line when the header
#                             counts other answer records than dig read
#   name ttl class type rdata (the answer records, sorted)
# with single blanks, the owner lowercased, and the names inside NS, CNAME,
# PTR, MX, SOA and SRV data lowercased too (TXT and other data keep their
# case). A record that comes twice in one answer is kept once unless
# DNS_KEEP_DUPLICATES is set.
_dns_digest() {
    LC_ALL=C awk -v dups="${DNS_KEEP_DUPLICATES:-}" '
        function flush(   i, j, t) {
            if (!started)
                return
            print "@@"
            print (status == "" ? "; no answer" : "; status " status)
            # A reply that dig could not read whole (a malformed record)
            # must not pass for an empty answer.
            if (warning != "")
                print "; " warning
            if (ancount != "" && ancount + 0 != n)
                print "; ANSWER: " ancount " in the header, " n " records read"
            # Insertion sort: answers are small.
            for (i = 2; i <= n; i++) {
                t = recs[i]
                for (j = i - 1; j >= 1 && recs[j] > t; j--)
                    recs[j + 1] = recs[j]
                recs[j + 1] = t
            }
            for (i = 1; i <= n; i++)
                if (dups != "" || i == 1 || recs[i] != recs[i - 1])
                    print recs[i]
        }
        /^; <<>> DiG / {
            flush()
            started = 1
            status = warning = ancount = ""
            n = 0
            next
        }
        /^;; flags:/ {
            s = $0
            if (sub(/.* ANSWER: /, "", s)) {
                sub(/,.*/, "", s)
                ancount = s
            }
            next
        }
        /^;; WARNING: / {
            warning = substr($0, 4)
            next
        }
        /^;; ->>HEADER<<-/ {
            s = $0
            sub(/.*status: /, "", s)
            sub(/,.*/, "", s)
            status = s
            next
        }
        /^;/ || NF == 0 { next }
        {
            line = $0
            sub(/^[^ \t]+[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]*/, "", line)
            type = toupper($4)
            if (type ~ /^(NS|CNAME|PTR|MX|SOA|SRV)$/)
                line = tolower(line)
            gsub(/[ \t]+/, " ", line)
            recs[++n] = tolower($1) " " $2 " " $3 " " type " " line
        }
        END { flush() }'
}

# _dns_dig named|tinydns DIG-ARGS...: runs dig against one server without
# recursion, once per query, with a short timeout.
_dns_dig() {
    local at
    case $1 in
    named) at=(@127.0.0.1 -p "$NAMED_PORT") ;;
    tinydns) at=("@$TINYDNS_IP" -p 53) ;;
    *)
        echo "no server $1" >&2
        return 1
        ;;
    esac
    shift
    # DNS_SOURCE: the address the questions come from (a client of some
    # location; any 127.x.y.z is this machine's).
    [ -n "${DNS_SOURCE:-}" ] && at+=(-b "$DNS_SOURCE")
    dig "${at[@]}" +norec +tries=1 +time=1 +nocookie +noall +comments +answer +cmd \
        "$@" 2>/dev/null
}

# dns_ask named|tinydns NAME TYPE: asks one server and prints its answer as
# _dns_digest writes it, without the "@@" line.
dns_ask() {
    _dns_dig "$1" -q "$2" -t "$3" | _dns_digest | sed 1d
}

# dns_zone_list OUTDIR: "zone file" for every zone of OUTDIR/named.zones.
dns_zone_list() {
    awk '
        /^[ \t]*zone[ \t]+"/ {
            z = $0
            sub(/^[ \t]*zone[ \t]+"/, "", z)
            sub(/".*/, "", z)
        }
        /^[ \t]*file[ \t]+"/ && z != "" {
            f = $0
            sub(/^[ \t]*file[ \t]+"/, "", f)
            sub(/".*/, "", f)
            print z, f
            z = ""
        }' "$1/named.zones"
}

# dns_pairs_from_zones OUTDIR: prints "name type" once for every record set
# of every zone file named in OUTDIR/named.zones, as named-checkzone reads
# them (the same checks named applies when it loads the zone). A zone file
# that named-checkzone refuses gives no pairs and a message on stderr.
dns_pairs_from_zones() {
    local zone file dump
    while read -r zone file; do
        case $file in /*) ;; *) file="$1/$file" ;; esac
        if ! dump=$(named-checkzone -i local -D -o - "$zone" "$file" 2>&1); then
            printf 'named-checkzone refused %s: %s\n' "$zone" "$dump" >&2
            continue
        fi
        awk '!/^;/ && NF >= 4 && $3 == "IN" { print tolower($1), toupper($4) }' <<<"$dump"
    done < <(dns_zone_list "$1") | LC_ALL=C sort -u
}

# dns_pairs_from_cdb FILE: prints "name type" once for every record set that
# tinydns holds in the compiled FILE (its keys are the owner names in wire
# form, a wildcard's without its '*' label, each record starting with its
# type and a mark of wildcards), names in dig's presentation form with \DDD
# escapes.
dns_pairs_from_cdb() {
    python3 - "$1" <<'EOF' | LC_ALL=C sort -u
import struct, sys

TYPES = {1: "A", 2: "NS", 5: "CNAME", 6: "SOA", 12: "PTR", 15: "MX",
         16: "TXT", 28: "AAAA", 33: "SRV", 44: "SSHFP", 52: "TLSA", 257: "CAA",
         7: "MB", 8: "MG", 9: "MR", 10: "NULL", 13: "HINFO", 14: "MINFO",
         17: "RP", 18: "AFSDB", 19: "X25", 20: "ISDN", 21: "RT", 22: "NSAP",
         25: "KEY", 26: "PX", 27: "GPOS", 29: "LOC", 35: "NAPTR", 36: "KX",
         37: "CERT", 39: "DNAME", 42: "APL", 43: "DS", 45: "IPSECKEY",
         48: "DNSKEY", 49: "DHCID", 53: "SMIMEA", 55: "HIP", 59: "CDS",
         60: "CDNSKEY", 61: "OPENPGPKEY", 62: "CSYNC", 64: "SVCB", 65: "HTTPS",
         99: "SPF", 104: "NID", 105: "L32", 106: "L64", 107: "LP",
         108: "EUI48", 109: "EUI64", 256: "URI", 32769: "DLV"}
ESCAPED = b'.\\()";@$'

def label(raw):
    out = []
    for b in raw:
        if b in ESCAPED:
            out.append("\\" + chr(b))
        elif 0x21 <= b <= 0x7e:
            out.append(chr(b).lower())
        else:
            out.append("\\%03d" % b)
    return "".join(out)

def name(wire):
    labels, i = [], 0
    while i < len(wire) and wire[i]:
        n = wire[i]
        labels.append(label(wire[i + 1:i + 1 + n]))
        i += 1 + n
    return ".".join(labels) + "."

data = open(sys.argv[1], "rb").read()
end = min(struct.unpack_from("<256I", data, 0)[0::2])
pos = 2048
while pos < end:
    klen, dlen = struct.unpack_from("<II", data, pos)
    key = data[pos + 8:pos + 8 + klen]
    val = data[pos + 8 + klen:pos + 8 + klen + dlen]
    pos += 8 + klen + dlen
    if key.startswith(b"\0%") or len(val) < 2:
        continue   # a location code, not a record
    t = struct.unpack_from(">H", val, 0)[0]
    # After the type: '=' (or '>' with a location) for a record of the
    # name itself, '*' (or '+') for a wildcard record below it.
    owner = name(key)
    if len(val) > 2 and val[2:3] in (b"*", b"+"):
        owner = "*." + owner if owner != "." else "*."
    print(owner, TYPES.get(t, "TYPE%d" % t))
EOF
}

# dns_compare [-T] PAIRS: asks named and tinydns for every "name type" line
# of the file PAIRS (one dig run per server) and prints "same TYPE NAME", or
# "differ TYPE NAME" followed by both answers. -T leaves TTLs out of every
# comparison; a line may end in "ttl" (its TTLs compared even with -T) or
# "nottl" (left out even without -T). Sets DNS_SAME and DNS_DIFFER; returns
# 1 when any pair differs or no pair was asked.
dns_compare() {
    local nottl=0 batch results
    if [ "${1:-}" = -T ]; then
        nottl=1
        shift
    fi
    batch="$SLAPD_DIR/dns_compare.batch"
    awk 'NF >= 2 { print $1, $2 }' "$1" >"$batch"
    _dns_dig named -f "$batch" | _dns_digest >"$batch.named"
    _dns_dig tinydns -f "$batch" | _dns_digest >"$batch.tinydns"
    results=$(LC_ALL=C awk -v nottl="$nottl" -v dups="${DNS_KEEP_DUPLICATES:-}" -v fa="$batch.named" -v fb="$batch.tinydns" '
        function load(file, into,   line, k) {
            k = 0
            while ((getline line <file) > 0) {
                if (line == "@@") { k++; into[k] = ""; continue }
                into[k] = into[k] line "\n"
            }
            close(file)
            return k
        }
        # A block with every TTL written "-", sorted again, and a record
        # that now comes twice kept once (unless DNS_KEEP_DUPLICATES).
        function strip(block,   out, n, m, i, j, t, lines, recs) {
            n = split(block, lines, "\n")
            out = ""
            m = 0
            for (i = 1; i < n; i++) {
                if (lines[i] ~ /^;/) {
                    out = out lines[i] "\n"
                    continue
                }
                sub(/ [^ ]+ /, " - ", lines[i])
                recs[++m] = lines[i]
            }
            for (i = 2; i <= m; i++) {
                t = recs[i]
                for (j = i - 1; j >= 1 && recs[j] > t; j--)
                    recs[j + 1] = recs[j]
                recs[j + 1] = t
            }
            for (i = 1; i <= m; i++)
                if (dups != "" || i == 1 || recs[i] != recs[i - 1])
                    out = out recs[i] "\n"
            return out
        }
        function show(label, block) {
            gsub(/\n$/, "", block)
            gsub(/\n/, "\n             ", block)
            printf "    %-8s %s\n", label ":", block
        }
        NF >= 2 { k++; name[k] = $1; type[k] = $2; mode[k] = $3 }
        END {
            load(fa, a)
            load(fb, b)
            for (i = 1; i <= k; i++) {
                x = a[i]; y = b[i]
                if ((nottl && mode[i] != "ttl") || mode[i] == "nottl") {
                    x = strip(x); y = strip(y)
                }
                if (x == y) {
                    print "same", type[i], name[i]
                } else {
                    print "differ", type[i], name[i]
                    show("named", x)
                    show("tinydns", y)
                }
            }
        }' "$1")
    printf '%s\n' "$results"
    DNS_SAME=$(grep -c '^same ' <<<"$results")
    DNS_DIFFER=$(grep -c '^differ ' <<<"$results")
    [ "$DNS_DIFFER" -eq 0 ] && [ "$DNS_SAME" -gt 0 ]
}
