#!/usr/bin/env bash
# kvtool encrypt / decrypt / crc / selftest from the command line.
# Usage: kvtool_crypto.sh BUILD_DIR
set -euo pipefail
kvtool="$1/kvtool"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "$0")/lib/common.bash"

"$kvtool" selftest >/dev/null
check "selftest exits 0" 0 $?

# The published self-test vector through the command line.
got=$(printf 'WOLBHSIF' | "$kvtool" encrypt --key abcdefghijklmnopqrstuvwxyz | od -An -tx1 | tr -d ' \n')
check "encrypt vector" fed04e3203a213f4 "$got"

# Round trip of a multiple-of-8 binary file.
head -c 65536 /dev/urandom >"$tmp/plain"
"$kvtool" encrypt --key 'my key' <"$tmp/plain" >"$tmp/cipher"
"$kvtool" decrypt --key 'my key' <"$tmp/cipher" >"$tmp/back"
check "round trip" yes "$(cmp -s "$tmp/plain" "$tmp/back" && echo yes || echo no)"
check "ciphertext differs" yes "$(cmp -s "$tmp/plain" "$tmp/cipher" && echo no || echo yes)"
check "ciphertext length" 65536 "$(stat -c %s "$tmp/cipher")"

# A length that is not a multiple of 8: the unit's text on stderr, exit 1.
set +e
printf '123456789012' | "$kvtool" encrypt --key k >"$tmp/out" 2>"$tmp/err"
rc=$?
set -e
check "bad length exit" 1 "$rc"
check "bad length text" "BF: Invalid length - must be a multiple of block size" "$(cat "$tmp/err")"
check "bad length no output" 0 "$(stat -c %s "$tmp/out")"

# Key of 57 bytes: the key-length text, exit 1.
set +e
printf '' | "$kvtool" decrypt --key "$(printf 'k%.0s' {1..57})" >/dev/null 2>"$tmp/err"
rc=$?
set -e
check "long key exit" 1 "$rc"
check "long key text" "BF: Key must be between 1 and 56 bytes long" "$(cat "$tmp/err")"

# CRC-32 register: start 0xFFFFFFFF, no final complement.
check "crc empty" ffffffff "$(printf '' | "$kvtool" crc)"
check "crc check string" 340bc6d9 "$(printf '123456789' | "$kvtool" crc)"
if command -v python3 >/dev/null; then
    want=$(python3 -c 'import sys,zlib; print("%08x" % (zlib.crc32(open(sys.argv[1],"rb").read()) ^ 0xFFFFFFFF))' "$tmp/plain")
    check "crc of a file" "$want" "$("$kvtool" crc <"$tmp/plain")"
fi

exit $fail
