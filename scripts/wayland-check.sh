#!/usr/bin/env bash
# Runs the shell's Wayland scenarios (tests/e2e/t_wayland.py) under a headless Wayland compositor
# (weston, Debian package weston) with a private D-Bus session, against the test build that
# scripts/test.sh makes (build/test, or the build folder given). The X11 scenarios drive the
# window with X11 tools; these ones only read what the page and the process report.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
if ! command -v weston >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends weston >/dev/null
  else
    echo "weston is needed: sudo apt-get install weston, or run this as root" >&2
    exit 1
  fi
fi
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "no test build in $build: run scripts/test.sh first" >&2; exit 1; }
setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }

tmp=$(mktemp -d)
trap 'kill "${weston_pid:-}" 2>/dev/null || true; wait "${weston_pid:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/runtime"
export XDG_RUNTIME_DIR="$tmp/runtime"
# A small output, so the scenarios also see the window kept within it.
weston --backend=headless-backend.so --socket=wayland-e2e --width=1366 --height=768 \
  --idle-time=0 >"$tmp/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 1 200); do
  [ -S "$XDG_RUNTIME_DIR/wayland-e2e" ] && break
  kill -0 "$weston_pid" 2>/dev/null || { cat "$tmp/weston.log" >&2; echo "weston failed" >&2; exit 1; }
  sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/wayland-e2e" ] || { echo "weston did not start" >&2; exit 1; }

unset DISPLAY
export WAYLAND_DISPLAY=wayland-e2e GDK_BACKEND=wayland
export SHELL_BIN="$build/tarnwick"
export SHELL_E2E_CERT="$build/e2e-tls/cert.pem" SHELL_E2E_KEY="$build/e2e-tls/key.pem"
export SHELL_E2E_HUB_PORT="$(setting SHELL_E2E_HUB_PORT)" SHELL_E2E_REMOTE_PORT="$(setting SHELL_E2E_REMOTE_PORT)"
rc=0
for name in $(python3 tests/e2e/run.py --list wayland | tr ';' ' '); do
  dbus-run-session -- python3 tests/e2e/run.py wayland "$name" || rc=1
done
exit $rc
