#!/usr/bin/env bash
# Builds and runs every benchmark in bench/. Each reports its figures beside a baseline
# measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
bash scripts/build.sh
status=0
for b in build/bench_*; do
  [[ -x $b ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || { echo "!! $(basename "$b") missed a target" >&2; status=1; }
done
echo "== idle_desktop"
bash bench/idle_desktop.sh build || status=1
exit $status
