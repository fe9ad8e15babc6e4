#!/usr/bin/env bash
# The tests of the packages whose threads meet (the large-source engine's cursors, command streams and file
# followers, the gate of questions to nu, delimited text and workbook files parsed on all cores, the XLSX reader's read-ahead and its rows parsed on all cores, the
# turns of a room, the agents' listener, an MCP session's reader, calls and writes, the levels of a recalculation computed on all cores, the full-screen program's busy frames drawn beside its update) under ThreadSanitizer, in build-tsan/: only those test executables and
# what they link are built.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout reach the compiler cache relative to it, so that a fresh clone in another folder (as CI
# makes) finds what an earlier build of the same sources left there.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
packages=(live paged nushell fileio fileio_xlsx room cowork mcpkit sheet_calc sheet_file tui)
targets=()
for p in "${packages[@]}"; do targets+=("qel_${p}_test"); done
labels="^($(IFS='|'; echo "${packages[*]}"))\$"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_TSAN=ON -DQEL_BENCH=OFF >/dev/null
built=$SECONDS
ninja -C build-tsan ${QEL_JOBS:+-j "$QEL_JOBS"} "${targets[@]}"
echo "== sanitizer build: $((SECONDS - built)) s"
# A cycle a hundred thousand cells long is evaluated nested deeper than the sanitizer's stack records reach.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir build-tsan -L "$labels" -E '^Recalc\.DeepChainClosedIntoACycle$' -j "$(nproc)" --output-on-failure
