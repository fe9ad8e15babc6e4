#!/usr/bin/env bash
# Every row of the big-workbook table (bench/peers/q17.py) beside its goal and the best peer, in one run: installs
# the peers that are missing (LibreOffice, Gnumeric, the sqlite3 shell and tmux from Debian, openpyxl for the
# system Python, DuckDB from npm into build/peers), builds the program and the benchmarks the rows run, and prints
# one table. Not part of the test command.
#   bash bench/peers/q17.sh [build folder] [--runs N] [--rows sort,filter,...] [--previous OLD/qel]
# With --previous, the rows that run a process (the formula book's MCP calls, the opens of a million cells) also run
# the previous release's program on the same files in the same run (the books beside the formula book too: their
# opens and MCP sorts). QEL_JOBS, when set, is the number of compilers the build runs at once.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build="$1"; shift; fi
build="$(cd "$build" && pwd)"

missing=()
command -v soffice >/dev/null || missing+=(libreoffice-calc-nogui)
command -v ssconvert >/dev/null || missing+=(gnumeric)
command -v sqlite3 >/dev/null || missing+=(sqlite3)
command -v tmux >/dev/null || missing+=(tmux)
[ -x /usr/bin/time ] || missing+=(time)
/usr/bin/python3 -c 'import openpyxl' 2>/dev/null || missing+=(python3-openpyxl)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}" >&2
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
peers="$build/peers"
mkdir -p "$peers"
if [ ! -d "$peers/node_modules/@duckdb/node-api" ] || [ "$root/bench/peers/package.json" -nt "$peers/node_modules" ]; then
  cp "$root/bench/peers/package.json" "$peers/"
  (cd "$peers" && npm install --no-audit --no-fund --loglevel=error >/dev/null && touch node_modules)
fi
ninja -C "$build" ${QEL_JOBS:+-j "$QEL_JOBS"} qel bench/bigscreen_bench bench/bigcmds_bench bench/orderstat_bench bench/lookup_bench \
  bench/headless_bench >/dev/null
exec /usr/bin/python3 "$root/bench/peers/q17.py" "$build" "$@"
