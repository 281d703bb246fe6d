#!/usr/bin/env bash
# Two kvnetd peers on 127.0.0.1 without address discovery, each given the other with --peer:
# both reach "Ready" and sign out cleanly on SIGTERM. A third one, whose kvnet.usr denies
# alerts and chats by default, is sent alerts and chat lines by kvtool peer: refused for an
# unknown name and a wrong password, accepted for a peer that proves its password.
# Usage: kvnetd_pair.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/lib/common.bash"
use_workdir
loopback_env

# start NAME PORT [kvnetd args...]: a kvnetd in $work/NAME (settings written unless present)
start() {
  local name=$1 port=$2
  shift 2
  if [[ ! -f $work/$name/kvnet.con ]]; then
    write_con "$name" "MyName=$name" "MyPort=$port" ConnectionMethod=2 Intranet=1
  fi
  start_kvnetd "$name" "$@"
}

# ---- Two peers calling each other ----
pa=$(free_port)
pb=$(free_port)
start alice "$pa" --peer "127.0.0.1:$pb"
start bob "$pb" --peer "127.0.0.1:$pa"
wait_log alice "Peer bob (127.0.0.1:$pb): Ready" || true
wait_log bob "Peer alice (127.0.0.1:$pa): Ready" || true
# Both still see each other ready a little later (bounded wait: a call that both peers made
# at the same moment can cost one call cycle).
sleep 2
both_ready() {
  local pair last
  for pair in "alice bob $pb" "bob alice $pa"; do
    set -- $pair
    last=$(grep -F "Peer $2 (127.0.0.1:$3)" "$work/$1.log" | tail -n 1)
    [[ $last == *": Ready" ]] || return 1
  done
}
for ((i = 0; i < 250; i++)); do both_ready && break; sleep 0.1; done
if ! both_ready; then
  problem "alice and bob do not both see each other ready"
  echo "    alice's last line on bob: $(grep -F "Peer bob (127.0.0.1:$pb)" "$work/alice.log" | tail -n 1)"
  echo "    bob's last line on alice: $(grep -F "Peer alice (127.0.0.1:$pa)" "$work/bob.log" | tail -n 1)"
  sed 's/^/    alice: /' "$work/alice.log"
  sed 's/^/    bob: /' "$work/bob.log"
fi

stop alice
stop bob
for name in alice bob; do
  grep -qF "Reset connection" "$work/$name.log" || problem "$name did not reset its connection"
  grep -qF "Stopped" "$work/$name.log" || problem "$name did not log its stop"
  # The shut-down saves: WorkOnline and every setting.
  grep -q '^WorkOnline=1' "$work/$name/kvnet.con" || problem "$name: WorkOnline not saved"
  grep -q '^UseCompression=1' "$work/$name/kvnet.con" || problem "$name: settings not saved"
  # An accepted call from a private address writes LastInAdpo at once (Intranet mode).
  if grep -qF "Incoming connection from 127.0.0.1" "$work/$name.log"; then
    grep -q "^LastInAdpo=127.0.0.1:" "$work/$name/kvnet.con" || problem "$name: LastInAdpo not written"
  fi
done

# ---- Incomplete settings: say what to set, keep running ----
write_con nobody MyName=nobody "MyPort=$(free_port)"
start nobody 0
wait_log nobody "Turn No Settings" || true
wait_log nobody "WebHub" || true
sleep 1.5
kill -0 "$pid_nobody" 2>/dev/null || problem "kvnetd ended with incomplete settings"
stop nobody

# ---- Alerts and chats refused or accepted by the access rights ----
pd=$(free_port)
mkdir -p "$work/dave"
secret=$("$build/kvtool" encodepswd secret)
cat >"$work/dave/kvnet.usr" <<USR
[carol]
HisPswd=$secret
Alert=1
Chat=1
[Default]
Alert=0
Chat=0
Browse=1
USR
start dave "$pd"
wait_log dave "Start listening on port $pd" || true

# peer_expect CODE ERRTEXT ARGS...: kvtool peer's exit code and the text on its standard error
peer_expect() {
  local code=$1 text=$2 rc=0
  shift 2
  "$build/kvtool" peer "127.0.0.1:$pd" "$@" >"$work/out" 2>"$work/err" || rc=$?
  if [[ $rc -ne $code ]]; then
    problem "kvtool peer $* exited $rc, expected $code"
    sed 's/^/    /' "$work/out" "$work/err"
  elif [[ -n $text ]] && ! grep -qF -- "$text" "$work/err"; then
    problem "kvtool peer $*: expected '$text'"
    sed 's/^/    /' "$work/err"
  fi
}

peer_expect 1 "Alert messages are not permitted" --name eve alert "hello from eve"
peer_expect 1 "Chat sessions are not permitted" --name eve chat "eve's line"
peer_expect 1 "Alert messages are not permitted" --name carol --password wrong alert "bad pswd"
peer_expect 0 "" --name carol --password secret alert "hello from carol"
peer_expect 0 "" --name carol --password secret --wait 1 chat "first line" "second line"
peer_expect 1 "" --name carol --key other alert "wrong key"
grep -qF "carol says: hello from carol" "$work/dave.log" || problem "the alert was not shown"
grep -qF "Successful Login" "$work/dave.log" || problem "carol did not log in"
grep -qF "Unsuccessful Login" "$work/dave.log" || problem "the wrong password was not noticed"
grep -qF "Chat from carol: first line" "$work/dave.log" || problem "chat line 1 missing"
grep -qF "Chat from carol: second line" "$work/dave.log" || problem "chat line 2 missing"
if grep -qF "hello from eve" "$work/dave.log" || grep -qF "bad pswd" "$work/dave.log"; then
  problem "a refused alert was shown"
fi
grep -qF "eve's line" "$work/dave.log" && problem "a refused chat line was shown"
stop dave

exit $fail
