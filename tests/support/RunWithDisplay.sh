#!/usr/bin/env bash
# Runs a program on a virtual X display of its own, with private user folders, and passes its exit
# status on. Exits 77 (the test runner's "skipped") only when no display can be made.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "RunWithDisplay: Xvfb is not installed" >&2
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvanthe-display.XXXXXX")
mkdir -p "$scratch/run" "$scratch/cache" "$scratch/data" "$scratch/config" "$scratch/home"
chmod 700 "$scratch/run"
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 3840x2400x24 -nolisten tcp -noreset 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
display=""
read -r -t 20 display <"$scratch/display" || true
if [ -z "$display" ]; then
  echo "RunWithDisplay: Xvfb did not start" >&2
  cat "$scratch/xvfb.log" >&2
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$scratch"
  exit 77
fi
export DISPLAY=":$display"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export XDG_RUNTIME_DIR="$scratch/run" XDG_CACHE_HOME="$scratch/cache" XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config" HOME="$scratch/home"
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
rm -rf "$scratch"
exit $status
