#!/usr/bin/env bash
# Builds Korvanta Net and runs every test. With --sanitize: the engine tests under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
bash scripts/build.sh "$@"
dir=build
[[ ${1:-} == --sanitize ]] && dir=build-asan
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
# Never let a test reach a public host: probe hosts and address pages point at loopback.
export KVNET_PING_HOSTS=${KVNET_PING_HOSTS:-127.0.0.1:9}
export KVNET_IP_SITES=${KVNET_IP_SITES:-http://127.0.0.1:9/}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$dir"
ctest --output-on-failure -j2 --timeout 600
