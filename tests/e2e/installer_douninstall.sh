#!/usr/bin/env bash
# The built desktop program's second uninstall stage as a child process, run from a copy in
# the temporary folder as the first stage starts it, in a temporary home whose folders all
# have blanks in their names. "-douninstall" with a folder that is not an installation
# deletes nothing; with an installation (program file and marker) it removes the folder, the
# menu entries and the record and writes the removal script, which deletes the copy. The
# program ends in its closing box, so each run is ended by its PID after a bounded wait.
# Usage: installer_douninstall.sh BUILD_DIR
set -euo pipefail
build=$1
source "$(dirname "$0")/lib/common.bash"
use_workdir
if [[ ! -x $build/kvnet ]]; then
  echo "SKIP: $build/kvnet was not built"
  exit 0
fi

export HOME="$work/ho me" XDG_DATA_HOME="$work/da ta" XDG_CONFIG_HOME="$work/con fig"
export TMPDIR="$work/t mp" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen
unset XDG_DESKTOP_DIR KVNET_HOME
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$build/kvnet" "$TMPDIR/kvnet"

# run_second_stage FOLDER: starts the temporary copy with -douninstall FOLDER in the background
run_second_stage() {
  "$TMPDIR/kvnet" -douninstall "$1" >>"$work/kvnet.log" 2>&1 &
  stage=$!
  pids+=("$stage")
}
end_stage() { { kill -KILL "$stage" && wait "$stage"; } 2>/dev/null || true; }

# 1. A folder with a file of the program's name but no marker: refused, nothing deleted.
mkdir -p "$HOME/Documents"
echo keep >"$HOME/Documents/letter.txt"
cp "$build/kvnet" "$HOME/Documents/kvnet"
run_second_stage "$HOME/Documents/"
sleep 3
kill -0 "$stage" 2>/dev/null || problem "the refusing run ended instead of showing its message"
end_stage
check "refused folder keeps its files" "keep kvnet" \
  "$(cat "$HOME/Documents/letter.txt") $(ls "$HOME/Documents" | grep -x kvnet)"
check "no removal script after a refusal" "no" "$([[ -e "$TMPDIR/kvunins.sh" ]] && echo yes || echo no)"

# 2. An installation as the installer leaves it.
inst="$HOME/.local/opt/Korvanta Net"
menu="$XDG_DATA_HOME/applications/Korvanta Net"
mkdir -p "$inst/Media" "$inst/Chat Archive" "$menu" "$HOME/Desktop" "$XDG_CONFIG_HOME/korvanta-net"
cp "$build/kvnet" "$inst/kvnet"
printf 'Korvanta Net installation\nProgram=kvnet\n' >"$inst/kvnet.installed"
echo RIFF >"$inst/Media/Done.wav"
echo hi >"$inst/Chat Archive/bob.txt"
printf '[Settings]\n' >"$inst/kvnet.con"
for name in "Korvanta Net" "Uninstall Korvanta Net"; do
  printf '[Desktop Entry]\nType=Application\nExec="%s/kvnet"\n' "$inst" >"$menu/$name.desktop"
done
printf '[Desktop Entry]\nType=Application\nExec=xdg-open "%s/kvnet.html"\n' "$inst" \
  >"$menu/Korvanta Net Help.desktop"
cp "$menu/Korvanta Net.desktop" "$HOME/Desktop/Korvanta Net.desktop"
printf '[Uninstall\\Korvanta Net]\nDisplayName=Korvanta Net\nUninstallString=%s -uninstall\n' \
  "'$inst/kvnet'" >"$XDG_CONFIG_HOME/korvanta-net/registry.ini"

run_second_stage "$inst/"
removed() { [[ ! -e $inst && ! -e $menu && ! -e "$HOME/Desktop/Korvanta Net.desktop" && -e "$TMPDIR/kvunins.sh" ]]; }
wait_for 20 removed || problem "the installation was not removed within 20 s"
end_stage
check "installation folder removed" "no" "$([[ -e $inst ]] && echo yes || echo no)"
check "folder above it kept" "yes" "$([[ -d "$HOME/.local/opt" ]] && echo yes || echo no)"
check "menu folder removed" "no" "$([[ -e $menu ]] && echo yes || echo no)"
check "record removed" "no" \
  "$(grep -q UninstallString "$XDG_CONFIG_HOME/korvanta-net/registry.ini" && echo yes || echo no)"

# The box was never closed, so the script did not start; run it as the program would.
sh "$TMPDIR/kvunins.sh"
check "temporary folder empty after the script" "" "$(ls -A "$TMPDIR")"
exit $fail
