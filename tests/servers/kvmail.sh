#!/usr/bin/env bash
# kvmail.sh - real mail servers on loopback for the POP3/SMTP client tests
# (Debian 12, root, no systemd needed: the daemons are started and stopped by PID).
#   Postfix smtpd on 127.0.0.1:$SMTP_PORT (AUTH LOGIN/PLAIN through Dovecot SASL)
#   Dovecot pop3  on 127.0.0.1:$POP3_PORT (plaintext USER/PASS)
#   user $KV_USER / $KV_PASS; mail for $KV_USER@$KV_DOMAIN (and @localhost) -> ~$KV_USER/Maildir
#   Postfix delivers locally only: every other destination is refused, nothing leaves the machine.
#
# Usage: kvmail.sh install | configure | start | stop | status | reset | selftest
#        kvmail.sh all      install, configure, start and selftest, unless the servers already run;
#                           then records a hold for the calling process (the test run)
#        kvmail.sh release  drops that hold; stops the servers when no live hold is left
# "all" and "release" are the test fixture's set-up and clean-up. Holds let two test runs share
# the servers: one run's clean-up never stops them under another run. Without root, "all" and
# "release" only print why the servers are not available and succeed; the mail tests then skip.
set -euo pipefail
KV_DIR=${KV_DIR:-/tmp/kvmail}   # runtime folder: Dovecot config/sockets, logs (must stay world-traversable)
KV_USER=${KV_USER:-kvtest}
KV_PASS=${KV_PASS:-secret}
KV_DOMAIN=${KV_DOMAIN:-kvtest.test}
SMTP_PORT=${SMTP_PORT:-2525}
POP3_PORT=${POP3_PORT:-1110}
DOVECOT_CONF=$KV_DIR/dovecot.conf
HOLDS=$KV_DIR/holds
HOLDER=${KV_HOLDER:-$PPID}       # the process the hold belongs to (ctest for the fixture)

log() { printf '[kvmail] %s\n' "$*" >&2; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

install() {
  installed postfix && installed dovecot-pop3d && return 0
  export DEBIAN_FRONTEND=noninteractive
  # Answer Postfix's questions before it is installed, or the install stops to ask them.
  debconf-set-selections <<EOF
postfix postfix/main_mailer_type select Local only
postfix postfix/mailname string $KV_DOMAIN
EOF
  log "installing postfix dovecot-pop3d"
  apt-get update -q -o DPkg::Lock::Timeout=300 >/dev/null
  apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 postfix dovecot-pop3d >/dev/null
}

configure() {
  mkdir -p "$KV_DIR"; chmod 0755 "$KV_DIR"
  id -u "$KV_USER" >/dev/null 2>&1 || useradd -m -s /usr/sbin/nologin "$KV_USER"
  echo "$KV_USER:$KV_PASS" | chpasswd
  echo "$KV_DOMAIN" > /etc/mailname
  # Postfix: local delivery only, loopback only, never sends anything off the machine.
  postconf -e \
    "myhostname = mail.$KV_DOMAIN" "mydomain = $KV_DOMAIN" "myorigin = $KV_DOMAIN" \
    "mydestination = $KV_DOMAIN, mail.$KV_DOMAIN, localhost" \
    "inet_interfaces = loopback-only" "inet_protocols = ipv4" "mynetworks = 127.0.0.0/8" \
    "relayhost =" "default_transport = error:outbound mail disabled" \
    "relay_transport = error:outbound mail disabled" \
    "home_mailbox = Maildir/" "mailbox_command =" "biff = no" "compatibility_level = 3.6" \
    "smtpd_banner = \$myhostname ESMTP" \
    "smtpd_tls_security_level = none" "smtp_tls_security_level = none" "smtpd_tls_auth_only = no" \
    "smtpd_sasl_auth_enable = yes" "smtpd_sasl_type = dovecot" "smtpd_sasl_path = private/auth" \
    "smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, defer_unauth_destination" \
    "maillog_file_prefixes = /var, /dev/stdout, $KV_DIR" "maillog_file = $KV_DIR/postfix.log"
  postconf -F '*/*/chroot = n'                       # no chroot: nothing to copy into the spool
  postconf -M# smtp/inet 2>/dev/null || true         # no listener on port 25
  postconf -Me "127.0.0.1:$SMTP_PORT/inet = 127.0.0.1:$SMTP_PORT inet n - n - - smtpd"
  newaliases
  # Dovecot: a config file of its own; nothing in /etc/dovecot is used.
  printf '%s:{PLAIN}%s\n' "$KV_USER" "$KV_PASS" > "$KV_DIR/users"; chmod 0644 "$KV_DIR/users"
  cat > "$DOVECOT_CONF" <<EOF
protocols = pop3
listen = 127.0.0.1
base_dir = $KV_DIR/dovecot-run
instance_name = kvdovecot
log_path = $KV_DIR/dovecot.log
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_username_format = %Ln
auth_failure_delay = 0
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
ssl = no
passdb {
  driver = passwd-file
  args = scheme=PLAIN $KV_DIR/users
}
userdb {
  driver = passwd
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $POP3_PORT
  }
  inet_listener pop3s {
    port = 0
  }
}
service anvil {                 # no growing per-address delay after failed logins (tests try wrong passwords)
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth {
  unix_listener /var/spool/postfix/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
EOF
}

port_up() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

wait_port() {  # wait_port PORT SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    port_up "$1" && return 0
    sleep 0.1
  done
  log "port $1 not listening after $2 s"; return 1
}

start() {
  stop
  rm -rf "$KV_DIR/dovecot-run"   # a stale anvil-auth-penalty socket would stall the first login ~5 s
  # The daemons must not inherit the caller's stdin/stdout/stderr, or a caller that waits for
  # the end of its output (ctest, a pipe) never finishes.
  dovecot -c "$DOVECOT_CONF" </dev/null >>"$KV_DIR/dovecot-start.log" 2>&1
  postfix start </dev/null >>"$KV_DIR/postfix-start.log" 2>&1
  wait_port "$POP3_PORT" 15
  wait_port "$SMTP_PORT" 15
  log "up: smtp 127.0.0.1:$SMTP_PORT (postfix pid $(tr -d ' ' </var/spool/postfix/pid/master.pid)), pop3 127.0.0.1:$POP3_PORT (dovecot pid $(cat "$KV_DIR/dovecot-run/master.pid"))"
}

stop_pidfile() {  # stop_pidfile FILE NAME: TERM the pid in FILE, wait up to 10 s, then KILL
  local f=$1 pid i
  [[ -s $f ]] || return 0
  pid=$(tr -d ' \n' < "$f")
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && { log "$2 ($pid) did not stop, killing"; kill -KILL "$pid"; }
  fi
  rm -f "$f"
}

stop() {
  stop_pidfile /var/spool/postfix/pid/master.pid postfix
  stop_pidfile "$KV_DIR/dovecot-run/master.pid" dovecot
}

running() {
  [[ -s $KV_DIR/dovecot-run/master.pid && -s /var/spool/postfix/pid/master.pid ]] &&
    kill -0 "$(tr -d ' \n' <"$KV_DIR/dovecot-run/master.pid")" 2>/dev/null &&
    kill -0 "$(tr -d ' \n' </var/spool/postfix/pid/master.pid)" 2>/dev/null &&
    port_up "$SMTP_PORT" && port_up "$POP3_PORT"
}

reset() {  # empties the test mailbox (the servers may stay up)
  rm -rf "$(getent passwd "$KV_USER" | cut -d: -f6)/Maildir"
}

status() {
  local p
  for p in "$SMTP_PORT" "$POP3_PORT"; do
    if port_up "$p"; then echo "127.0.0.1:$p up"; else echo "127.0.0.1:$p down"; fi
  done
}

live_holds() {  # prints the number of holds whose process still runs; drops the others
  local f n=0
  mkdir -p "$HOLDS"
  for f in "$HOLDS"/*; do
    [[ -e $f ]] || continue
    if kill -0 "$(basename "$f")" 2>/dev/null; then n=$((n + 1)); else rm -f "$f"; fi
  done
  echo "$n"
}

not_root() {
  if [[ $(id -u) -ne 0 ]]; then
    log "not running as root: the mail servers cannot be installed or started; the mail tests will skip"
    return 0
  fi
  return 1
}

selftest() {
  KV_USER=$KV_USER KV_PASS=$KV_PASS KV_DOMAIN=$KV_DOMAIN SMTP_PORT=$SMTP_PORT POP3_PORT=$POP3_PORT \
  timeout 60 python3 - <<'EOF'
import os, poplib, smtplib, time, uuid
from email.message import EmailMessage
U, P, D = os.environ["KV_USER"], os.environ["KV_PASS"], os.environ["KV_DOMAIN"]
SP, PP = int(os.environ["SMTP_PORT"]), int(os.environ["POP3_PORT"])
tag = uuid.uuid4().hex
m = EmailMessage(); m["From"] = f"sender@{D}"; m["To"] = f"{U}@{D}"; m["Subject"] = f"kv {tag}"
m.set_content("hello\n")
with smtplib.SMTP("127.0.0.1", SP, timeout=10) as s:
    s.ehlo("client.test")
    s.user, s.password = U, P
    code, resp = s.auth("LOGIN", s.auth_login, initial_response_ok=False)
    assert code == 235, (code, resp)
    s.send_message(m)
with smtplib.SMTP("127.0.0.1", SP, timeout=10) as s:   # relaying must be refused
    s.ehlo("client.test")
    try:
        s.sendmail(f"x@{D}", ["someone@elsewhere.invalid"], "Subject: x\n\nx\n")
        raise SystemExit("relay ACCEPTED")
    except smtplib.SMTPRecipientsRefused:
        pass
deadline = time.time() + 20
num = None
while num is None:                                      # delivery is asynchronous: poll, bounded
    p = poplib.POP3("127.0.0.1", PP, timeout=10)
    p.user(U); p.pass_(P)
    n = p.stat()[0]
    for i in range(n):
        if tag in b"\n".join(p.top(i + 1, 0)[1]).decode(errors="replace"):
            num = i + 1
    if num is None:
        p.quit()
        if time.time() > deadline: raise SystemExit("mail not delivered")
        time.sleep(0.2)
body = b"\n".join(p.retr(num)[1]).decode()
assert f"Subject: kv {tag}" in body and "hello" in body, body
p.dele(num); p.quit()
p = poplib.POP3("127.0.0.1", PP, timeout=10); p.user(U)
try:
    p.pass_("wrong"); raise SystemExit("bad password ACCEPTED")
except poplib.error_proto:
    pass
finally:
    p.close()
print("[kvmail] selftest OK")
EOF
}

case "${1:-}" in
  install) install ;;
  configure) configure ;;
  start) start ;;
  stop) stop ;;
  status) status ;;
  reset) reset ;;
  selftest) selftest ;;
  all)
    not_root && exit 0
    install
    if running; then
      log "already running: smtp 127.0.0.1:$SMTP_PORT, pop3 127.0.0.1:$POP3_PORT"
    else
      configure; start; selftest
    fi
    mkdir -p "$HOLDS"; : >"$HOLDS/$HOLDER"
    ;;
  release)
    not_root && exit 0
    rm -f "$HOLDS/$HOLDER"
    if [[ $(live_holds) -eq 0 ]]; then stop; log "stopped"; else log "still held by another run"; fi
    ;;
  *) echo "usage: $0 install|configure|start|stop|status|reset|selftest|all|release" >&2; exit 2 ;;
esac
