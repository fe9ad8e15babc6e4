#!/usr/bin/env bash
# Installs what is missing, configures and builds qel in build/. Extra arguments go to cmake's configure step.
# QEL_BUILD_TARGET names the one target to build (the run command builds only `qel`); unset, everything is built:
# the program, its tests and its benchmarks. QEL_JOBS, when set, is the number of compilers run at once (ninja -j)
# here, in scripts/tsan.sh and in scripts/fuzz.sh, for a machine shared with other work.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout reach the compiler cache relative to it, so that a fresh clone in another folder (as CI
# makes) finds what an earlier build of the same sources left there.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
bash scripts/deps.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DQEL_WERROR="$werror" -DQEL_PACKAGES= -DQEL_BENCH=ON "$@" >/dev/null
ninja -C build ${QEL_JOBS:+-j "$QEL_JOBS"} ${QEL_BUILD_TARGET:+"$QEL_BUILD_TARGET"}
