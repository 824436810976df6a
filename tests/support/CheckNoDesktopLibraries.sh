#!/usr/bin/env bash
# Fails when a plug-in module needs a desktop toolkit: GTK, GDK or WebKit anywhere among the
# libraries it loads, or GLib's libraries as its own direct needs. A module loaded into a host that
# runs another GTK would break it; the editor lives in its own process instead. (GLib itself may
# arrive through the audio decoders, as it does into every GTK 2 host.)
set -u
status=0
for module in "$@"; do
  if [ ! -f "$module" ]; then
    echo "missing module: $module" >&2
    status=1
    continue
  fi
  toolkit=$(ldd "$module" | grep -Ei 'lib(gtk|gdk-|gdk_x11|webkit|javascriptcore)' || true)
  direct=$(readelf -d "$module" | grep NEEDED | grep -Ei 'lib(glib|gobject|gio|gtk|gdk|webkit)' || true)
  if [ -n "$toolkit$direct" ]; then
    echo "$module needs desktop libraries:" >&2
    echo "$toolkit$direct" >&2
    status=1
  fi
done
exit $status
