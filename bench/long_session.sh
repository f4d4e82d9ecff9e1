#!/usr/bin/env bash
# The long session in one command: builds the shell for the end-to-end pages in Release without
# sanitizers, then runs bench/long_session.py under a private X server and writes
# bench/results/long-session/ (report.md, summary.md, figures.json, curve.svg).
#
#   bash bench/long_session.sh [options of bench/long_session.py, e.g. --calls 200000]
#
# Environment: LONG_SESSION_BUILD_DIR (default build/long-session), LONG_SESSION_JOBS (ninja -j,
# default 2), CC and CXX (compilers of a new build directory; clang by default).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LONG_SESSION_BUILD_DIR:-$root/build/long-session}
# Ports of their own, so that the tests, the soak and the benchmark may run at the same time.
hub_port=47851
remote_port=47852

if command -v clang++ >/dev/null; then
  export CC=${CC:-clang} CXX=${CXX:-clang++}
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHELL_SANITIZE=OFF \
  -DSHELL_E2E=ON -DSHELL_E2E_HUB_PORT=$hub_port -DSHELL_E2E_REMOTE_PORT=$remote_port >/dev/null
ninja -C "$build" -j "${LONG_SESSION_JOBS:-2}" tarnwick shell_ipc_extension xclose

export SHELL_BIN=$build/tarnwick
export SHELL_E2E_CERT=$build/e2e-tls/cert.pem SHELL_E2E_KEY=$build/e2e-tls/key.pem
export SHELL_E2E_HUB_PORT=$hub_port SHELL_E2E_REMOTE_PORT=$remote_port
export SHELL_E2E_TOOLS=$build/tests/e2e
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
exec "$root/scripts/with-display.sh" python3 "$root/bench/long_session.py" \
  --out "$root/bench/results/long-session" --commit "$commit" "$@"
