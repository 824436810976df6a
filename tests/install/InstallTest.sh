#!/usr/bin/env bash
# Installs the built tree with scripts/install into a throw-away HOME, as a musician would, and
# checks the installation from outside: the files are where Linux hosts and menus look, real hosts'
# scanners index both plug-ins there, our VST3 and CLAP hosts open the editor of the installed
# modules and the page draws, the installed renderer renders a factory preset that plays a sample
# by its name alone, and scripts/install --uninstall takes back everything it put there.
# Usage: InstallTest.sh SOURCE_DIR BUILD_DIR ARDOUR_VST3_SCANNER QTRACTOR_PLUGIN_SCAN GUI_TEST_PROGRAM
set -u
source_dir=$1
build_dir=$2
ardour_scanner=$3
qtractor_scan=$4
gui_tests=$5
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/corvanthe-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$home"
export HOME="$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
# Only this installation: nothing from the machine's own shared data folders.
export XDG_DATA_DIRS="$work/no-shared-data"

fail() {
  echo "FAILED: $*"
  exit 1
}
listing() { (cd "$home" && find . -mindepth 1 | LC_ALL=C sort); }

echo "== scripts/install into $home"
CORVANTHE_BUILD_DIR="$build_dir" "$source_dir/scripts/install" || fail "scripts/install"
installed=$(listing)

vst3=$(echo "$home"/.vst3/Corvanthe.vst3/Contents/*-linux/Corvanthe.so)
[ -f "$vst3" ] || fail "not installed: the VST3 module in ~/.vst3/Corvanthe.vst3/Contents"
for f in .clap/Corvanthe.clap \
         .local/bin/corvanthe .local/bin/corvanthe-render .local/bin/corvanthe-preset-check \
         .local/share/corvanthe/corvanthe-editor .local/share/corvanthe/web/index.html \
         ".local/share/corvanthe/Grand Piano C4.wav" .local/share/corvanthe/MuseScore_General-LICENSE.txt \
         .local/share/applications/corvanthe.desktop .local/share/icons/hicolor/scalable/apps/corvanthe.svg; do
  [ -e "$home/$f" ] || fail "not installed: ~/$f"
done
for p in .local/bin/corvanthe .local/bin/corvanthe-render .local/share/corvanthe/corvanthe-editor; do
  [ -x "$home/$p" ] || fail "not executable: ~/$p"
done
grep -qx "Exec=$home/.local/bin/corvanthe" "$home/.local/share/applications/corvanthe.desktop" ||
  fail "the menu entry does not start the installed program"
grep -qx "Icon=corvanthe" "$home/.local/share/applications/corvanthe.desktop" || fail "the menu entry has no icon"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$home/.local/share/applications/corvanthe.desktop" || fail "the menu entry is not valid"
fi
# The installed bundle carries no copy of the resources: it finds the shared ones.
[ ! -e "$home/.vst3/Corvanthe.vst3/Contents/Resources" ] || fail "the installed bundle holds its own resources"

clap=$home/.clap/Corvanthe.clap

echo "== Hosts' scanners on ~/.vst3 and ~/.clap"
scan() {
  local kind=$1 scanner=$2 module=$3 status
  "$here/entry/RunHostScanner.sh" "$kind" "$scanner" "$module" >"$work/scan.log" 2>&1
  status=$?
  if [ "$status" -eq 77 ]; then
    echo "skipped: $(tail -n 1 "$work/scan.log")"
  elif [ "$status" -ne 0 ]; then
    cat "$work/scan.log"
    fail "$kind's scanner did not index the installed plug-in"
  else
    echo "$kind: found Corvanthe in $module"
  fi
}
scan ardour "$ardour_scanner" "$home/.vst3/Corvanthe.vst3"
scan qtractor "$qtractor_scan" "$clap"

echo "== The installed renderer plays a factory preset by its name"
(cd "$work" && "$home/.local/bin/corvanthe-render" --preset "Grand Piano" --phrase -o "$work/piano.wav") \
  >"$work/render.log" 2>&1
status=$?
cat "$work/render.log"
[ "$status" -eq 0 ] || fail "corvanthe-render --preset \"Grand Piano\" exit status $status"
[ -s "$work/piano.wav" ] || fail "no audio written"
if grep -q -- "-inf" "$work/render.log"; then fail "the render is silent"; fi

echo "== Our VST3 and CLAP hosts open the editor of the installed modules"
# The GUI program's own private data home is left out for installed modules: they must find their
# resources through this HOME's data folder, as they do on a musician's machine.
"$here/support/RunWithDisplay.sh" env -u XDG_DATA_HOME HOME="$home" XDG_DATA_DIRS="$XDG_DATA_DIRS" \
  CORVANTHE_TEST_VST3_MODULE="$vst3" CORVANTHE_TEST_CLAP_MODULE="$clap" "$gui_tests" \
  --gtest_filter='Vst3EditorTest.ThePageDrawsInsideTheHostWindowAtScalesOneAndTwo:ClapEditorTest.ThePageDrawsInsideTheHostWindowAtScalesOneAndTwo' \
  >"$work/gui.log" 2>&1
status=$?
if [ "$status" -eq 77 ]; then
  echo "skipped: no virtual display"
elif [ "$status" -ne 0 ]; then
  cat "$work/gui.log"
  fail "the installed plug-ins' editors"
else
  grep -E '^\[ +(OK|PASSED) ' "$work/gui.log"
  [ "$(grep -c '^\[       OK \]' "$work/gui.log")" -eq 2 ] || { cat "$work/gui.log"; fail "both editor tests must run"; }
fi
used=$(listing)

echo "== scripts/install --uninstall"
"$source_dir/scripts/install" --uninstall || fail "scripts/install --uninstall"
[ ! -e "$home/.local/share/corvanthe" ] || fail "the resources folder is left"
# What is left is only what using the programs made (the user's own folders and their parents);
# nothing that the installation put there.
left=$(listing)
made_by_use=$(LC_ALL=C comm -13 <(echo "$installed") <(echo "$used"))
allowed=$(while IFS= read -r p; do
  [ -n "$p" ] || continue
  while [ "$p" != . ]; do echo "$p"; p=$(dirname "$p"); done
done <<<"$made_by_use" | LC_ALL=C sort -u)
unexpected=$(LC_ALL=C comm -23 <(echo "$left") <(echo "$allowed") | grep -v '^$')
if [ -n "$unexpected" ]; then
  echo "$unexpected"
  fail "uninstall left the files above"
fi
echo "uninstall left nothing of the installation; what using it made stays:"
echo "$made_by_use" | sed 's/^/  ~\//; s/~\/\.\//~\//'

echo "PASSED"
