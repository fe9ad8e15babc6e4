#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each in turn for the given number of seconds
# (default 60), starting from its corpus in fuzz/corpus/<target> (copied into build-fuzz/corpus/, so a run leaves
# the tree as it was; the inputs kept there, crashers found earlier among them, are replayed first). A crash keeps
# its input in build-fuzz/crashes/ and fails the script once every target has run.
#
# Then the random operations of the model run longer than in the test command: QEL_RANDOM_OPS_SEEDS seeds (default
# 40) from QEL_RANDOM_OPS_FIRST (default 1), QEL_RANDOM_OPS_STEPS operations each (default 200); 0 seeds skips them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
dpkg-query -W -f='${Status}' clang-16 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-16 libclang-rt-16-dev; }
CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DQEL_FUZZ=ON -DQEL_BENCH=OFF >/dev/null
ninja -C build-fuzz fuzz
secs="${1:-60}"
mkdir -p build-fuzz/crashes
failed=()
for f in build-fuzz/fuzz/*_fuzzer; do
  name="$(basename "$f")"
  work="build-fuzz/corpus/$name"
  mkdir -p "$work"
  if [ -d "fuzz/corpus/$name" ]; then cp -n "fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true; fi
  echo "== $name"
  if "$f" -max_total_time="$secs" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/crashes/$name-" "$work" >"build-fuzz/$name.log" 2>&1; then
    tail -n 3 "build-fuzz/$name.log"
  else
    tail -n 60 "build-fuzz/$name.log"
    failed+=("$name")
  fi
done

seeds="${QEL_RANDOM_OPS_SEEDS:-40}"
if [ "$seeds" != 0 ]; then
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DQEL_PACKAGES= >/dev/null
  ninja -C build qel_cli_test
  echo "== random operations: $seeds seeds of ${QEL_RANDOM_OPS_STEPS:-200} steps"
  QEL_RANDOM_OPS_SEEDS="$seeds" QEL_RANDOM_OPS_STEPS="${QEL_RANDOM_OPS_STEPS:-200}" \
    build/src/cli/qel_cli_test --gtest_filter='RandomOperations.*' || failed+=("random operations")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
