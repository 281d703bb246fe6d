#!/usr/bin/env bash
# Soak run: three kvnetd peers on 127.0.0.1 (each calling the other two, all under one key)
# are kept busy for MINUTES (default 30) by kvtool clients: files of random size uploaded to
# one peer and downloaded back, chat lines and listings, round after round. Every 30 s the
# resident memory and the open descriptors of each kvnetd are sampled. At the end it reports
# the first sample after warm-up, the last and the highest, and the transfers that were not
# intact. Not a test: run it by hand, `bash bench/soak.sh 30 [BUILD_DIR]`.
set -uo pipefail
minutes=${1:-30}
build=$(cd "${2:-$(dirname "$0")/../build}" && pwd)
work=$(mktemp -d /tmp/kvsoak.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [[ -n ${KEEP_SOAK:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
export KVNET_LOCAL_ADDRESSES=127.0.0.1 KVNET_PING_HOSTS=127.0.0.1:9 KVNET_IP_SITES=http://127.0.0.1:9/
key="soak circle key"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

names=(ann ben cat)
declare -A port
for n in "${names[@]}"; do port[$n]=$(free_port); done
for n in "${names[@]}"; do
  mkdir -p "$work/$n/My Shared Folder/Inbox"
  "$build/kvnetd" --home "$work/$n" --set "MyName=$n" "MyPort=${port[$n]}" ConnectionMethod=2 \
    Intranet=1 >/dev/null 2>&1
  printf '%s\n' "$key" | "$build/kvnetd" --home "$work/$n" --set MyKey >/dev/null 2>&1
done
for n in "${names[@]}"; do
  args=()
  for m in "${names[@]}"; do [[ $m == "$n" ]] || args+=(--peer "127.0.0.1:${port[$m]}"); done
  "$build/kvnetd" --home "$work/$n" "${args[@]}" >"$work/$n.log" 2>&1 &
  pids+=($!)
done
sleep 3

sample() {  # one line: per peer RSS in KiB and open descriptors
  local line="" i=0
  for p in "${pids[@]}"; do
    local rss fds
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
    fds=$(ls "/proc/$p/fd" 2>/dev/null | wc -l)
    line+="${names[$i]} ${rss:-0}KiB ${fds}fd  "
    i=$((i + 1))
  done
  echo "$line"
}

tool() { "$build/kvtool" peer "127.0.0.1:${port[$1]}" --name "soak$2" --key "$key" "${@:3}"; }

end=$(($(date +%s) + minutes * 60))
next_sample=$(date +%s)
rounds=0 transfers=0 bad=0 chats=0 failed_cmds=0
samples=()
while (($(date +%s) < end)); do
  now=$(date +%s)
  if ((now >= next_sample)); then
    s=$(sample)
    samples+=("$s")
    echo "$(date +%T) $s transfers=$transfers bad=$bad"
    next_sample=$((now + 30))
  fi
  target=${names[$((RANDOM % 3))]}
  size=$(((RANDOM * 32768 + RANDOM) % (3 * 1024 * 1024) + 1))
  f="$work/up$rounds.bin"
  head -c "$size" /dev/urandom >"$f"
  if tool "$target" $rounds put "$f" Inbox 2>/dev/null; then
    rm -rf "$work/down"
    mkdir -p "$work/down"
    if tool "$target" $rounds get "Inbox\\up$rounds.bin" "$work/down" 2>/dev/null &&
      cmp -s "$f" "$work/down/up$rounds.bin"; then
      transfers=$((transfers + 2))
    else
      bad=$((bad + 1))
    fi
    tool "$target" $rounds rm "Inbox\\up$rounds.bin" >/dev/null 2>&1 || failed_cmds=$((failed_cmds + 1))
  else
    bad=$((bad + 1))
  fi
  rm -f "$f"
  tool "$target" $rounds chat "round $rounds" "size $size" >/dev/null 2>&1 && chats=$((chats + 2)) ||
    failed_cmds=$((failed_cmds + 1))
  tool "$target" $rounds ls Inbox >/dev/null 2>&1 || failed_cmds=$((failed_cmds + 1))
  rounds=$((rounds + 1))
done
final=$(sample)
samples+=("$final")
echo "== soak: $minutes min, $rounds rounds, $transfers intact transfers, $bad not intact," \
  "$chats chat lines, $failed_cmds other commands failed"
warm=$((${#samples[@]} > 2 ? 2 : 0))  # the first minute is warm-up
echo "after warm-up: ${samples[$warm]}"
echo "last:          $final"
for i in 0 1 2; do
  max_rss=0 max_fd=0
  for s in "${samples[@]:$warm}"; do
    read -ra f <<<"$s"
    r=${f[$((i * 3 + 1))]%KiB}
    d=${f[$((i * 3 + 2))]%fd}
    ((r > max_rss)) && max_rss=$r
    ((d > max_fd)) && max_fd=$d
  done
  echo "highest ${names[$i]}: ${max_rss}KiB ${max_fd}fd"
done
for n in "${names[@]}"; do
  echo "$n: $(grep -c 'Ready' "$work/$n.log") Ready lines, $(grep -c ' - Error:' "$work/$n.log") error lines"
done
((bad == 0))
