#!/usr/bin/env bash
# Runs the recalculation workloads of bench/recalc_bench beside HyperFormula (installed from npm into
# build/peers) and prints each median with the ratio HyperFormula / qel. Not part of the test command.
#   bash bench/peers/run.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
peers="$build/peers"
mkdir -p "$peers"
cp "$root/bench/peers/package.json" "$root/bench/peers/hyperformula.mjs" "$peers/"
if [ ! -d "$peers/node_modules/hyperformula" ]; then
  (cd "$peers" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
fi
ninja -C "$build" -j4 bench/recalc_bench >/dev/null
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
