#!/usr/bin/env bash
# Builds Korvanta Net and starts it: the desktop program when a display is available,
# otherwise the headless peer on the default shared folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
bash scripts/build.sh
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  exec ./build/kvnet "$@"
fi
if [[ -x ./build/kvnetd ]]; then
  echo "No display: starting the headless peer (build/kvnetd). Stop it with Ctrl+C." >&2
  exec ./build/kvnetd "$@"
fi
cat >&2 <<MSG
No display found, so the desktop program cannot open its window.
Start it on a desktop session with:   ./build/kvnet
or on this machine under a virtual display:   xvfb-run -a ./build/kvnet
The command-line tool is ./build/kvtool (run it without arguments for its commands).
MSG
