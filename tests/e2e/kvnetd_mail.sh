#!/usr/bin/env bash
# Two kvnetd peers with ConnectionMethod=0 meet in one mailbox on the real mail servers of
# tests/servers/kvmail.sh (the ctest fixtures "mail" and "mailexchange", which adds the
# mailbox kvpeers that only the exchange tests use): a foreign mail in the box is deleted,
# each peer sends exactly one address mail, both reach Ready with the other peer ready, and
# each deletes its own mail when it stops. Prints how long the way to Ready took.
# Skipped when the servers are not running, unless this is the fixture's root run.
# Usage: kvnetd_mail.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/lib/common.bash"
use_workdir
loopback_env

smtp_port=${SMTP_PORT:-2525}
pop3_port=${POP3_PORT:-1110}
box_user=${KV_BOX_USER:-kvpeers}
box_pass=${KV_BOX_PASS:-peersecret}
box=$box_user@${KV_DOMAIN:-kvtest.test}
kvtool=$build/kvtool

pop() { "$kvtool" pop3 127.0.0.1 "$pop3_port" "$box_user" "$box_pass" "$@"; }

if ! port_up "$smtp_port" || ! port_up "$pop3_port" || ! pop >/dev/null 2>&1; then
  if [[ -n ${KV_MAIL_FIXTURE:-} && $(id -u) -eq 0 ]]; then
    echo "FAIL: no mail servers or no mailbox $box_user on 127.0.0.1:$smtp_port/$pop3_port"
    exit 1
  fi
  echo "SKIP: no mail servers or no mailbox $box_user (as root: tests/servers/kvmail.sh all;" \
    "tests/servers/kvmailbox.sh setup)"
  exit 0
fi

# One user of the mailbox at a time (the exchange tests of other runs share it).
exec 9>"${KV_DIR:-/tmp/kvmail}/$box_user.lock"
flock -w 120 9 || { echo "FAIL: the mailbox stayed locked"; exit 1; }

# box_lines: "number uidl" of every message now in the box
box_lines() { pop 2>/dev/null || echo "listing failed"; }
# subjects: the Subject line of every message, sorted
subjects() {
  local number uidl
  box_lines | while read -r number uidl; do
    pop --retr "$number" >"$work/msg" 2>/dev/null || true
    grep -m1 '^Subject: ' "$work/msg" || echo "(no subject)"
  done | sort
}

# An empty box but for one foreign mail.
for ((round = 0; round < 100; round++)); do
  first=$(box_lines | head -n 1)
  [[ -z $first ]] && break
  pop --dele "${first%% *}" >/dev/null 2>&1 || true
done
[[ -z $(box_lines) ]] || problem "could not empty the mailbox"
echo "Buy now!" | "$kvtool" smtp 127.0.0.1 "$smtp_port" "someone@kvtest.test" "$box" \
  "Not for the peers" >/dev/null 2>"$work/err" || problem "foreign mail: $(cat "$work/err")"
for ((round = 0; round < 100; round++)); do
  [[ -n $(box_lines) ]] && break
  sleep 0.1
done
[[ $(subjects) == "Subject: Not for the peers" ]] || problem "the foreign mail did not arrive"

pswd=$("$kvtool" encodepswd "$box_pass")
# start NAME PORT AUTH: a kvnetd on the mailbox in $work/NAME logging to $work/NAME.log
start() {
  write_con "$1" "MyName=$1" "MyPort=$2" ConnectionMethod=0 Intranet=1 "MailAddr=$box" \
    PopHost=127.0.0.1 "PopPort=$pop3_port" PopUser= "PopPswd=$pswd" \
    SmtpHost=127.0.0.1 "SmtpPort=$smtp_port" "SmtpAuth=$3" "SmtpUser=$box" "SmtpPswd=$pswd"
  start_kvnetd "$1"
}

pa=$(free_port)
pb=$(free_port)
t0=$(date +%s.%N)
start alice "$pa" 1
start bob "$pb" 0
wait_log alice "Turn Ready" 60 && ta=$(date +%s.%N)
wait_log bob "Turn Ready" 60 && tb=$(date +%s.%N)
wait_log alice "Peer bob (127.0.0.1:$pb): Ready" 60 || true
wait_log bob "Peer alice (127.0.0.1:$pa): Ready" 60 || true
t1=$(date +%s.%N)
if [[ $fail -eq 0 ]]; then
  awk -v t0="$t0" -v ta="$ta" -v tb="$tb" -v t1="$t1" 'BEGIN {
    printf "Ready with the mailbox after %.1f s (alice) and %.1f s (bob); ", ta - t0, tb - t0
    printf "both peers ready to each other after %.1f s\n", t1 - t0 }'
fi

for name in alice bob; do
  n=$(grep -cF "Successful address sending" "$work/$name.log" || true)
  [[ $n -eq 1 ]] || problem "$name sent $n address mails"
done
grep -qF "Add offline peer 127.0.0.1:$pb" "$work/alice.log" ||
  grep -qF "Add offline peer 127.0.0.1:$pa" "$work/bob.log" ||
  problem "neither peer took the other from the mailbox"
expected=$(printf 'Subject: alice: Korvanta Net Peer configuration\nSubject: bob: Korvanta Net Peer configuration')
got=$(subjects)
[[ $got == "$expected" ]] || problem "mailbox holds: $got"

# Stopping signs out (up to 60 s): the own address mail goes.
stop alice 60
grep -qF "UidlToDelete: " "$work/alice.log" || problem "alice did not ask to delete its mail"
got=$(subjects)
[[ $got == "Subject: bob: Korvanta Net Peer configuration" ]] || problem "after alice stopped: $got"
stop bob 60
got=$(subjects)
[[ -z $got ]] || problem "after bob stopped: $got"

if [[ $fail -ne 0 ]]; then
  for name in alice bob; do
    echo "--- $name"
    sed 's/^/    /' "$work/$name.log"
  done
fi
exit $fail
