#!/usr/bin/env bash
# Installs the Debian packages that building and testing qel need. Idempotent: when every package is present it
# only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libutf8proc-dev libicu-dev nlohmann-json3-dev libre2-dev
  libsqlite3-dev libgmp-dev zlib1g-dev libssl-dev libcurl4-openssl-dev
  libsnappy-dev libzstd-dev liblz4-dev libbrotli-dev
  libsecret-1-dev libsecret-tools dbus dbus-x11 gnome-keyring
  libzip-dev libexpat1-dev python3-openpyxl
  tmux sqlite3 chromium time
  libsixel-bin
  libssh-dev openssh-client
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
