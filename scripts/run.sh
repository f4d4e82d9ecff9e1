#!/usr/bin/env bash
# Sets up, builds and runs the shell.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHELL_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: run this from a desktop session, or under a virtual one:" >&2
  echo "  bash scripts/with-display.sh bash scripts/run.sh" >&2
  exit 1
fi
exec build/release/tarnwick
