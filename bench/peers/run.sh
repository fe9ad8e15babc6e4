#!/usr/bin/env bash
# Runs the recalculation workloads of bench/recalc_bench beside HyperFormula (installed from npm into
# build/peers) and prints each median with the ratio HyperFormula / qel; then the memory rows: the peak resident
# size per cell of `qel get` on a workbook file and of HyperFormula building the same cells, each over its empty
# workbook (formulas over their twin of constants). Not part of the test command.
#   bash bench/peers/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
peers="$build/peers"
mkdir -p "$peers"
cp "$root/bench/peers/package.json" "$root/bench/peers/hyperformula.mjs" "$root/bench/peers/memory.mjs" \
  "$root/bench/peers/duckdbload.mjs" "$peers/"
if [ ! -d "$peers/node_modules/hyperformula" ] || [ ! -d "$peers/node_modules/@duckdb/node-api" ]; then
  (cd "$peers" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
fi
ninja -C "$build" -j4 bench/recalc_bench qel >/dev/null
ours="$peers/qel.json"
"$build/bench/recalc_bench" --benchmark_filter='BM_(FullRecalc/1000000|RunningTotalsChained|Chain|SingleEdit)' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json >"$ours"
theirs="$(cd "$peers" && node --max-old-space-size=16384 hyperformula.mjs)"
python3 - "$ours" "$theirs" <<'PY'
import json, sys
ours = json.load(open(sys.argv[1]))
theirs = json.loads(sys.argv[2])
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
med = {}
for b in ours["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"].split("/")[0].removeprefix("BM_")
    med[name] = b["real_time"] * scale[b["time_unit"]]
print(f"{'workload':<22}{'qel ms':>12}{'HyperFormula ms':>18}{'ratio':>9}")
for name, hf in theirs.items():
    q = med.get(name)
    if q is None:
        continue
    print(f"{name:<22}{q:>12.4f}{hf:>18.4f}{hf / q:>9.2f}")
PY
python3 - "$build/qel" "$peers" <<'PY'
import math, os, subprocess, sys
qel, peers = sys.argv[1], sys.argv[2]
n = 1000000

def long17(i):
    v = 1 + math.fmod(i * 0.6180339887498949, 1.0)
    while len(repr(v)) != 18:
        v = math.nextafter(v, 2.0)
    return repr(v)

# The cells of each workload as (address, entry) pairs, the same as memory.mjs builds, and a cell to check.
def cells(kind):
    if kind == "empty":
        return
    if kind in ("formulas", "constants"):
        for r in range(n):
            yield f"A{r + 1}", str(r % 97)
            yield f"B{r + 1}", f"=A{r + 1}*2+1" if kind == "formulas" else str(r)
        return
    for r in range(n // 10):
        for c in range(10):
            if kind == "ints":
                t = str((r * 37 + c * 101) % 100000)
            elif kind == "dec2":
                t = f"{(r * 37 + c * 101) % 100000}.{10 + (r + c) % 90}"
            else:
                t = long17(r * 10 + c)
            yield f"{chr(65 + c)}{r + 1}", t

checks = {"formulas": ("B1000000", str((n - 1) % 97 * 2 + 1)), "constants": ("B1000000", str(n - 1)),
          "ints": ("D54322", str((54321 * 37 + 3 * 101) % 100000)),
          "dec2": ("D54322", f"{(54321 * 37 + 3 * 101) % 100000}.{10 + (54321 + 3) % 90}"),
          "long17": ("D54322", long17(543213)), "empty": ("A1", "")}

def maxrss(args, cwd=None):
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 2)
        out = os.open(os.path.join(peers, "out.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        os.dup2(out, 1)
        if cwd:
            os.chdir(cwd)
        os.execvp(args[0], args)
    _, status, ru = os.wait4(pid, 0)
    if status != 0:
        raise SystemExit(f"{' '.join(args)} failed")
    return ru.ru_maxrss * 1024, open(os.path.join(peers, "out.txt")).read().strip()

kinds = ["empty", "constants", "formulas", "ints", "dec2", "long17"]
ours, theirs = {}, {}
for kind in kinds:
    path = os.path.join(peers, f"mem-{kind}.qel")
    with open(path, "w") as f:
        f.write('{"version": 4, "sheets": [{"name": "Sheet1", "cells": {')
        f.write(", ".join(f'"{a}": "{t}"' for a, t in cells(kind)))
        f.write("}}]}")
    addr, want = checks[kind]
    ours[kind], got = maxrss([qel, "get", path, addr, "--format", "json"])
    if want and float(got) != float(want):
        raise SystemExit(f"qel get {kind} {addr}: {got!r}, want {want!r}")
    os.remove(path)
    theirs[kind], _ = maxrss(["node", "--max-old-space-size=16384", "memory.mjs", kind], cwd=peers)

rows = [("formula cell (=A1*2+1)", "formulas", "constants", n), ("number: small integer", "ints", "empty", n),
        ("number: two decimals", "dec2", "empty", n), ("number: 17 digits", "long17", "empty", n)]
print()
print(f"{'memory per cell':<26}{'qel B':>10}{'HyperFormula B':>17}{'ratio':>9}")
for name, kind, base, cells_ in rows:
    q = (ours[kind] - ours[base]) / cells_
    h = (theirs[kind] - theirs[base]) / cells_
    print(f"{name:<26}{q:>10.0f}{h:>17.0f}{h / q if q > 0 else float('inf'):>9.2f}")
PY
