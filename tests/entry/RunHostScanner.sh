#!/usr/bin/env bash
# Runs a real host's plug-in scanner on a built module, in a throw-away home, prints what the host
# printed and checks it. Usage: RunHostScanner.sh ardour|qtractor SCANNER MODULE
# Exit 77 (skipped) when the scanner is not installed; scripts/setup installs both hosts.
set -u
kind=$1
scanner=$2
module=$3
if [ ! -x "$scanner" ]; then
  echo "not installed: $scanner (scripts/setup installs it)"
  exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
# A sanitised module needs its runtime loaded before the host's own libraries.
if [ -n "${CORVANTHE_PRELOAD:-}" ]; then
  if [ "$kind" = ardour ]; then
    # With the sanitiser runtime preloaded, Ardour's scanner finishes its scan and then hangs in
    # libp11-kit's exit handler (a glibc locale lock), whatever module it scanned; the Release run covers it.
    echo "skipped under the sanitisers: the scanner itself hangs at exit with the runtime preloaded"
    exit 77
  fi
  export LD_PRELOAD="$CORVANTHE_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
fi

expect() {
  if ! grep -qF -- "$1" <<<"$output"; then
    echo "MISSING: $1"
    exit 1
  fi
}

case "$kind" in
  ardour)
    output=$(LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -f -v "$module" 2>&1)
    status=$?
    echo "$output"
    [ "$status" -eq 0 ] || { echo "scanner exit status $status"; exit 1; }
    if grep -qiE '\[(error|warning)\]' <<<"$output"; then echo "the scanner reported a problem"; exit 1; fi
    expect "Found Plugin: Corvanthe"
    expect 'uid="0DE7AEF2DE004E4F516E646C436F7276" name="Corvanthe" vendor="Quendal" category="Instrument|Synth"'
    expect 'n_inputs="0" n_outputs="2"'
    expect 'n_midi_inputs="1" n_midi_outputs="1"'
    ;;
  qtractor)
    output=$(printf 'CLAP:%s\n' "$module" | "$scanner" 2>&1)
    status=$?
    echo "$output"
    [ "$status" -eq 0 ] || { echo "scanner exit status $status"; exit 1; }
    # name | audio in:out | MIDI in:out | controls in:out: no audio in, MIDI in, stereo out is an instrument.
    expect "CLAP|Corvanthe|0:2|1:1|1165:0|"
    ;;
  *)
    echo "unknown host kind: $kind"
    exit 2
    ;;
esac
