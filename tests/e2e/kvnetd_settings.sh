#!/usr/bin/env bash
# kvnetd --set and --show on the command line: a secret read from standard input is stored
# scrambled and never shown, a refused value writes nothing and ends with 1, the lines of the
# file that were not set survive, and as root a file written into a folder of another user
# (a service's folder) goes to that user.
# Usage: kvnetd_settings.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/lib/common.bash"
use_workdir
loopback_env

home=$work/peer
mkdir -p "$home"
printf '[Layout]\nfMainLeft=12\n[Settings]\nMyName=old\nExperimental=on\n' >"$home/kvnet.con"

# run CODE ARGS...: kvnetd's exit code must be CODE; its output is in $work/out
run() {
  local code=$1 rc=0
  shift
  "$build/kvnetd" "$@" >"$work/out" 2>&1 </dev/null || rc=$?
  check "kvnetd $*" "$code" "$rc"
}

run 0 --home "$home" --set MyName=server MyPort=7000 "MyFolder=$work/share" ConnectionMethod=2
printf 'open sesame\n' | "$build/kvnetd" --home "$home" --set MyKey >"$work/out" 2>&1 ||
  problem "--set MyKey from standard input failed"
grep -qx "MyKey=$("$build/kvtool" encodepswd 'open sesame')" "$home/kvnet.con" ||
  problem "MyKey is not stored scrambled"
grep -qx 'fMainLeft=12' "$home/kvnet.con" || problem "a [Layout] line was lost"
grep -qx 'Experimental=on' "$home/kvnet.con" || problem "an unknown key was lost"
# Only the keys given are written: no settings save of every key.
grep -q '^UseTray=' "$home/kvnet.con" && problem "--set wrote keys it was not given"

run 0 --home "$home" --show
grep -qx 'MyName=server' "$work/out" || problem "--show lacks MyName=server"
grep -qx 'MyKey=(set)' "$work/out" || problem "--show does not say the key is set"
grep -qF 'sesame' "$work/out" && problem "--show shows the key"
grep -qF '# complete' "$work/out" || problem "--show does not call the settings complete"

cp "$home/kvnet.con" "$work/before"
run 1 --home "$home" --set MyPort=7001 ConnectionMethod=5
grep -qF "ConnectionMethod must be 0" "$work/out" || problem "no reason for ConnectionMethod=5"
run 1 --home "$home" --set Nickname=x
grep -qF "known keys: MyName, MyFolder, MyPort" "$work/out" || problem "known keys not listed"
cmp -s "$home/kvnet.con" "$work/before" || problem "a refused --set changed the file"

# Showing a folder that does not exist creates nothing.
run 0 --home "$work/none" --show
[[ -e $work/none ]] && problem "--show created its folder"

if [[ $(id -u) -eq 0 ]]; then
  service=$work/service
  mkdir -p "$service"
  chown 65534:65534 "$service"
  run 0 --home "$service" --set MyName=svc
  check "owner of kvnet.con in a folder of uid 65534" "65534:65534" \
    "$(stat -c %u:%g "$service/kvnet.con")"
  check "mode of a new kvnet.con" "600" "$(stat -c %a "$service/kvnet.con")"
fi

exit $fail
