#!/usr/bin/env bash
# kvmailbox.sh - a mailbox of its own for the mail exchange tests, on the servers that
# tests/servers/kvmail.sh runs (Postfix SMTP 127.0.0.1:2525, Dovecot POP3 127.0.0.1:1110).
#
# The exchange deletes every message in its mailbox that is not an address mail, so it must
# not share the box of the client tests (user kvtest): their messages would vanish under them.
# This adds the system user $KV_BOX_USER with the password $KV_BOX_PASS and registers it with
# Dovecot (Postfix delivers to every local user of $KV_DOMAIN), then empties its Maildir.
#
# Usage: kvmailbox.sh setup    (the ctest fixture "mailexchange"; needs the "mail" fixture)
# Without root it only says why and succeeds; the exchange tests then skip.
set -euo pipefail
KV_DIR=${KV_DIR:-/tmp/kvmail}
KV_BOX_USER=${KV_BOX_USER:-kvpeers}
KV_BOX_PASS=${KV_BOX_PASS:-peersecret}
POP3_PORT=${POP3_PORT:-1110}

log() { printf '[kvmailbox] %s\n' "$*" >&2; }

setup() {
  if [[ $(id -u) -ne 0 ]]; then
    log "not running as root: no mailbox for the exchange tests; they will skip"
    return 0
  fi
  if [[ ! -f $KV_DIR/users ]]; then
    log "$KV_DIR/users is missing: the mail servers of kvmail.sh are not set up"
    return 0
  fi
  id -u "$KV_BOX_USER" >/dev/null 2>&1 || useradd -m -s /usr/sbin/nologin "$KV_BOX_USER"
  echo "$KV_BOX_USER:$KV_BOX_PASS" | chpasswd
  # Dovecot reads its passwd-file again when it changes; kvmail.sh rewrites the file at every
  # fresh start, so the line is added each time it is missing.
  local users=$KV_DIR/users tmp
  tmp=$(mktemp "$KV_DIR/users.XXXXXX")
  grep -v "^$KV_BOX_USER:" "$users" >"$tmp" || true
  printf '%s:{PLAIN}%s\n' "$KV_BOX_USER" "$KV_BOX_PASS" >>"$tmp"
  chmod 0644 "$tmp"
  mv -f "$tmp" "$users"
  rm -rf "$(getent passwd "$KV_BOX_USER" | cut -d: -f6)/Maildir"
  # Dovecot looks at a changed passwd-file at most once a second: wait until the log-in works.
  KV_BOX_USER=$KV_BOX_USER KV_BOX_PASS=$KV_BOX_PASS POP3_PORT=$POP3_PORT \
  timeout 60 python3 - <<'PY'
import os, poplib, time
deadline = time.time() + 30
while True:
    try:
        p = poplib.POP3("127.0.0.1", int(os.environ["POP3_PORT"]), timeout=10)
        p.user(os.environ["KV_BOX_USER"]); p.pass_(os.environ["KV_BOX_PASS"]); p.quit()
        break
    except (poplib.error_proto, OSError) as e:
        if time.time() > deadline: raise SystemExit(f"[kvmailbox] the log-in still fails: {e}")
        time.sleep(0.3)
PY
  log "mailbox $KV_BOX_USER ready"
}

case "${1:-}" in
  setup) setup ;;
  *) echo "usage: $0 setup" >&2; exit 2 ;;
esac
