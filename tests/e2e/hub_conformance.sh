#!/usr/bin/env bash
# The same table of hub requests and answers (hub_conformance.py) against both hubs on
# 127.0.0.1: the kvhub server and hub/kvhub.php under PHP's built-in web server with an
# SQLite database, served by 32 PHP workers so that requests really arrive together.
# Then hub/kvhub.php with a database it cannot open: a clear 503 "error", no PHP page.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/common.bash"
work=$(mktemp -d)
server=""
stop_server() {
  if [[ -n $server ]]; then kill -- "-$server" 2>/dev/null || true; fi
  server=""
}
pids=()
cleanup() {
  stop_server
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if ! command -v php >/dev/null ||
  ! php -r 'exit(in_array("sqlite", PDO::getAvailableDrivers()) ? 0 : 1);'; then
  echo "FAIL: PHP with the PDO SQLite driver is needed" \
    "(scripts/deps.sh test installs php-cli and php-sqlite3)"
  exit 1
fi

# run_table NAME [ARGS...]: the table against the server just started on $port
run_table() {
  if ! wait_for 10 port_up "$port"; then
    problem "$1 did not start"
    cat "$work/$1.log"
    return
  fi
  python3 "$here/hub_conformance.py" "$port" "$@" || problem "$1 does not answer as a hub must"
}

port=$(free_port)
setsid "$build/kvhub" --listen "127.0.0.1:$port" --no-state </dev/null >"$work/kvhub.log" 2>&1 &
server=$!
run_table kvhub --connection-limits
stop_server

# start_php NAME config|env DSN: hub/kvhub.php copied into a fresh document root, its
# database chosen by a config.php beside it (as on a web host) or by KVHUB_DSN
start_php() {
  stop_server
  local root=$work/$1
  mkdir -p "$root/hub"
  cp "$here/../../hub/kvhub.php" "$root/hub/"
  local dsn=""
  if [[ $2 == config ]]; then
    printf '<?php\nreturn array(%s => %s);\n' "'dsn'" "'$3'" >"$root/hub/config.php"
  else
    dsn=$3
  fi
  port=$(free_port)
  KVHUB_DSN=$dsn PHP_CLI_SERVER_WORKERS=32 setsid php -S "127.0.0.1:$port" -t "$root" \
    </dev/null >"$work/$1.log" 2>&1 &
  server=$!
}

mkdir -p "$work/db"
start_php php config "sqlite:$work/db/kvhub.sqlite"
run_table php
stop_server
if grep -E 'PHP (Warning|Notice|Deprecated|Fatal)' "$work/php.log"; then
  problem "kvhub.php logged warnings"
fi
[[ -s $work/db/kvhub.sqlite ]] || problem "kvhub.php did not use the database of config.php"

# Two kvnetd peers meet through the script: the engine's hub client takes its answers (add,
# scan, and the remove of a peer that signs out).
loopback_env
start_php php-peers config "sqlite:$work/db/peers.sqlite"
wait_for 10 port_up "$port" || problem "php-peers did not start"
hub_url="http://127.0.0.1:$port/hub/kvhub.php"
pa=$(free_port)
pb=$(free_port)
write_con alice MyName=alice "MyPort=$pa" ConnectionMethod=1 Intranet=1 "WebHub=$hub_url"
write_con bob MyName=bob "MyPort=$pb" ConnectionMethod=1 Intranet=1 "WebHub=$hub_url"
start_kvnetd alice
if wait_log alice "Adpo added" 30; then
  start_kvnetd bob
  wait_log bob "Peer alice (127.0.0.1:$pa): Ready" 60 || true
  wait_log alice "Peer bob (127.0.0.1:$pb): Ready" 60 || true
  stop alice
  logged alice "Adpo removed" || problem "alice did not withdraw her adpo from the script"
  listed=$("$build/kvtool" httpget "$hub_url?act=scan" 2>/dev/null | tr -d '\r' |
    grep -E '^127\.0\.0\.1:' | tr '\n' ' ' || true)
  check "script lists bob only after alice signed out" "127.0.0.1:$pb " "$listed"
  stop bob
fi
stop_server

start_php php-nodb env "sqlite:$work/no such folder/kvhub.sqlite"
run_table php-nodb --no-db
stop_server
grep -q 'kvhub.php: scan: ' "$work/php-nodb.log" ||
  problem "kvhub.php did not log why the database failed"
exit "$fail"
