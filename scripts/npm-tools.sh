#!/usr/bin/env bash
# Installs the programs from the npm registry that tests run for real (nu, the MCP client), into build/npm and the
# test folders that keep their own package files. Quick when they are already there.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq nodejs npm
fi
install_into() {  # package folder, target folder
  local src="$1" dst="$2"
  mkdir -p "$dst"
  if [ ! -d "$dst/node_modules" ] || [ "$src/package-lock.json" -nt "$dst/node_modules" ]; then
    [ "$src" -ef "$dst" ] || cp "$src/package.json" "$src/package-lock.json" "$dst/"
    (cd "$dst" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
    touch "$dst/node_modules"
  fi
}
install_into scripts/npm build/npm
for dir in src/*/testdata/client; do
  [ -f "$dir/package-lock.json" ] && install_into "$dir" "$dir"
done
exit 0
