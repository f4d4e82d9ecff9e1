#!/usr/bin/env bash
# The soak and fault scenarios in their full form (tests/e2e/t_soak.py; the test command runs their
# short form): 100,000 invocations on each transport, 40 documents left with calls in flight, a
# minute of flood, and the rest. Builds the shell for the end-to-end tests in Release without
# sanitizers, runs each scenario under a private X server, and writes bench/results/soak/report.md
# and memory.svg (from the figures each scenario leaves in bench/results/soak/figures/).
#
#   bash scripts/soak.sh [scenario ...]     (default: all of them)
#
# Environment: SOAK_BUILD_DIR (default build/soak-release), SOAK_JOBS (ninja -j, default 2), CC
# and CXX (compilers of a new build directory; clang by default, as in the development builds).
# Exits non-zero if any scenario failed; the report says which and why.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SOAK_BUILD_DIR:-$root/build/soak-release}
out=$root/bench/results/soak
# Ports of their own, so that the end-to-end tests and the benchmark may run at the same time.
hub_port=47841
remote_port=47842
scenarios=("$@")
if ((${#scenarios[@]} == 0)); then
  scenarios=(soak navigation killed server_trouble flood)
fi

if command -v clang++ >/dev/null; then
  export CC=${CC:-clang} CXX=${CXX:-clang++}
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHELL_SANITIZE=OFF \
  -DSHELL_E2E=ON -DSHELL_E2E_HUB_PORT=$hub_port -DSHELL_E2E_REMOTE_PORT=$remote_port >/dev/null
ninja -C "$build" -j "${SOAK_JOBS:-2}" tarnwick shell_ipc_extension xclose

export SHELL_BIN=$build/tarnwick
export SHELL_E2E_CERT=$build/e2e-tls/cert.pem SHELL_E2E_KEY=$build/e2e-tls/key.pem
export SHELL_E2E_HUB_PORT=$hub_port SHELL_E2E_REMOTE_PORT=$remote_port
export SHELL_E2E_TOOLS=$build/tests/e2e
export SOAK_SCALE=full SOAK_OUT=$out/figures
mkdir -p "$SOAK_OUT"

started=$(date -u '+%Y-%m-%d %H:%M')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
for scenario in "${scenarios[@]}"; do
  echo "soak: $scenario"
  "$root/scripts/with-display.sh" python3 "$root/tests/e2e/run.py" soak "$scenario" || status=1
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
memory=$(awk '/^MemTotal:/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo)
cat >"$SOAK_OUT/run.json" <<EOF
{
 "date": "$started",
 "machine": "$cpu, $(nproc) CPUs, $memory GiB",
 "load_before": "$load_before",
 "load_after": "$(cut -d' ' -f1-3 /proc/loadavg)",
 "webkitgtk": "$(pkg-config --modversion webkitgtk-6.0)",
 "gtk": "$(pkg-config --modversion gtk4)"
}
EOF
python3 "$root/tests/e2e/t_soak.py" --report "$out"
echo "soak: report in $out/report.md"
exit $status
