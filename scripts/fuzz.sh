#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them for the given number of seconds each
# (default 60), several at once: as many as the machine has cores, and no more than its memory holds at each
# target's memory limit (QEL_FUZZ_JOBS sets the number). Each starts from its corpus in fuzz/corpus/<target>
# (copied into build-fuzz/corpus/, so a run leaves the tree as it was; the inputs kept there, crashers found earlier
# among them, are replayed first). A crash keeps its input in build-fuzz/crashes/ and fails the script once every
# target has run.
#
# Every target needs a corpus of valid inputs to start from: a target without one fails the script before any runs.
#
# Then the random operations of the model run longer than in the test command, spread over the same number of
# processes: QEL_RANDOM_OPS_SEEDS seeds (default 3000) from QEL_RANDOM_OPS_FIRST (default 1), QEL_RANDOM_OPS_STEPS
# operations each (default 300), and the seeds once found failing (kFailedSeeds below); 0 seeds skips them. A
# failing seed is cut down to its shortest failing list, each candidate run in a child process so that a crash is
# cut down too.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout reach the compiler cache relative to it, so that a fresh clone in another folder (as CI
# makes) finds what an earlier build of the same sources left there.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
bash scripts/deps.sh
dpkg-query -W -f='${Status}' clang-16 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-16 libclang-rt-16-dev; }
CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DQEL_FUZZ=ON -DQEL_BENCH=OFF >/dev/null
built=$SECONDS
ninja -C build-fuzz ${QEL_JOBS:+-j "$QEL_JOBS"} fuzz
echo "== fuzz targets built in $((SECONDS - built)) s"
secs="${1:-60}"
rss_mb=2560
mem_mb=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
jobs="${QEL_FUZZ_JOBS:-$(nproc)}"
by_memory=$((mem_mb / rss_mb))
[ "$by_memory" -lt 1 ] && by_memory=1
[ -z "${QEL_FUZZ_JOBS:-}" ] && [ "$jobs" -gt "$by_memory" ] && jobs=$by_memory
mkdir -p build-fuzz/crashes
rm -rf build-fuzz/failed
mkdir -p build-fuzz/failed

# Runs one target; a failure leaves its name in build-fuzz/failed/.
fuzz_one() {
  local f="$1" name work
  name="$(basename "$f")"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then cp -n "fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true; fi
  "$f" -max_total_time="$secs" -timeout=30 -rss_limit_mb="$rss_mb" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$name-" "$work" >"build-fuzz/$name.log" 2>&1 || touch "build-fuzz/failed/$name"
}

# At most $jobs of the commands given run at once.
pool() {
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  "$@" &
}

targets=(build-fuzz/fuzz/*_fuzzer)
bare=()
for f in "${targets[@]}"; do
  name="$(basename "$f")"
  [ -n "$(ls -A "fuzz/corpus/$name" 2>/dev/null)" ] || bare+=("$name")
done
if [ ${#bare[@]} -gt 0 ]; then
  echo "no corpus in fuzz/corpus/ for: ${bare[*]}" >&2
  exit 1
fi
echo "== ${#targets[@]} fuzz targets, $secs s each, $jobs at once"
for f in "${targets[@]}"; do pool fuzz_one "$f"; done
wait
failed=()
for f in "${targets[@]}"; do
  name="$(basename "$f")"
  echo "== $name"
  if [ -e "build-fuzz/failed/$name" ]; then
    tail -n 60 "build-fuzz/$name.log"
    failed+=("$name")
  else
    tail -n 3 "build-fuzz/$name.log"
  fi
done

# Seeds that once failed, run every time besides the range.
kFailedSeeds=(411 1115 1192 1394 1859 2226 2913 3220 3365)
seeds="${QEL_RANDOM_OPS_SEEDS:-3000}"
if [ "$seeds" != 0 ]; then
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DQEL_PACKAGES= >/dev/null
  ninja -C build qel_cli_test
  first="${QEL_RANDOM_OPS_FIRST:-1}"
  steps="${QEL_RANDOM_OPS_STEPS:-300}"
  echo "== random operations: $seeds seeds from $first and ${kFailedSeeds[*]}, $steps steps each, $jobs at once"
  # Runs seeds [from, from + n) in one process; a failure leaves its log in build-fuzz/failed/. The test stops at a
  # failing seed, so the seeds after it run on in another process.
  random_ops() {
    local at="$1" end=$(($1 + $2)) log seed
    while [ "$at" -lt "$end" ]; do
      log="build-fuzz/random-ops-$at.log"
      QEL_RANDOM_OPS_FIRST="$at" QEL_RANDOM_OPS_SEEDS=$((end - at)) QEL_RANDOM_OPS_STEPS="$steps" \
        build/src/cli/qel_cli_test --gtest_filter='RandomOperations.*' >"$log" 2>&1 && break
      cp "$log" build-fuzz/failed/
      seed=$(grep -oE 'seed [0-9]+ \(' "$log" | head -n 1 | grep -oE '[0-9]+' || true)
      [ -n "$seed" ] || break
      at=$((seed + 1))
    done
  }
  chunk=$(((seeds + jobs - 1) / jobs))
  for ((at = first; at < first + seeds; at += chunk)); do
    n=$((first + seeds - at < chunk ? first + seeds - at : chunk))
    pool random_ops "$at" "$n"
  done
  for s in "${kFailedSeeds[@]}"; do
    if [ "$s" -lt "$first" ] || [ "$s" -ge $((first + seeds)) ]; then pool random_ops "$s" 1; fi
  done
  wait
  for log in build-fuzz/failed/random-ops-*.log; do
    [ -e "$log" ] || continue
    grep -E "seed [0-9]+|FAILED" "$log" | head -n 40
    failed+=("random operations ($(basename "$log" .log))")
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
