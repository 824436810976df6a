#!/usr/bin/env bash
# Plays the VST3 plug-in in a real Ardour without a window: the host's scanner indexes the bundle,
# then ardour-lua (dummy audio backend) builds a session with the plug-in on a bus, changes a
# parameter, plays a note and saves, then closes and reopens the session in the same process and
# plays again; a second run reopens the session in a new process, where the module loads afresh.
# Usage: RunArdourSession.sh ARDOUR_LUA SCANNER BUNDLE LUA_SCRIPT. Exit 77 (skipped) when Ardour is
# not installed; scripts/setup installs it.
set -u
lua=$1
scanner=$2
bundle=$3
script=$4
if [ ! -x "$lua" ] || [ ! -x "$scanner" ]; then
  echo "not installed: $lua / $scanner (scripts/setup installs ardour)"
  exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
mkdir -p "$home/.vst3"
ln -s "$(cd "$bundle" && pwd)" "$home/.vst3/Corvanthe.vst3"
if [ -n "${CORVANTHE_PRELOAD:-}" ]; then
  # Ardour's own programs hang at exit with the sanitiser runtime preloaded (see RunHostScanner.sh).
  echo "skipped under the sanitisers: Ardour's programs hang at exit with the runtime preloaded"
  exit 77
fi

LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" "$home/.vst3/Corvanthe.vst3" >/dev/null 2>&1 ||
  { echo "the scanner failed"; exit 1; }

fail=0
# Checks one phase's lines: the plug-in is ours, the changed parameter came back, a note sounds.
check_phase() {
  local phase=$1 lines=$2
  value() { grep "^CHECK $1 " <<<"$lines" | head -1 | cut -d' ' -f3-; }
  [ "$(value name)" = Corvanthe ] || { echo "$phase: the plug-in is not Corvanthe"; fail=1; }
  [ "$(value wave)" = 3.0 ] || { echo "$phase: the changed parameter is not 3"; fail=1; }
  awk -v s="$(value silent)" -v p="$(value playing)" 'BEGIN { exit !(s + 0 < 0.001 && p + 0 > 0.01) }' ||
    { echo "$phase: no sound from the note, or sound without one"; fail=1; }
  grep -q '^CHECK done' <<<"$lines" || { echo "$phase: the script did not finish"; fail=1; }
}
# run MODE PHASE...: one ardour-lua process, which must go through the given phases in order.
run() {
  local mode=$1
  shift
  output=$(timeout 60 "$lua" "$script" "$mode" "$home/session" 2>&1)
  status=$?
  echo "--- $mode (exit $status)"
  grep -E '^(PHASE|CHECK|Error)' <<<"$output"
  [ "$status" -eq 0 ] || { echo "ardour-lua exit status $status"; fail=1; return; }
  for phase in "$@"; do
    # The lines from this phase's heading up to the next heading.
    lines=$(awk -v p="PHASE $phase" '/^PHASE / { on = ($0 == p) } on' <<<"$output")
    [ -n "$lines" ] || { echo "$phase: the phase did not run"; fail=1; continue; }
    check_phase "$phase" "$lines"
  done
}
run create create reopen
[ "$fail" -eq 0 ] && run reload reload
exit $fail
