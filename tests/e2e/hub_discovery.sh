#!/usr/bin/env bash
# Three kvnetd peers on 127.0.0.1 that know nothing of each other but the address of a kvhub:
# alice signs in first; bob and carol start together afterwards, find alice in their first
# scan and each other only through the slow rescan of signed-in peers (they both found a hub
# without the other). All three reach "Ready" with each other. carol stopped with SIGTERM
# withdraws her adpo; bob killed with SIGKILL is dropped by alice as dead and removed from the
# hub. Prints how long discovery took.
# Usage: hub_discovery.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/lib/common.bash"
use_workdir
loopback_env

hport=$(free_port)
hub_url="http://127.0.0.1:$hport/hub/kvhub.php"
"$build/kvhub" --listen "127.0.0.1:$hport" --state "$work/hub.nodes" >"$work/hub.log" 2>&1 &
pid_hub=$!
pids+=("$pid_hub")
wait_for 10 port_up "$hport" || true

# start NAME PORT: a kvnetd in $work/NAME with the hub as its only discovery
start() {
  write_con "$1" "MyName=$1" "MyPort=$2" ConnectionMethod=1 Intranet=1 "WebHub=$hub_url"
  start_kvnetd "$1"
}

hub_lists() { "$build/kvtool" httpget "$hub_url?act=scan" 2>/dev/null | tr -d '\r' | grep -qx "$1"; }
not_listed() { ! hub_lists "$1"; }
show_logs() {
  local name
  for name in hub "$@"; do sed "s/^/    $name: /" "$work/$name.log"; done
}

pa=$(free_port)
pb=$(free_port)
pc=$(free_port)
declare -A port=([alice]=$pa [bob]=$pb [carol]=$pc)

t0=$SECONDS
start alice "$pa"
wait_for 30 logged alice "Adpo added" || { problem "alice did not sign in"; show_logs alice; exit 1; }
t_alice=$((SECONDS - t0))

t1=$SECONDS
start bob "$pb"
start carol "$pc"
# sees NAME OTHER: the last status line about OTHER in NAME's log says "Ready". (Two peers
# that call each other at the same moment keep one of the two connections: the line about the
# duplicate entry's removal is not a status line.)
sees() {
  local last
  last=$(grep -E "Peer $2 \(127\.0\.0\.1:${port[$2]}\): (Ready|Offline|Calling|Wrong key)\$" \
    "$work/$1.log" 2>/dev/null | tail -n 1)
  [[ $last == *": Ready" ]]
}
all_ready() {
  local a b
  for a in alice bob carol; do
    for b in alice bob carol; do
      [[ $a == "$b" ]] || sees "$a" "$b" || return 1
    done
  done
}
if wait_for 150 all_ready && sleep 3 && wait_for 15 all_ready; then
  t_all=$((SECONDS - t1 - 3))
  echo "discovery: alice signed in ${t_alice}s after her start; bob and carol (started together" \
    "after that) and alice all Ready with each other ${t_all}s after their start"
  for name in alice bob carol; do
    echo "  $name: $(grep -E 'Tick-|Turn Ready|: Ready' "$work/$name.log" | head -n 8 | tr '\n' ';')"
  done
else
  problem "the three peers did not all reach Ready with each other through the hub"
  show_logs alice bob carol
  exit 1
fi
for name in alice bob carol; do
  logged "$name" "Tick-Scan" || problem "$name never scanned the hub"
done
logged bob "Tick-Rescan" || logged carol "Tick-Rescan" || problem "no rescan brought bob and carol together"

# ---- carol stops normally: her adpo leaves the hub ----
hub_lists "127.0.0.1:$pc" || problem "carol was not listed"
stop carol
logged carol "Adpo removed" || problem "carol did not withdraw her adpo"
not_listed "127.0.0.1:$pc" || problem "carol is still listed after her stop"
# alice and bob give carol up (their calls fail twice) before bob goes, so that alice's single
# pending removal is bob's alone afterwards.
wait_for 60 logged alice "Peer carol (127.0.0.1:$pc) removed from the list" ||
  problem "alice did not drop carol"

# ---- bob is killed: alice finds him dead and removes him from the hub ----
hub_lists "127.0.0.1:$pb" || problem "bob was not listed"
kill -KILL "$pid_bob"
wait "$pid_bob" 2>/dev/null || true
if ! wait_for 60 not_listed "127.0.0.1:$pb"; then
  problem "bob is still listed after his death"
  show_logs alice
fi
logged alice "Dead peer, remove it from the list" || problem "alice did not find bob dead"
logged alice "Tick-AdpoToRemove: 127.0.0.1:$pb" || problem "alice did not remove bob"

# ---- alice stops: the hub is empty, also in its state file ----
stop alice
not_listed "127.0.0.1:$pa" || problem "alice is still listed after her stop"
grep -q '^127\.0\.0\.1:' "$work/hub.nodes" && problem "the hub's state file still lists peers"
kill -TERM "$pid_hub"
wait "$pid_hub" || problem "kvhub did not stop cleanly"
exit $fail
