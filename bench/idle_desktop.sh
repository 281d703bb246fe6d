#!/usr/bin/env bash
# The idle desktop program: build/kvnet with a complete kvnet.con (no discovery, Intranet on
# 127.0.0.1) on a virtual display, left alone for 10 s after it has settled. Reports the CPU
# ticks (utime + stime of /proc/PID/stat) and the voluntary context switches of all its
# threads beside the wake-ups of the 100 ms main timer in the same time, and fails when the
# program wakes more than the timer does (a tenth more for scheduling noise) or uses more than
# a few ticks.
#   bash bench/idle_desktop.sh [build folder]
set -euo pipefail
build=${1:-build}
kvnet=$(realpath "$build/kvnet")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Settings]\nMyName=idle\nMyPort=%s\nConnectionMethod=2\nIntranet=1\n' "$port" \
  >"$work/home/kvnet.con"
cat >"$work/measure.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
"$KVNET" >"$WORK/kvnet.log" 2>&1 &
pid=$!
sleep 4
ticks() { local s; s=$(cat /proc/$pid/stat); s=${s#*) }; set -- $s; echo $(( ${12} + ${13} )); }
switches() {
  local v=0 t
  for t in /proc/$pid/task/*; do
    v=$(( v + $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status") ))
  done
  echo $v
}
t0=$(ticks); s0=$(switches)
sleep 10
t1=$(ticks); s1=$(switches)
echo "$(( t1 - t0 )) $(( s1 - s0 )) $(ls /proc/$pid/task | wc -l)"
kill -TERM $pid
wait $pid
INNER
chmod +x "$work/measure.sh"
read -r ticks switches threads < <(
  KVNET="$kvnet" WORK="$work" KVNET_HOME="$work/home" KVNET_LOCAL_ADDRESSES=127.0.0.1 \
  KVNET_PING_HOSTS=127.0.0.1:9 KVNET_IP_SITES=http://127.0.0.1:9/ XDG_RUNTIME_DIR="$work/run" \
  QT_QPA_PLATFORM=xcb xvfb-run -a "$work/measure.sh")
timer=100  # 10 s of the 100 ms main timer
echo "idle desktop program, 10 s: cpu_ticks=$ticks voluntary_switches=$switches" \
     "threads=$threads main_timer_wakeups=$timer ratio=$(python3 -c "print(round($switches/$timer, 2))")"
(( switches <= timer * 11 / 10 && ticks <= 5 )) || { echo "!! the idle program wakes beyond its main timer" >&2; exit 1; }
