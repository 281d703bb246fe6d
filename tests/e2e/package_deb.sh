#!/usr/bin/env bash
# The Debian package: packages the build tree with its CPack configuration (or takes the .deb
# given as KV_PACKAGE_DEB), checks the file list, lets lintian look for errors, checks both
# service units with systemd-analyze where it works, unpacks the package into a throw-away
# root and runs that tree's kvnetd, configured with its own --set, against that tree's kvtool.
# Usage: package_deb.sh BUILD_DIR   (exit 77: skipped, the tree is not one to package)
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/lib/common.bash"
use_workdir
loopback_env

cache=$build/CMakeCache.txt
if grep -q '^KV_SANITIZE:BOOL=ON' "$cache" || [[ ! -x $build/kvnet ]]; then
  echo "SKIP: a sanitizer build or a build without the desktop program is not packaged"
  exit 77
fi
for tool in dpkg-deb lintian cpack; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/deps.sh test)"; exit 1; }
done

# ---- The package ----
deb=${KV_PACKAGE_DEB:-}
if [[ -z $deb ]]; then
  if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1; then
    echo "FAIL: cpack"
    sed 's/^/    /' "$work/cpack.log"
    exit 1
  fi
  deb=$(ls "$work"/pkg/korvanta-net_*_amd64.deb)
fi
echo "ok   package $(basename "$deb")"

# ---- Its files and fields ----
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for f in /usr/bin/kvnet /usr/bin/kvnetd /usr/bin/kvhub /usr/bin/kvtool \
  /usr/share/applications/korvanta-net.desktop \
  /usr/share/icons/hicolor/scalable/apps/korvanta-net.svg \
  /usr/share/man/man1/kvnet.1.gz /usr/share/man/man1/kvnetd.1.gz \
  /usr/share/man/man1/kvhub.1.gz /usr/share/man/man1/kvtool.1.gz \
  /usr/lib/systemd/system/kvnetd.service /usr/lib/systemd/user/kvnetd.service \
  /usr/share/doc/korvanta-net/copyright /usr/share/doc/korvanta-net/changelog.Debian.gz \
  /usr/share/lintian/overrides/korvanta-net; do
  grep -qxF "$f" "$work/contents" || problem "the package lacks $f"
done
# Sounds and help page: whatever the sources hold goes into the package.
src=$(cd "$(dirname "$0")/../.." && pwd)
for f in "$src"/Media/*.wav "$src/kvnet.html"; do
  [[ -f $f ]] || continue
  rel=${f#"$src"/}
  grep -qxF "/usr/share/korvanta-net/$rel" "$work/contents" || problem "the package lacks $rel"
done
# Nothing but these folders (no build files, no test programs).
if grep -vE '^/usr/(bin/kv(net|netd|hub|tool)$|share/|lib/systemd/(system|user)/)|/$' \
  "$work/contents" >"$work/stray"; then
  problem "unexpected files in the package:"
  sed 's/^/    /' "$work/stray"
fi
for field in Depends Section Maintainer Homepage Description; do
  value=$(dpkg-deb --field "$deb" "$field")
  [[ -n $value ]] || problem "control field $field is empty"
done
[[ $(dpkg-deb --field "$deb" Section) == net ]] || problem "section is not net"
# Computed from the programs' libraries: the C++ runtime and Qt at least.
deps=$(dpkg-deb --field "$deb" Depends)
for lib in libstdc++6 libqt6widgets6 libc6; do
  [[ $deps == *"$lib"* ]] || problem "Depends lacks $lib: $deps"
done

# ---- lintian: no errors ----
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
if grep -q '^E:' "$work/lintian"; then
  problem "lintian reports errors:"
  sed 's/^/    /' "$work/lintian"
else
  echo "ok   lintian: no errors ($(grep -c '^W:' "$work/lintian" || true) warnings)"
  grep '^W:' "$work/lintian" | sed 's/^/    /' || true
fi

# ---- Unpacked into a throw-away root ----
root=$work/root
dpkg -x "$deb" "$root"
for p in kvnet kvnetd kvhub kvtool; do
  if ldd "$root/usr/bin/$p" | grep -q 'not found'; then
    problem "$p misses libraries:"
    ldd "$root/usr/bin/$p" | grep 'not found' | sed 's/^/    /'
  fi
done
# The changelog's latest entry is this version (a version bump needs a changelog entry).
latest=$(gzip -dc "$root/usr/share/doc/korvanta-net/changelog.Debian.gz" | head -n 1 |
  sed -n 's/^korvanta-net (\([^)]*\)).*/\1/p')
check "latest changelog entry" "$(dpkg-deb --field "$deb" Version)" "$latest"
for page in kvnet kvnetd kvhub kvtool; do
  gzip -t "$root/usr/share/man/man1/$page.1.gz" || problem "$page.1.gz is not gzip data"
done

# Both units as systemd reads them, with ExecStart pointing into the unpacked tree (the
# programs are not installed on this machine). systemd-analyze reports problems as text and
# still exits 0 for some, so any output counts.
verify_unit() {
  local mode=$1 unit=$2 dir=$work/units/$1
  mkdir -p "$dir"
  sed "s|/usr/bin/kvnetd|$root/usr/bin/kvnetd|" "$unit" >"$dir/kvnetd.service"
  local rc=0
  (cd "$dir" && XDG_RUNTIME_DIR=$work timeout 60 systemd-analyze $mode verify --man=no \
    ./kvnetd.service) >"$work/verify" 2>&1 || rc=$?
  if [[ $rc -ne 0 || -s $work/verify ]]; then
    problem "systemd-analyze ${mode:---system} verify kvnetd.service:"
    sed 's/^/    /' "$work/verify"
  else
    echo "ok   systemd-analyze ${mode:---system} verify kvnetd.service"
  fi
}
# systemd-analyze needs no running systemd, but it must work here at all.
probe=$work/units/probe
mkdir -p "$probe"
printf '[Service]\nExecStart=/bin/true\n' >"$probe/probe.service"
if command -v systemd-analyze >/dev/null &&
  (cd "$probe" && timeout 60 systemd-analyze verify --man=no ./probe.service) >/dev/null 2>&1; then
  verify_unit "" "$root/usr/lib/systemd/system/kvnetd.service"
  verify_unit --user "$root/usr/lib/systemd/user/kvnetd.service"
else
  echo "skip systemd-analyze verify: not available or not working here"
fi
# The system unit runs kvnetd as its own user with its state under /var/lib/kvnetd.
unit=$root/usr/lib/systemd/system/kvnetd.service
for line in DynamicUser=yes StateDirectory=kvnetd Environment=KVNET_HOME=/var/lib/kvnetd \
  NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes; do
  grep -qxF "$line" "$unit" || problem "the system unit lacks $line"
done

# ---- The unpacked kvnetd, configured with its own --set, serving its folder ----
home=$work/home
share=$work/share
mkdir -p "$share/Docs"
printf 'hello from the package\n' >"$share/Docs/packaged-note.txt"
port=$(free_port)
if ! "$root/usr/bin/kvnetd" --home "$home" --set MyName=packaged "MyPort=$port" \
  ConnectionMethod=2 Intranet=1 "MyFolder=$share" >"$work/set.log" 2>&1; then
  problem "kvnetd --set failed"
  sed 's/^/    /' "$work/set.log"
fi
grep -qx "MyPort=$port" "$home/kvnet.con" || problem "kvnetd --set did not write MyPort"
# A refused value leaves the file as it was and says why.
cp "$home/kvnet.con" "$work/con.before"
rc=0
"$root/usr/bin/kvnetd" --home "$home" --set MyPort=99999 >"$work/bad.log" 2>&1 || rc=$?
check "kvnetd --set MyPort=99999 exit code" 1 "$rc"
grep -qF "MyPort must be a number from 1 to 65535" "$work/bad.log" || problem "no reason given"
cmp -s "$home/kvnet.con" "$work/con.before" || problem "a refused --set changed kvnet.con"

"$root/usr/bin/kvnetd" --home "$home" >"$work/packaged.log" 2>&1 &
pids+=($!)
pid_packaged=$!
wait_log packaged "Start listening on port $port" || true
rc=0
"$root/usr/bin/kvtool" peer "127.0.0.1:$port" --name x ls Docs >"$work/ls" 2>"$work/ls.err" || rc=$?
check "kvtool peer ls exit code" 0 "$rc"
grep -qF "packaged-note.txt" "$work/ls" || {
  problem "kvtool peer ls does not list the shared file"
  sed 's/^/    /' "$work/ls" "$work/ls.err"
}
stop packaged

exit $fail
