#!/usr/bin/env bash
# kvtool compress / expand from the command line.
# Usage: kvtool_codec.sh BUILD_DIR
set -euo pipefail
kvtool="$1/kvtool"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "$0")/lib/common.bash"

# Short inputs are stored: 0x4D, the bytes, 0x47.
check "stored" 4d68692147 "$(printf 'hi!' | "$kvtool" compress | od -An -tx1 | tr -d ' \n')"

# Round trips at every level; text shrinks and the container starts with 0xCD.
# (written whole, then cut: head closing a pipe early would fail the script under pipefail)
for i in $(seq 1 400); do echo "line $i of the shared folder list, peer $((i % 7))"; done >"$tmp/lines"
head -c 16000 "$tmp/lines" >"$tmp/text"
for level in 0 1 2; do
    "$kvtool" compress --level "$level" <"$tmp/text" >"$tmp/c$level"
    "$kvtool" expand <"$tmp/c$level" >"$tmp/back"
    check "round trip level $level" yes "$(cmp -s "$tmp/text" "$tmp/back" && echo yes || echo no)"
    check "coded mark level $level" cd "$(head -c1 "$tmp/c$level" | od -An -tx1 | tr -d ' ')"
    check "shrinks level $level" yes "$([[ $(stat -c %s "$tmp/c$level") -lt 8000 ]] && echo yes || echo no)"
done
check "default is level 1" yes "$("$kvtool" compress <"$tmp/text" | cmp -s - "$tmp/c1" && echo yes || echo no)"

# A bad container: message, exit 1, no output.
set +e
printf 'not a block' | "$kvtool" expand >"$tmp/out" 2>"$tmp/err"
rc=$?
set -e
check "bad container exit" 1 "$rc"
check "bad container text" "kvtool expand: not a valid compressed block" "$(cat "$tmp/err")"
check "bad container no output" 0 "$(stat -c %s "$tmp/out")"

# A truncated stream fails the same way.
head -c 100 "$tmp/c1" >"$tmp/cut"
printf 'G' >>"$tmp/cut"
set +e
"$kvtool" expand <"$tmp/cut" >/dev/null 2>&1
rc=$?
set -e
check "truncated exit" 1 "$rc"

# More than one block (65536 bytes) is refused.
set +e
head -c 65537 /dev/zero | "$kvtool" compress >"$tmp/out" 2>"$tmp/err"
rc=$?
set -e
check "oversize exit" 1 "$rc"
check "oversize text" "kvtool compress: input of 65537 bytes is larger than one block (65536)" "$(cat "$tmp/err")"
check "oversize no output" 0 "$(stat -c %s "$tmp/out")"
head -c 65536 /dev/zero | "$kvtool" compress >"$tmp/c"
check "65536 bytes accepted" 65536 "$("$kvtool" expand <"$tmp/c" | wc -c)"

# Levels other than 0, 1, 2 are a usage error.
set +e
"$kvtool" compress --level 3 </dev/null >/dev/null 2>&1
rc=$?
set -e
check "bad level exit" 2 "$rc"

exit $fail
