#!/usr/bin/env bash
# Configures and builds into build/ (or build-asan/ with --sanitize: engine and its tests only).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ ${1:-} == --sanitize ]]; then
  dir=build-asan
  args+=(-DKV_SANITIZE=ON -DKV_BUILD_UI=OFF -DKV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
