#!/usr/bin/env bash
# Builds qel if needed and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ -x "$root/build/qel" ] || echo "Building qel; the first run installs and builds for a few minutes." >&2
bash "$root/scripts/build.sh" >/dev/null
exec "$root/build/qel" "$@"
