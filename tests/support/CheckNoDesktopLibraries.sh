#!/usr/bin/env bash
# Fails when a plug-in module needs a desktop toolkit library (GTK, GDK, WebKit, GLib's GObject):
# a module loaded into a host that runs another GTK would break it. The editor lives in its own
# process instead.
set -u
status=0
for module in "$@"; do
  if [ ! -f "$module" ]; then
    echo "missing module: $module" >&2
    status=1
    continue
  fi
  found=$(ldd "$module" | grep -Ei 'lib(gtk|gdk|webkit|javascriptcore|gobject|gio-|glib)' || true)
  if [ -n "$found" ]; then
    echo "$module needs desktop libraries:" >&2
    echo "$found" >&2
    status=1
  fi
done
exit $status
