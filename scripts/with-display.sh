#!/usr/bin/env bash
# Runs a command under a private X server (Xvfb) and a private D-Bus session bus, whatever the
# caller has: the tests must see the same empty desktop on every machine.
set -euo pipefail

tmp=$(mktemp -d)
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; wait "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT

# Xvfb writes the display number to the given descriptor once it accepts connections.
Xvfb -displayfd 5 -screen 0 1920x1200x24 -nolisten tcp 5>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; echo "Xvfb failed to start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$tmp/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# A login session provides a private runtime directory; the engine's sandbox keeps its bus proxy
# sockets there and cannot start a web process without one.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  mkdir -m 700 "$tmp/runtime"
  export XDG_RUNTIME_DIR="$tmp/runtime"
fi
export NO_AT_BRIDGE=${NO_AT_BRIDGE:-0}

dbus-run-session -- "$@"
