#!/usr/bin/env bash
# kvtool encodepswd / decodepswd: one line out, the stored form of a password and back.
set -euo pipefail
tool="$1/kvtool"
fail=0
check() {  # name, expected, actual
    if [[ "$2" == "$3" ]]; then echo "ok: $1"; else echo "FAIL: $1: expected '$2', got '$3'"; fail=1; fi
}
check "encode abc" "BGDHFI" "$("$tool" encodepswd abc)"
check "decode BGDHFI" "abc" "$("$tool" decodepswd BGDHFI)"
check "decode odd length" "" "$("$tool" decodepswd BGD)"
check "encode empty" "" "$("$tool" encodepswd '')"
check "encode from stdin" "BGDHFI" "$(echo abc | "$tool" encodepswd)"
check "round trip" "p@ss word=1" "$("$tool" decodepswd "$("$tool" encodepswd 'p@ss word=1')")"
check "exactly one line" "1" "$("$tool" encodepswd abc | wc -l | tr -d ' ')"
if "$tool" encodepswd a b 2>/dev/null; then echo "FAIL: two arguments accepted"; fail=1; else echo "ok: two arguments refused"; fi
exit $fail
