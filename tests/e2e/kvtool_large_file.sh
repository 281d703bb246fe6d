#!/usr/bin/env bash
# A file of more than 2 GiB (a sparse file with data at its start, around the 2 GiB mark and
# at its end) downloaded from a kvnetd and uploaded back with kvtool peer: the head announces
# 2147483647 bytes, the body and the tail carry the whole file, and both copies are intact.
# Usage: kvtool_large_file.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/lib/common.bash"
use_workdir
loopback_env

# Two GiB through a sanitizer build take far longer than the test may run; the unit tests
# cover the same rules there with a lowered announced-size limit.
if grep -q '^KV_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "SKIP: sanitizer build"
  exit 0
fi

size=$((2 * 1024 * 1024 * 1024 + 5000))
# Room for the received copy and the uploaded one (the source is sparse).
avail=$(df -P -B1 "$work" | awk 'NR == 2 { print $4 }')
if ((avail < 3 * size)); then
  echo "SKIP: not enough disk space in $work for two copies of a 2 GiB file"
  exit 0
fi

port=$(free_port)
mkdir -p "$work/share"
write_con server MyName=server "MyFolder=$work/share/" "MyPort=$port" ConnectionMethod=2 Intranet=1 UseSound=0
big=$work/share/big.bin
truncate -s "$size" "$big"
head -c 4096 /dev/urandom | dd of="$big" conv=notrunc status=none
head -c 8192 /dev/urandom | dd of="$big" bs=1 seek=$((2147483647 - 4096)) conv=notrunc status=none
head -c 3000 /dev/urandom | dd of="$big" bs=1 seek=$((size - 3000)) conv=notrunc status=none

start_kvnetd server
wait_for 10 logged server "Start listening on port $port" || true

rc=0
"$build/kvtool" peer "127.0.0.1:$port" --name tester get big.bin "$work/down" 2>"$work/err" || rc=$?
[[ $rc -eq 0 ]] || { problem "get exited $rc"; cat "$work/err"; }
[[ $(stat -c %s "$work/down/big.bin" 2>/dev/null) == "$size" ]] || problem "the downloaded copy has the wrong size"
cmp -s "$big" "$work/down/big.bin" || problem "the downloaded copy differs"

rc=0
"$build/kvtool" peer "127.0.0.1:$port" --name tester put "$work/down/big.bin" up 2>"$work/err" || rc=$?
[[ $rc -eq 0 ]] || { problem "put exited $rc"; cat "$work/err"; }
rm -f "$work/down/big.bin"
[[ $(stat -c %s "$work/share/up/big.bin" 2>/dev/null) == "$size" ]] || problem "the uploaded copy has the wrong size"
cmp -s "$big" "$work/share/up/big.bin" || problem "the uploaded copy differs"

kill -TERM "$pid_server"
wait "$pid_server" || problem "kvnetd exited with $?"
exit $fail
