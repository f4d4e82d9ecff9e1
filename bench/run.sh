#!/usr/bin/env bash
# The benchmark suite in one command: builds the shell (end-to-end configuration, Release, no
# sanitizers), the bare-engine baseline and the pipeline's micro benchmark, then measures the shell
# against the baseline under a private X server and writes bench/results/report.md and chart.svg.
#
#   bash bench/run.sh [options of bench/e2e_bench.py, e.g. --runs 5]
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_JOBS (ninja -j, default 2),
# BENCH_IDLE_WAIT (seconds to wait for the machine to quieten before measuring, default 300),
# CC and CXX (compilers of a new build directory; clang by default, as in the development builds).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
# Ports of their own, so that the end-to-end tests may run on the machine at the same time.
hub_port=47811
remote_port=47812

if command -v clang++ >/dev/null; then
  export CC=${CC:-clang} CXX=${CXX:-clang++}
fi
# SHELL_STARTUP_TRACE: the shell writes its start-up steps to standard error (base/startup_trace.h);
# only an end-to-end build such as this one accepts it.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHELL_SANITIZE=OFF \
  -DSHELL_E2E=ON -DSHELL_E2E_HUB_PORT=$hub_port -DSHELL_E2E_REMOTE_PORT=$remote_port \
  -DSHELL_BUILD_BENCH=ON -DSHELL_BUILD_TESTS=OFF -DSHELL_STARTUP_TRACE=ON >/dev/null
ninja -C "$build" -j "${BENCH_JOBS:-2}" tarnwick shell_ipc_extension bench_baseline pipeline_bench

# The start-up runs under a session bus with the usual desktop services start the desktop portal
# when it is there. Where Debian's package is not installed, it is unpacked into the build tree
# (not installed, so that nothing else on the machine starts talking to it); without it those runs
# go on with the services that are installed, and the report names them.
# The portal links PipeWire and the document portal FUSE: a machine without them gets their
# libraries unpacked beside it too, or those services would fail to start and the runs would go on
# without them.
portal_root=$build/desktop-portal
if [ ! -x /usr/libexec/xdg-desktop-portal ]; then
  mkdir -p "$portal_root/debs"
  for package in xdg-desktop-portal libfuse3-3 libpipewire-0.3-0; do
    ls "$portal_root/debs/${package}_"*.deb >/dev/null 2>&1 && continue
    if (cd "$portal_root/debs" && apt-get download "$package" >/dev/null 2>&1); then
      dpkg-deb -x "$portal_root/debs/${package}_"*.deb "$portal_root"
    else
      echo "bench: $package could not be fetched; the desktop bus may run without the portal"
    fi
  done
fi
export BENCH_PORTAL_ROOT=$portal_root

# The idle runs minimise a window and cover it with another, which needs a window manager: the
# private X server has none, so a small one is started for those runs. Installed from Debian's
# package when this runs as root; otherwise those states are reported as not measured.
if ! command -v openbox >/dev/null || ! command -v xdotool >/dev/null || ! command -v xmessage >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends openbox xdotool x11-utils >/dev/null 2>&1 ||
      echo "bench: openbox, xdotool or x11-utils could not be installed; idle states that need a window manager are not measured"
  else
    echo "bench: openbox, xdotool and x11-utils are needed for the idle runs (apt-get install openbox xdotool x11-utils as root); idle states that need a window manager are not measured"
  fi
fi

# Load from other work skews absolute figures (the ratios less so); wait a while for it to drop
# below one busy CPU, and measure anyway afterwards: the report states the load.
deadline=$((SECONDS + ${BENCH_IDLE_WAIT:-300}))
while (($(awk '{ print ($1 >= 1.0) }' /proc/loadavg))) && ((SECONDS < deadline)); do
  echo "bench: waiting for the load to drop ($(cut -d' ' -f1-3 /proc/loadavg))"
  sleep 15
done

exec "$root/scripts/with-display.sh" python3 "$root/bench/e2e_bench.py" \
  --shell "$build/tarnwick" \
  --baseline "$build/bench/baseline/bench_baseline" \
  --pipeline-bench "$build/bench/pipeline_bench" \
  --cert "$build/e2e-tls/cert.pem" --key "$build/e2e-tls/key.pem" \
  --hub-port $hub_port --remote-port $remote_port \
  --out "$root/bench/results" "$@"
