#!/usr/bin/env bash
# kvtool peer get and put against a kvnetd on 127.0.0.1 resume after an interruption: the
# connection breaks at the head, in the middle and before the last piece (a relay between them
# cuts it), or either process is killed with SIGKILL in the middle of the body. Run again, the
# command sends only the rest (the relay counts the file bytes on the wire) and the file's
# sha256 matches. A partial file that no longer matches the source is discarded and the whole
# file sent; with --plain nothing is resumed.
# Usage: kvtool_resume.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/lib/common.bash"
use_workdir
loopback_env
relay_py="$(dirname "$0")/lib/cutproxy.py"

size=$((8 * 1024 * 1024 + 321))
half=$((size / 2))
port=$(free_port)
share=$work/share
mkdir -p "$share" "$work/local"
write_con server MyName=server "MyFolder=$share/" "MyPort=$port" ConnectionMethod=2 Intranet=1 \
  UseSound=0 UseCompression=0
head -c "$size" /dev/urandom >"$share/f.bin"
head -c "$size" /dev/urandom >"$work/local/up.bin"

start_server() {
  start_kvnetd server
  wait_for 10 port_up "$port" || problem "kvnetd did not listen"
}
start_server

# relay [--cut|--hold DIR:CODE:BYTES]: a relay to the server on $rport, its counts in $stats
relay_pid=""
relay() {
  [[ -n $relay_pid ]] && { kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; }
  rport=$(free_port)
  stats=$work/stats.$rport
  : >"$stats"
  python3 "$relay_py" "$rport" "$port" "$stats" "$@" --limit 240 &
  relay_pid=$!
  pids+=("$relay_pid")
  wait_for 10 port_up "$rport" || problem "the relay did not listen"
}
# body_bytes c2s|s2c: the file bytes the last peer connection through the relay carried (the
# relay writes a connection's line when it ends; port_up's probes carry no packets)
peer_lines() { grep -s 'codes_c2s=8x' "$stats"; }
body_bytes() {
  wait_for 10 peer_lines >/dev/null || true
  peer_lines | sed -n "s/.* body_$1=\([0-9]*\).*/\1/p" | tail -1
}

# kv ARGS...: kvtool peer through the relay; exit code in $rc, output in $work/out, $work/err
kv() {
  rc=0
  "$build/kvtool" peer "127.0.0.1:$rport" --name tester --no-compression "$@" \
    >"$work/out" 2>"$work/err" || rc=$?
}
show() { sed 's/^/    /' "$work/out" "$work/err"; }

part_in() { find "$1" -maxdepth 1 -name 'tfn*.tmp' | head -1; }
part_size() {
  local p
  p=$(part_in "$1")
  [[ -n $p ]] && stat -c %s "$p" || echo 0
}
sum() { sha256sum <"$1" | cut -d' ' -f1; }
grouped() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }

# resumed WHAT DIR SOURCE TARGET PART_FOLDER BODY_DIR ARGS...: the interrupted command run
# again moves only the rest, reports it, and the file arrives intact with no part left.
resumed() {
  local what=$1 source=$2 target=$3 parts=$4 dir=$5 held
  shift 5
  held=$(part_size "$parts")
  relay
  kv "$@"
  if [[ $rc -ne 0 ]]; then
    problem "$what: the second run exited $rc"
    show
    return
  fi
  check "$what: bytes on the wire" $((size - held)) "$(body_bytes "$dir")"
  if [[ $held -gt 0 ]]; then
    grep -qF "Resumed $(basename "$target") at $(grouped "$held") of $(grouped "$size") bytes" \
      "$work/out" || { problem "$what: no resume reported"; show; }
  fi
  check "$what: sha256" "$(sum "$source")" "$(sum "$target")"
  check "$what: part left" "" "$(part_in "$parts")"
  echo "     $what: $held bytes were kept, $((size - held)) sent again"
}

# ---- The connection breaks at the head, in the middle, before the last piece ----
# DIR:CODE:BYTES for get (server to client: head 412, body 418) and put (head 410, body 416)
get_points=("head s2c:412:0" "middle s2c:418:$half" "last-piece s2c:418:$((size - 1))")
put_points=("head c2s:410:0" "middle c2s:416:$half" "last-piece c2s:416:$((size - 1))")
for p in "${get_points[@]}"; do
  name=${p%% *}
  rm -rf "$work/down"
  relay --cut "${p#* }"
  kv get f.bin "$work/down"
  [[ $rc -eq 1 ]] || { problem "get cut at $name exited $rc"; show; }
  [[ -e $work/down/f.bin ]] && problem "get cut at $name left a file in place"
  resumed "get after a break at $name" "$share/f.bin" "$work/down/f.bin" "$work/down" s2c \
    get f.bin "$work/down"
done
for p in "${put_points[@]}"; do
  name=${p%% *}
  rm -rf "$share/in"
  relay --cut "${p#* }"
  kv put "$work/local/up.bin" in
  [[ $rc -eq 1 ]] || { problem "put cut at $name exited $rc"; show; }
  # The part the peer keeps is never listed.
  kv ls in
  grep -q 'tfn' "$work/out" && problem "put cut at $name: the peer lists its part"
  resumed "put after a break at $name" "$work/local/up.bin" "$share/in/up.bin" "$share/in" c2s \
    put "$work/local/up.bin" in
done

# ---- SIGKILL of either side in the middle of the body ----
# killed WHO get|put: the relay holds the connection in the middle of the body, WHO is killed
killed() {
  local who=$1 cmd=$2 dir code kvpid
  if [[ $cmd == get ]]; then dir=s2c code=418; else dir=c2s code=416; fi
  rm -rf "$work/down" "$share/in"
  relay --hold "$dir:$code:$half"
  if [[ $cmd == get ]]; then
    "$build/kvtool" peer "127.0.0.1:$rport" --name tester --no-compression get f.bin \
      "$work/down" >"$work/out" 2>"$work/err" &
  else
    "$build/kvtool" peer "127.0.0.1:$rport" --name tester --no-compression put \
      "$work/local/up.bin" in >"$work/out" 2>"$work/err" &
  fi
  kvpid=$!
  pids+=("$kvpid")
  wait_for 60 test -e "$stats.held" || problem "$who/$cmd: the relay never held"
  sleep 0.3 # the held bytes reach the receiver's file
  if [[ $who == kvnetd ]]; then
    kill -KILL "$pid_server"
    wait "$pid_server" 2>/dev/null || true
  else
    kill -KILL "$kvpid"
  fi
  wait "$kvpid" 2>/dev/null && problem "$who/$cmd: kvtool ended well after the kill"
  [[ $who == kvnetd ]] && start_server
  if [[ $cmd == get ]]; then
    resumed "get after SIGKILL of $who" "$share/f.bin" "$work/down/f.bin" "$work/down" s2c \
      get f.bin "$work/down"
  else
    resumed "put after SIGKILL of $who" "$work/local/up.bin" "$share/in/up.bin" "$share/in" c2s \
      put "$work/local/up.bin" in
  fi
}
killed kvnetd get
killed kvnetd put
killed kvtool get
killed kvtool put

# ---- A part that no longer matches the source is discarded ----
rm -rf "$work/down"
relay --cut "s2c:418:$half"
kv get f.bin "$work/down"
[[ $(part_size "$work/down") -gt 0 ]] || problem "mismatch: no part kept"
printf 'changed' | dd of="$share/f.bin" bs=1 seek=100 conv=notrunc status=none
relay
kv get f.bin "$work/down"
check "mismatch: exit code" 0 "$rc"
check "mismatch: the whole file sent" "$size" "$(body_bytes s2c)"
grep -q "did not match" "$work/out" || { problem "mismatch not reported"; show; }
check "mismatch: sha256" "$(sum "$share/f.bin")" "$(sum "$work/down/f.bin")"
check "mismatch: part left" "" "$(part_in "$work/down")"

# ---- --plain resumes nothing and keeps nothing ----
rm -rf "$work/down"
relay --cut "s2c:418:$half"
kv --plain get f.bin "$work/down"
check "--plain: part kept" "" "$(part_in "$work/down")"
relay
kv --plain get f.bin "$work/down"
check "--plain: exit code" 0 "$rc"
check "--plain: the whole file sent" "$size" "$(body_bytes s2c)"
grep -q "Resumed" "$work/out" && problem "--plain reported a resume"
check "--plain: sha256" "$(sum "$share/f.bin")" "$(sum "$work/down/f.bin")"

kill "$relay_pid" 2>/dev/null || true
wait "$relay_pid" 2>/dev/null || true
stop server
exit $fail
