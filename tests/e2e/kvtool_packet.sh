#!/usr/bin/env bash
# kvtool pack and unpack: round trips with and without key and compression, a wrong key,
# packets joined in one stream with garbage, and the refusals.
set -euo pipefail
kvtool="$1/kvtool"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'hello' | "$kvtool" pack --code 206 --key secret >"$tmp/p1"
[[ $("$kvtool" unpack --key secret <"$tmp/p1") == "206 68656c6c6f" ]] || fail "keyed round trip"
[[ $("$kvtool" unpack --key other <"$tmp/p1") == "undecodable" ]] || fail "wrong key"
[[ $("$kvtool" unpack <"$tmp/p1") == "undecodable" ]] || fail "no key"

# 3000 repetitive bytes are compressed (flag 0x10 at offset 12), unless switched off.
printf 'shared folder line\n%.0s' {1..200} >"$tmp/text"
truncate -s 3000 "$tmp/text"
"$kvtool" pack --code 418 <"$tmp/text" >"$tmp/p2"
"$kvtool" pack --code 418 --no-compression <"$tmp/text" >"$tmp/p3"
[[ $(od -An -tx1 -j12 -N1 "$tmp/p2" | tr -d ' ') == 10 ]] || fail "compressed flag"
[[ $(od -An -tx1 -j12 -N1 "$tmp/p3" | tr -d ' ') == 00 ]] || fail "uncompressed flag"
expected="418 $(od -An -tx1 -v "$tmp/text" | tr -d ' \n')"
[[ $("$kvtool" unpack <"$tmp/p2") == "$expected" ]] || fail "compressed round trip"

# Garbage, two packets and a partial one in one stream.
{ printf 'noise'; cat "$tmp/p3"; printf '' | "$kvtool" pack --code 10; printf 'TAVO'; } >"$tmp/s"
out=$("$kvtool" unpack <"$tmp/s" 2>"$tmp/err")
[[ $(echo "$out" | wc -l) -eq 2 ]] || fail "two packets: $out"
[[ $(echo "$out" | tail -1) == "10 " ]] || fail "empty command data: $(echo "$out" | tail -1)"
grep -q "4 bytes left" "$tmp/err" || fail "partial packet note"

# Refusals.
head -c 4097 /dev/zero | "$kvtool" pack --code 1 >/dev/null 2>&1 && fail "4097 bytes packed"
"$kvtool" pack --code 65536 </dev/null >/dev/null 2>&1 && fail "code 65536 accepted"
"$kvtool" pack </dev/null >/dev/null 2>&1 && fail "missing code accepted"
echo "kvtool packet commands: ok"
