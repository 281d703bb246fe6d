#!/usr/bin/env bash
# Peer discovery through the hub alone, on a private network of four network namespaces:
#   hub host 10.77.0.1 (a bridge) --veth-- alice 10.77.0.2
#                                 --veth-- bob   10.77.0.3
#                                 --veth-- carol 10.77.0.4 (her link comes up late)
# kvhub listens on 10.77.0.1 inside the hub namespace; the kvnetd peers run in Intranet mode
# with the hub method and find their own address on their interface (no
# KVNET_LOCAL_ADDRESSES). alice and bob find each other through the hub and reach "Ready";
# bob, stopped with SIGTERM, withdraws his adpo. carol starts while her link is still down:
# she must wait for her real address (never publish 127.0.0.1), then meet alice the same way.
# At the end the hub is empty. Every process runs inside its namespace; the namespaces have no
# route but 10.77.0.0/24, so nothing they send can leave them. Needs root (ip netns); without
# it the test says "SKIPPED: <reason>" and passes.
# Usage: hub_netns.sh BUILD_DIR
set -uo pipefail
build=$1

skip() {
  echo "SKIPPED: $*"
  exit 0
}
[[ $(id -u) -eq 0 ]] || skip "network namespaces need root"
command -v ip >/dev/null || skip "the ip command (iproute2) is missing"
for prog in kvhub kvnetd kvtool; do
  [[ -x $build/$prog ]] || { echo "FAIL: $build/$prog is missing"; exit 1; }
done

start_s=$SECONDS
deadline=$((SECONDS + 55))  # every wait below ends by then
work=$(mktemp -d)
tag=$$
ns_hub=kvnetns-hub-$tag
ns_a=kvnetns-a-$tag
ns_b=kvnetns-b-$tag
ns_c=kvnetns-c-$tag
namespaces=()
declare -A pid=()

cleanup() {
  local name i
  for name in "${!pid[@]}"; do kill -KILL "${pid[$name]}" 2>/dev/null || true; done
  for name in "${!pid[@]}"; do
    for ((i = 0; i < 50; i++)); do kill -0 "${pid[$name]}" 2>/dev/null || break; sleep 0.1; done
    kill -0 "${pid[$name]}" 2>/dev/null || wait "${pid[$name]}" 2>/dev/null
  done
  # The bridge and the veth pairs go with their namespaces; the links first, to be explicit.
  if [[ " ${namespaces[*]} " == *" $ns_hub "* ]]; then
    for name in vpa vpb vpc br0; do ip -n "$ns_hub" link del "$name" 2>/dev/null || true; done
  fi
  for name in "${namespaces[@]}"; do ip netns del "$name" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail=0
problem() { echo "FAIL: $*"; fail=1; }
now_ms() { date +%s%3N; }
# Runs a command in a namespace. Processes that must be stopped by PID are started with
# "ip netns exec" directly, which becomes the program (a function would add a subshell).
in_ns() { ip netns exec "$@"; }

# ---- The network ----
ip netns add "$ns_hub" 2>"$work/err" || skip "ip netns add failed: $(head -n 1 "$work/err")"
namespaces+=("$ns_hub")
in_ns "$ns_hub" true 2>"$work/err" || skip "ip netns exec failed: $(head -n 1 "$work/err")"
ip netns add "$ns_a" && namespaces+=("$ns_a") || skip "ip netns add failed"
ip netns add "$ns_b" && namespaces+=("$ns_b") || skip "ip netns add failed"
ip netns add "$ns_c" && namespaces+=("$ns_c") || skip "ip netns add failed"
ip -n "$ns_hub" link add br0 type bridge 2>"$work/err" ||
  skip "no bridge device: $(head -n 1 "$work/err")"
ip -n "$ns_hub" link add vpa type veth peer name eth0 netns "$ns_a" 2>"$work/err" ||
  skip "no veth pair: $(head -n 1 "$work/err")"
set -e
ip -n "$ns_hub" link add vpb type veth peer name eth0 netns "$ns_b"
ip -n "$ns_hub" link add vpc type veth peer name eth0 netns "$ns_c"
for dev in vpa vpb vpc; do ip -n "$ns_hub" link set "$dev" master br0; done
ip -n "$ns_hub" addr add 10.77.0.1/24 dev br0
for dev in lo br0 vpa vpb vpc; do ip -n "$ns_hub" link set "$dev" up; done
ip -n "$ns_a" addr add 10.77.0.2/24 dev eth0
ip -n "$ns_b" addr add 10.77.0.3/24 dev eth0
ip -n "$ns_c" addr add 10.77.0.4/24 dev eth0
for ns in "$ns_a" "$ns_b" "$ns_c"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set eth0 up
ip -n "$ns_b" link set eth0 up  # carol's stays down for now
set +e

# ---- The hub ----
hub_port=8080  # the hub namespace is new: the port is free
hub_url="http://10.77.0.1:$hub_port/hub/kvhub.php"
ip netns exec "$ns_hub" "$build/kvhub" --listen "10.77.0.1:$hub_port" --no-state >"$work/hub.log" 2>&1 &
pid[hub]=$!

# scan_from NS: the adpos the hub lists, sorted, one line, asked from inside namespace NS.
scan_from() {
  in_ns "$1" "$build/kvtool" httpget "$hub_url?act=scan" 2>/dev/null | tr -d '\r' |
    grep -E '^[0-9.]+:[0-9]+$' | sort | tr '\n' ' '
}
# hub_answers NS: the hub answered a scan with status ok, asked from inside NS.
hub_answers() {
  in_ns "$1" "$build/kvtool" httpget "$hub_url?act=scan" 2>/dev/null |
    grep -q '482915marovelski/statusokkelmaris7731/status'
}
# until_true SECONDS CMD...: runs CMD every 0.2 s until it succeeds, at most SECONDS and never
# past the deadline.
until_true() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 5 && SECONDS < deadline; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}
for ns in "$ns_a" "$ns_b"; do
  if ! until_true 10 hub_answers "$ns"; then
    problem "the hub does not answer from $ns"
    sed 's/^/    hub: /' "$work/hub.log"
    exit 1
  fi
done

# ---- The peers ----
# start_peer NAME NS: kvnetd in NS with its home in $work/NAME, logging to $work/NAME.log.
start_peer() {
  local name=$1 ns=$2
  mkdir -p "$work/$name"
  printf '[Settings]\nMyName=%s\nMyPort=6610\nConnectionMethod=1\nIntranet=1\nWebHub=%s\n' \
    "$name" "$hub_url" >"$work/$name/kvnet.con"
  # Probe hosts and address pages point at the hub host: even a probe stays in the namespaces.
  ip netns exec "$ns" env -u KVNET_LOCAL_ADDRESSES -u KVNET_HOME \
    KVNET_PING_HOSTS="10.77.0.1:$hub_port" \
    KVNET_IP_SITES="http://10.77.0.1:$hub_port/hub/kvhub.php?act=address" \
    "$build/kvnetd" --home "$work/$name" >"$work/$name.log" 2>&1 &
  pid[$name]=$!
}
logged() { grep -qF -- "$2" "$work/$1.log" 2>/dev/null; }
show_logs() {
  local name
  for name in hub alice bob carol; do
    [[ -f $work/$name.log ]] && sed "s/^/    $name: /" "$work/$name.log"
  done
}
# wait_log NAME TEXT SECONDS: until NAME's log holds TEXT.
wait_log() {
  until_true "$3" logged "$1" "$2" && return 0
  problem "$1 never logged '$2'"
  return 1
}
# The last line about peer $2 in $1's log says Ready.
sees_ready() {
  local last
  last=$(grep -F "Peer $2 (" "$work/$1.log" 2>/dev/null | tail -n 1)
  [[ $last == *": Ready" ]]
}
# both_ready NAME1 NAME2: each one's last line about the other says Ready.
both_ready() { sees_ready "$1" "$2" && sees_ready "$2" "$1"; }
# stop_peer NAME: SIGTERM; it must end with exit code 0 within 15 s.
stop_peer() {
  local name=$1 i rc=0
  kill -TERM "${pid[$name]}"
  for ((i = 0; i < 150; i++)); do
    kill -0 "${pid[$name]}" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "${pid[$name]}" 2>/dev/null; then
    problem "$name did not stop on SIGTERM"
    return 1
  fi
  wait "${pid[$name]}" || rc=$?
  unset "pid[$name]"
  [[ $rc -eq 0 ]] || problem "$name exited with $rc"
}

# alice comes first and signs in at the empty hub; bob, started then, finds her in the scan.
t_alice=$(now_ms)
start_peer alice "$ns_a"
wait_log alice "Adpo added" 20 || { show_logs; exit 1; }
t_signed=$(now_ms)
t_bob=$(now_ms)
start_peer bob "$ns_b"
if ! until_true 25 both_ready alice bob; then
  problem "alice and bob do not both see each other ready"
  show_logs
  exit 1
fi
t_ready=$(now_ms)
echo "discovery: alice signed in $((t_signed - t_alice)) ms after her start;" \
  "both Ready $((t_ready - t_bob)) ms after bob's start ($((t_ready - t_alice)) ms in all)"

# Each found its own address on its interface, and bob called the adpo the hub gave him.
logged alice "Getting IP address: 10.77.0.2" || problem "alice did not take 10.77.0.2"
logged bob "Getting IP address: 10.77.0.3" || problem "bob did not take 10.77.0.3"
logged bob "Add offline peer 10.77.0.2:6610" || problem "bob did not take alice from the hub"
logged bob "Make a call to 10.77.0.2  6610" || problem "bob did not call alice"
logged alice "Incoming connection from 10.77.0.3" || problem "alice was not called from 10.77.0.3"
wait_log bob "Adpo added" 10
listed=$(scan_from "$ns_a")
[[ $listed == "10.77.0.2:6610 10.77.0.3:6610 " ]] || problem "the hub lists '$listed'"

# ---- bob stops: signs out, his adpo leaves the hub ----
stop_peer bob
logged bob "Adpo removed" || problem "bob did not remove his adpo"
logged bob "Stopped" || problem "bob did not log his stop"
listed=$(scan_from "$ns_a")
[[ $listed == "10.77.0.2:6610 " ]] || problem "after bob's stop the hub lists '$listed'"
wait_log alice "Disconnected from 10.77.0.3" 10

# ---- carol starts before her link is up ----
t_carol=$(now_ms)
start_peer carol "$ns_c"
# Her first detection pass finds no address (loopback is not one) ...
until_true 10 grep -qE -- '- Getting IP address: $' "$work/carol.log" ||
  problem "carol did not log a detection pass without an address"
ip -n "$ns_c" link set eth0 up
# ... and a later pass (every 10 s) takes the address of her interface.
wait_log carol "Getting IP address: 10.77.0.4" 15
if ! until_true 15 both_ready alice carol; then
  problem "alice and carol do not both see each other ready"
else
  t_ready=$(now_ms)
  echo "discovery: carol's link up late: both Ready $((t_ready - t_carol)) ms after her start"
fi
wait_log carol "Adpo added" 10
listed=$(scan_from "$ns_c")
[[ $listed == "10.77.0.2:6610 10.77.0.4:6610 " ]] || problem "with carol the hub lists '$listed'"
if grep -q "127\.0\.0\.1" "$work/carol.log" "$work/hub.log"; then
  problem "127.0.0.1 was used as an address"
fi

# ---- carol and alice stop: the hub is empty ----
stop_peer carol
stop_peer alice
logged carol "Adpo removed" || problem "carol did not remove her adpo"
logged alice "Adpo removed" || problem "alice did not remove her adpo"
listed=$(scan_from "$ns_b")
[[ -z $listed ]] || problem "after all stops the hub lists '$listed'"
# The hub was asked from the peers' own addresses only.
if grep -E '^[0-9-]+ [0-9:]+ [0-9.]+ "' "$work/hub.log" |
  grep -vE '^[0-9-]+ [0-9:]+ 10\.77\.0\.[234] "' | grep -q .; then
  problem "the hub was asked from another address"
fi

# The hub ends cleanly as well.
kill -TERM "${pid[hub]}"
until_true 10 logged hub "kvhub stopped by SIGTERM" || problem "kvhub did not stop on SIGTERM"

((fail)) && show_logs
echo "hub_netns: $((SECONDS - start_s)) s"
exit $fail
