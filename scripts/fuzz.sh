#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
dpkg-query -W -f='${Status}' clang-16 2>/dev/null | grep -q "install ok installed" ||
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-16 libclang-rt-16-dev; }
CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DQEL_FUZZ=ON -DQEL_BENCH=OFF >/dev/null
ninja -C build-fuzz fuzz
secs="${1:-60}"
for f in build-fuzz/fuzz/*_fuzzer; do
  echo "== $f"
  "$f" -max_total_time="$secs" -print_final_stats=1 2>&1 | tail -3
done
