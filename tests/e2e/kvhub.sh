#!/usr/bin/env bash
# kvhub as a process on 127.0.0.1: answers, one log line per request, a clean stop on SIGTERM
# and SIGINT, the list kept across a restart in the state file, and its start-up refusals.
set -euo pipefail
build=$1
work=$(mktemp -d)
hub=""
cleanup() {
  [[ -n $hub ]] && kill -- "$hub" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/lib/common.bash"

port=$(free_port)
url="http://127.0.0.1:$port/hub/kvhub.php"
fail=0

start_hub() {
  "$build/kvhub" --listen "127.0.0.1:$port" --state "$work/nodes" >"$work/log" 2>&1 &
  hub=$!
  wait_for 10 port_up "$port" && return 0
  echo "FAIL: kvhub did not start"; cat "$work/log"; exit 1
}
stop_hub() {  # stop_hub SIGNAL NAME
  kill "-$1" "$hub"
  local rc=0
  wait "$hub" || rc=$?
  hub=""
  [[ $rc -eq 0 ]] || { echo "FAIL: exit code $rc after SIG$1"; fail=1; }
  grep -q "kvhub stopped by SIG$1" "$work/log" || { echo "FAIL: no stop line after SIG$1"; fail=1; }
}
get() { "$build/kvtool" httpget "$url?$1" 2>/dev/null; }

start_hub
get "act=add&adpo=127%2E0%2E0%2E1%3A7001" | grep -q 'statusyeskelmaris' || { echo "FAIL: add"; fail=1; }
get "act=add&adpo=127%2E0%2E0%2E1%3A7002" >/dev/null
get "act=bogus" | grep -q 'statuserrorkelmaris' || { echo "FAIL: unknown act"; fail=1; }
[[ $(grep -c '"GET /hub/kvhub.php' "$work/log") -eq 3 ]] || { echo "FAIL: one line per request"; cat "$work/log"; fail=1; }
stop_hub TERM

start_hub
nodes=$(get "act=scan" | tr -d '\r' | grep -E '^127\.0\.0\.1:' | tr '\n' ' ')
[[ $nodes == "127.0.0.1:7001 127.0.0.1:7002 " ]] || { echo "FAIL: after restart: '$nodes'"; fail=1; }
stop_hub INT

# Refusals: a bad argument (2), a port in use (1), an unreadable state file (1).
rc=0; timeout 10 "$build/kvhub" --listen nonsense >/dev/null 2>&1 || rc=$?
[[ $rc -eq 2 ]] || { echo "FAIL: bad --listen gave $rc"; fail=1; }
busy=$(free_port)
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(); time.sleep(10)' "$busy" &
blocker=$!
wait_for 10 port_up "$busy" || true
rc=0; timeout 10 "$build/kvhub" --listen "127.0.0.1:$busy" --no-state >"$work/busy" 2>&1 || rc=$?
kill "$blocker" 2>/dev/null || true
[[ $rc -eq 1 ]] && grep -q "cannot listen" "$work/busy" || { echo "FAIL: busy port gave $rc"; fail=1; }
rc=0; timeout 10 "$build/kvhub" --listen "127.0.0.1:$port" --state "$work" >"$work/dir" 2>&1 || rc=$?
[[ $rc -eq 1 ]] && grep -q "cannot read" "$work/dir" || { echo "FAIL: state folder gave $rc"; fail=1; }
exit $fail
