#!/usr/bin/env bash
# kvtool peer's file commands against a kvnetd on 127.0.0.1: a tree of files is fetched with
# get -r and sent back with put, and the checksums of every file are compared; ls, rm, mv,
# mkdir and newfile do what they say; refusals (rights, paths outside the shared folder,
# renaming onto an existing name) end with exit code 1 and the peer's text.
# Usage: kvtool_files.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/lib/common.bash"
use_workdir
loopback_env

port=$(free_port)
share=$work/share
mkdir -p "$share/tree/sub/deeper" "$share/tree/empty-folder" "$work/outside"
write_con server MyName=server "MyFolder=$share/" "MyPort=$port" ConnectionMethod=2 Intranet=1 UseSound=0
# eve may browse and download, nothing else.
cat >"$work/server/kvnet.usr" <<'USR'
[eve]
Browse=1
Download=1
Upload=0
Delete=0
Rename=0
NewFile=0
NewFolder=0
USR
echo "secret" >"$work/outside/secret.txt"

# The tree: text, binary, empty, one over several windows of 16 KiB, names with blanks and
# characters Windows does not allow.
printf 'hello\n' >"$share/tree/a.txt"
: >"$share/tree/empty.txt"
head -c 3000000 /dev/urandom >"$share/tree/sub/random.bin"
seq 1 200000 >"$share/tree/sub/deeper/numbers.txt"
printf 'x' >"$share/tree/sub/with blank & colon:.txt"

start_kvnetd server
wait_for 10 logged server "Start listening on port $port" || true

# peer CODE TEXT ARGS...: runs kvtool peer, checks its exit code and the text on stderr.
peer() {
  local code=$1 text=$2 rc=0
  shift 2
  "$build/kvtool" peer "127.0.0.1:$port" "$@" >"$work/out" 2>"$work/err" || rc=$?
  if [[ $rc -ne $code ]]; then
    problem "kvtool peer $* exited $rc, expected $code"
    sed 's/^/    /' "$work/out" "$work/err"
  elif [[ -n $text ]] && ! grep -qF -- "$text" "$work/err" "$work/out"; then
    problem "kvtool peer $*: expected '$text'"
    sed 's/^/    /' "$work/out" "$work/err"
  fi
}

sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# ---- A tree down and up again ----
peer 0 "" --name tester get -r tree "$work/down"
[[ "$(sums "$share/tree")" == "$(sums "$work/down/tree")" ]] || {
  problem "the downloaded tree differs"
  diff <(sums "$share/tree") <(sums "$work/down/tree") | sed 's/^/    /'
}
peer 0 "" --name tester put "$work/down/tree" 'back\again'
[[ "$(sums "$share/tree")" == "$(sums "$share/back/again/tree")" ]] || {
  problem "the uploaded tree differs"
  diff <(sums "$share/tree") <(sums "$share/back/again/tree") | sed 's/^/    /'
}
peer 0 "" --name tester get 'tree\sub\random.bin' "$work/single"
cmp -s "$share/tree/sub/random.bin" "$work/single/random.bin" || problem "get of one file differs"
peer 0 "" --name tester put "$work/single/random.bin"
cmp -s "$share/tree/sub/random.bin" "$share/random.bin" || problem "put of one file differs"
# The same with the common protocol only (no extension offer, the 16384-byte window).
peer 0 "" --name tester --plain get 'tree\sub\random.bin' "$work/plain"
cmp -s "$share/tree/sub/random.bin" "$work/plain/random.bin" || problem "--plain get differs"
peer 0 "" --name tester --plain put "$work/plain/random.bin" plain
cmp -s "$share/tree/sub/random.bin" "$share/plain/random.bin" || problem "--plain put differs"
ls "$share" "$work/down/tree" "$work/single" | grep -q '\.tmp$' && problem "temporary files left"

# ---- Listing and file management ----
peer 0 "" --name tester ls tree
grep -qE '^ +<DIR> +sub\\$' "$work/out" || problem "ls does not show the folder sub"
grep -qE '^ +6  [0-9-]+ [0-9:]+  a\.txt$' "$work/out" || problem "ls does not show a.txt with its size"
peer 0 "tree\\NewFolder" --name tester mkdir tree
peer 0 "tree\\NewFolder1" --name tester mkdir tree
peer 0 "tree\\NewFile.txt" --name tester newfile tree
[[ -d $share/tree/NewFolder1 && -f $share/tree/NewFile.txt ]] || problem "mkdir/newfile made nothing"
peer 1 "Error renaming file a.txt" --name tester mv 'tree\a.txt' 'tree\empty.txt'
[[ $(cat "$share/tree/a.txt") == hello ]] || problem "a refused rename changed a.txt"
peer 0 "" --name tester mv 'tree\a.txt' 'tree\renamed.txt'
[[ -f $share/tree/renamed.txt && ! -e $share/tree/a.txt ]] || problem "mv did not rename"
peer 0 "" --name tester rm 'back\' 'random.bin'
[[ ! -e $share/back && ! -e $share/random.bin ]] || problem "rm left files"
peer 1 "Error deleting file" --name tester rm 'no such file'

# ---- Refusals ----
peer 1 "Not permited" --name eve put "$work/single/random.bin"
peer 1 "File deletion is not permitted" --name eve rm 'tree\renamed.txt'
peer 1 "File renaming is not permitted" --name eve mv 'tree\renamed.txt' 'tree\x.txt'
peer 1 "Folder creation is not permitted" --name eve mkdir tree
peer 1 "File creation is not permitted" --name eve newfile tree
[[ -f $share/tree/renamed.txt ]] || problem "a refused request changed the folder"
for path in '..\outside\secret.txt' "${work#/}/outside/secret.txt" '/etc/passwd' 'C:\secret.txt'; do
  peer 1 "" --name tester get "$path" "$work/stolen"
done
peer 1 "Path outside the shared folder" --name tester ls '..\outside'
peer 1 "" --name tester put "$work/single/random.bin" '..\outside'
[[ ! -e $work/stolen && ! -e $work/outside/random.bin ]] || problem "a path outside was used"
[[ $(ls "$work/outside") == secret.txt ]] || problem "the outside folder changed"
peer 1 "File not found" --name tester get 'tree\missing.txt' "$work/down"

kill -TERM "$pid_server"
wait "$pid_server" || problem "kvnetd exited with $?"
grep -qF "SendFileHead: $share/tree/sub/random.bin" "$work/server.log" || problem "no SendFileHead line"
grep -qF "HaveFileTail" "$work/server.log" || problem "no HaveFileTail line"
exit $fail
