#!/usr/bin/env bash
# kvtool myip against loopback servers only: Intranet mode, a public address of the machine,
# an address page, and no connection. The settings file is read, never written.
set -euo pipefail
build=$1
work=$(mktemp -d)
server=""
cleanup() {
  [[ -n $server ]] && kill -- "-$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/lib/common.bash"

port=$(free_port)
closed=$(free_port)
mkdir -p "$work/www" "$work/home"
printf 'Your address: 81.2.3.4<br>\n' >"$work/www/ip.html"
setsid python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" \
  </dev/null >/dev/null 2>&1 &
server=$!
wait_for 10 port_up "$port" || true

export KVNET_PING_HOSTS="127.0.0.1:$port"
export KVNET_IP_SITES="http://127.0.0.1:$closed/,http://127.0.0.1:$port/ip.html"
fail=0
expect() {  # expect ADDRESS LOCAL_ADDRESSES [IP_SITE_INDEX]
  local got
  got=$(KVNET_LOCAL_ADDRESSES=$2 "$build/kvtool" myip --home "$work/home" --timeout 20 2>"$work/err") || true
  if [[ $got != "$1" ]]; then
    echo "FAIL: local $2: expected '$1', got '$got'"; cat "$work/err"; fail=1
  fi
}

printf '[Settings]\r\nIntranet=1\r\n' >"$work/home/kvnet.con"
expect 10.1.2.3 80.1.2.3,10.1.2.3

printf '[Settings]\r\nIntranet=0\r\nConnectionMethod=0\r\n[Last]\r\nIPSiteIndex=1\r\n' >"$work/home/kvnet.con"
cp "$work/home/kvnet.con" "$work/before"
expect 80.1.2.3 10.1.2.3,80.1.2.3
expect 81.2.3.4 10.1.2.3
cmp -s "$work/before" "$work/home/kvnet.con" || { echo "FAIL: kvnet.con was changed"; fail=1; }

# No probe answer: no address, exit code 1.
if KVNET_PING_HOSTS="127.0.0.1:$closed" KVNET_LOCAL_ADDRESSES=80.1.2.3 \
  "$build/kvtool" myip --home "$work/home" --timeout 3 >"$work/out" 2>&1; then
  echo "FAIL: myip without a connection succeeded"; cat "$work/out"; fail=1
fi
grep -q "no address found" "$work/out" || { echo "FAIL: no reason given"; cat "$work/out"; fail=1; }
exit $fail
