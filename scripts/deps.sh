#!/usr/bin/env bash
# Installs what building, running and testing Korvanta Net needs on Debian 12, when missing.
# Usage: scripts/deps.sh [build|test|bench|package]   (test adds the servers the tests start
# themselves and the package checkers; bench adds the ssh server the transfer benchmark compares
# against; package what building the Debian package needs)
set -euo pipefail
what=${1:-build}
pkgs=(cmake ninja-build g++ ccache pkg-config libgtest-dev libbenchmark-dev libssl-dev zlib1g-dev
      qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev python3)
if [[ $what == test ]]; then
  pkgs+=(php-cli php-sqlite3 xvfb xauth iproute2 procps lintian dpkg-dev file)
fi
if [[ $what == package ]]; then
  pkgs+=(dpkg-dev file lintian)
fi
if [[ $what == bench ]]; then
  pkgs+=(openssh-server openssh-client xvfb xauth)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q -o DPkg::Lock::Timeout=300 >/dev/null
  $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}" >/dev/null
fi
