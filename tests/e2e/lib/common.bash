# shellcheck shell=bash disable=SC2034,SC2154
# Helpers shared by the end-to-end scripts in tests/e2e. Source it with
#   source "$(dirname "$0")/lib/common.bash"
# after `set -euo pipefail` and `build=$1`.

# problem TEXT: reports a failed check and marks the run failed; scripts end with `exit $fail`.
fail=0
problem() {
  echo "FAIL: $*"
  fail=1
}

# check NAME EXPECTED ACTUAL: prints "ok" or the difference, which fails the run
check() {
  if [[ "$2" == "$3" ]]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected '$2', got '$3'"
    fail=1
  fi
}

# free_port: a TCP port on 127.0.0.1 that nothing listens on right now
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# port_up PORT: true when something accepts connections on 127.0.0.1:PORT
port_up() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# wait_for SECONDS COMMAND...: polls the command every 0.1 s; false when it never held
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# use_workdir: $work, a temporary folder removed at exit; every PID added to $pids is killed
# then as well.
use_workdir() {
  work=$(mktemp -d)
  pids=()
  trap kill_pids_and_workdir EXIT
}
kill_pids_and_workdir() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# loopback_env: kvnetd and kvtool see only 127.0.0.1 as their own address and look for their
# public address only on a closed port of 127.0.0.1; no KVNET_HOME from the caller.
loopback_env() {
  export KVNET_LOCAL_ADDRESSES=127.0.0.1
  export KVNET_PING_HOSTS=127.0.0.1:9
  export KVNET_IP_SITES=http://127.0.0.1:9/
  unset KVNET_HOME
}

# write_con NAME KEY=VALUE...: $work/NAME/kvnet.con with these settings
write_con() {
  local home=$work/$1
  shift
  mkdir -p "$home"
  {
    printf '[Settings]\n'
    printf '%s\n' "$@"
  } >"$home/kvnet.con"
}

# start_kvnetd NAME [kvnetd args...]: a kvnetd with the home $work/NAME logging to
# $work/NAME.log; its PID goes to $pids and to pid_NAME.
start_kvnetd() {
  local name=$1
  shift
  "$build/kvnetd" --home "$work/$name" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
  printf -v "pid_$name" %s "$!"
}

# logged NAME TEXT: $work/NAME.log holds the line part TEXT
logged() { grep -qF -- "$2" "$work/$1.log" 2>/dev/null; }

# wait_log NAME TEXT [SECONDS]: waits until NAME logged TEXT (20 s by default); else a problem
# and the log shown
wait_log() {
  wait_for "${3:-20}" logged "$1" "$2" && return 0
  problem "$1 never logged '$2'"
  sed 's/^/    /' "$work/$1.log"
  return 1
}

# stop NAME [SECONDS]: SIGTERM to the process in pid_NAME, then the exit code must be 0
# within SECONDS (20 by default)
stop() {
  local var="pid_$1" pid i rc=0
  pid=${!var}
  kill -TERM "$pid"
  for ((i = 0; i < ${2:-20} * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    problem "$1 did not stop on SIGTERM"
    return
  fi
  wait "$pid" || rc=$?
  [[ $rc -eq 0 ]] || problem "$1 exited with $rc"
}
