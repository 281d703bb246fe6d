#!/usr/bin/env bash
# kvtool peer against a hostile peer that sends list pieces of exactly 4096 bytes without end
# (256 MB of them): kvtool joins a list reply only up to its bound, so its resident memory
# stays far below what was sent.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
highest=$(python3 "$here/kvtool_hostile_peer.py" "$build/kvtool" 256 | tail -n 1)
echo "kvtool's highest resident memory: ${highest} KiB"
# Under AddressSanitizer freed memory stays in quarantine (256 MB by default), so the figure
# says nothing about the bound there; the run still checks that kvtool survives the input.
if grep -q '^KV_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "sanitizer build: memory bound not checked"
  exit 0
fi
if ((highest > 96 * 1024)); then
  echo "FAIL: kvtool grew to ${highest} KiB while a hostile peer sent 256 MB of list pieces"
  exit 1
fi
echo "kvtool against a hostile peer: ok"
