#!/usr/bin/env bash
# Formulas over linked sources beside the engines that read the same files: SUM, COUNTIF ("c3") and AVERAGE over a
# 10,000,000-row Parquet file (id, country, amount) with `qel get`, beside DuckDB's process (from npm, into
# build/peers), and over a 5,000,000-row SQLite table beside the sqlite3 shell. Every row is a whole process,
# timed from start to exit, with its peak resident size; the median of several runs taken in turns. The files are
# made once, from the row number alone (so every run and every machine reads the same values), under
# build/peers/sources. qel's answers must be the engines' (the run stops otherwise). With "sqlite" as the third
# argument only the SQLite row runs, without DuckDB.
# Not part of the test command.
#   bash bench/peers/sources.sh [build folder] [runs] [sqlite]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
only="${3:-}"
peers="$build/peers"
data="$peers/sources"
mkdir -p "$data"
cp "$root/bench/peers/package.json" "$root/bench/peers/duckdb.mjs" "$peers/"
if [ "$only" != sqlite ] && { [ ! -d "$peers/node_modules/@duckdb/node-api" ] ||
  [ "$root/bench/peers/package.json" -nt "$peers/node_modules" ]; }; then
  (cd "$peers" && npm install --no-audit --no-fund --loglevel=error >/dev/null && touch node_modules)
fi
command -v sqlite3 >/dev/null || { echo "sources.sh needs the sqlite3 shell (apt-get install sqlite3)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "sources.sh needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
ninja -C "$build" qel >/dev/null

if [ "$only" != sqlite ] && [ ! -f "$data/sales.parquet" ]; then
  (cd "$peers" && node duckdb.mjs write "$data/sales.parquet.tmp" 10000000)
  mv "$data/sales.parquet.tmp" "$data/sales.parquet"
fi
if [ ! -f "$data/sales.db" ]; then
  rm -f "$data/sales.db.tmp"
  sqlite3 "$data/sales.db.tmp" <<'SQL'
CREATE TABLE sales(id INTEGER, country TEXT, amount REAL);
WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 5000000)
INSERT INTO sales SELECT i, 'c' || ((i * 48271) % 25), ((i * 7919) % 100000) / 100.0 FROM r;
SQL
  mv "$data/sales.db.tmp" "$data/sales.db"
fi
for kind in parquet db; do
  cat >"$data/$kind.qel" <<EOF
{"version": 4, "sheets": [
  {"name": "Sheet1", "cells": {"A1": "=SUM(sales!C:C)", "B1": "=COUNTIF(sales!B:B,\"c3\")", "C1": "=AVERAGE(sales!C:C)"}},
  {"name": "sales", "cells": {}, "regions": [{"name": "sales", "at": "A1", "path": "sales.$kind", $( [ $kind = db ] && echo '"table": "sales", ')"paged": true}]}
]}
EOF
done

python3 - "$build/qel" "$peers" "$data" "$runs" "$only" <<'PY'
import os, re, statistics, subprocess, sys, time
qel, peers, data, runs, only = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]

def once(args, cwd=None, stdin=None):
    # The peak resident size comes from the kernel's accounting of the child, through /usr/bin/time's format.
    t = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, cwd=cwd, input=stdin, capture_output=True, text=True)
    wall = time.perf_counter() - t
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed: {p.stderr.strip()}")
    return wall, int(p.stderr.strip().splitlines()[-1]) / 1024, p.stdout.strip()

def side_by_side(ours, theirs):
    # Taken in turns, so that both see the same load.
    got = {"ours": [], "theirs": []}
    for _ in range(runs):
        got["ours"].append(once(*ours))
        got["theirs"].append(once(*theirs))
    return [(statistics.median(r[0] for r in rs), max(r[1] for r in rs), rs[-1][2]) for rs in got.values()]

def same(ours, theirs):
    # Every answer checked against the peer's, as numbers: the run stops at the first that differs.
    nums = lambda t: [float(x) for x in re.findall(r"-?[0-9][0-9.e+-]*", t)]
    a, b = nums(ours), nums(theirs)
    if len(a) != len(b) or any(abs(x - y) > 1e-9 * max(1.0, abs(y)) for x, y in zip(a, b)):
        raise SystemExit(f"qel gives {ours!r} where the peer gives {theirs!r}")

rows = []
if only != "sqlite":
    q, d = side_by_side(([qel, "get", os.path.join(data, "parquet.qel"), "A1:C1", "--format", "csv", "--no-header"],),
                        (["node", "duckdb.mjs", "fold", os.path.join(data, "sales.parquet")], peers))
    same(q[2], d[2])
    rows.append(("Parquet, 10,000,000 rows", "DuckDB", q, d))
q, s = side_by_side(([qel, "get", os.path.join(data, "db.qel"), "A1:C1", "--format", "csv", "--no-header"],),
                    (["sqlite3", os.path.join(data, "sales.db")], None,
                     "SELECT SUM(amount), SUM(lower(country) = 'c3'), AVG(amount) FROM sales;\n"))
same(q[2], s[2])
rows.append(("SQLite, 5,000,000 rows", "sqlite3", q, s))
print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores, median of {runs} runs")
print(f"{'SUM, COUNTIF, AVERAGE over':<28}{'qel s':>8}{'qel MB':>8}{'engine':>10}{'s':>8}{'MB':>8}{'ratio':>8}")
for name, engine, (qt, qm, qo), (et, em, eo) in rows:
    print(f"{name:<28}{qt:>8.2f}{qm:>8.0f}{engine:>10}{et:>8.2f}{em:>8.0f}{qt / et:>8.2f}")
    print(f"  qel: {qo}\n  {engine}: {eo}")
PY
