#!/usr/bin/env bash
# kvtool httpget against a real web server, and kvtool smtp/pop3 against the real mail servers
# of tests/servers/kvmail.sh (the ctest fixture "mail"; skipped when they are not running and
# this is not the fixture's root run).
set -euo pipefail
build=$(cd "$1" && pwd)
kvtool=$build/kvtool
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill -TERM -- "-$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/lib/common.bash"
fail() { echo "FAIL: $*" >&2; exit 1; }


# --- HTTP
mkdir -p "$work/www/hub"
printf 'line one\r\nline two\n' > "$work/www/hub/kvhub.php"
port=$(free_port)
setsid python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >/dev/null 2>&1 &
server_pid=$!
wait_for 10 port_up "$port" || fail "web server did not start"

"$kvtool" httpget "127.0.0.1:$port/hub/kvhub.php?act=scan" >"$work/out" 2>"$work/err" || fail "httpget exit $?"
cmp -s "$work/out" "$work/www/hub/kvhub.php" || fail "httpget body differs"
[[ $(cat "$work/err") == "200 OK" ]] || fail "httpget status: $(cat "$work/err")"

# An answer of 404 is a completed request.
"$kvtool" httpget "http://127.0.0.1:$port/missing" >"$work/out" 2>"$work/err" || fail "httpget 404 exit $?"
[[ $(cat "$work/err") == "404 File not found" ]] || fail "httpget 404 status: $(cat "$work/err")"
[[ -s $work/out ]] || fail "httpget 404 printed no body"

# No server: a failure, with the reason phrase.
closed=$(free_port)
rc=0; "$kvtool" httpget "127.0.0.1:$closed" >"$work/out" 2>"$work/err" || rc=$?
[[ $rc -eq 1 ]] || fail "httpget without server: exit $rc"
grep -q "^404 can't connect: Connection refused (Error #" "$work/err" || fail "httpget without server: $(cat "$work/err")"
echo "httpget: ok"

# --- Mail
smtp_port=${SMTP_PORT:-2525}
pop3_port=${POP3_PORT:-1110}
user=${KV_USER:-kvtest}
pass=${KV_PASS:-secret}
address=$user@${KV_DOMAIN:-kvtest.test}
if ! port_up "$smtp_port" || ! port_up "$pop3_port"; then
  if [[ -n ${KV_MAIL_FIXTURE:-} && $(id -u) -eq 0 ]]; then fail "mail servers not running"; fi
  echo "SKIP mail: no servers on 127.0.0.1:$smtp_port/$pop3_port (tests/servers/kvmail.sh all, as root)"
  exit 0
fi

tag=kv$RANDOM$RANDOM$$
printf 'first line\n.starts with a point\n482915marovelski/%skelmaris7731/\n' "$tag" |
  "$kvtool" smtp 127.0.0.1 "$smtp_port" "$address" "$address" "e2e $tag" --auth "$user" "$pass" \
  2>"$work/err" || fail "smtp: $(cat "$work/err")"

# Delivery is asynchronous: look for the message (bounded), then read and delete it.
found=
for ((round = 0; round < 100; round++)); do
  "$kvtool" pop3 127.0.0.1 "$pop3_port" "$user" "$pass" >"$work/list" 2>"$work/err" || fail "pop3 list: $(cat "$work/err")"
  while read -r number uidl; do
    "$kvtool" pop3 127.0.0.1 "$pop3_port" "$user" "$pass" --retr "$number" >"$work/msg" 2>/dev/null || continue
    if grep -q "$tag" "$work/msg"; then found="$number $uidl"; break; fi
  done <"$work/list"
  [[ -n $found ]] && break
  sleep 0.2
done
[[ -n $found ]] || fail "the mail did not arrive"
read -r number uidl <<<"$found"
grep -q "^Subject: e2e $tag$" "$work/msg" || fail "subject missing"
grep -q "^\.starts with a point$" "$work/msg" || fail "point line not restored"
"$kvtool" pop3 127.0.0.1 "$pop3_port" "$user" "$pass" --dele "$number" 2>"$work/err" || fail "pop3 dele: $(cat "$work/err")"
"$kvtool" pop3 127.0.0.1 "$pop3_port" "$user" "$pass" >"$work/list" || fail "pop3 list after dele"
! grep -q " $uidl$" "$work/list" || fail "message $uidl still listed"

rc=0; "$kvtool" pop3 127.0.0.1 "$pop3_port" "$user" wrong >/dev/null 2>"$work/err" || rc=$?
[[ $rc -eq 1 ]] && grep -q '^-ERR' "$work/err" || fail "wrong password: exit $rc, $(cat "$work/err")"
echo "smtp/pop3: ok"
