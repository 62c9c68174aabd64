#!/usr/bin/env bash
# The benchmark at its smoke size (50 zones, one run): generator, slapadd,
# export completeness and validation, the dump, the daemon cycle and the
# table, so that make bench cannot rot. bench/run prints "N passed, N failed"
# and exits non-zero when a check failed.
set -u
: "${ZONARIUM_SRC:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
: "${ZONARIUM_BIN:=$ZONARIUM_SRC/build/zonarium}"
export ZONARIUM_BIN
exec "$ZONARIUM_SRC/bench/run" --smoke
