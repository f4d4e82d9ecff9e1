#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests (those whose code crosses threads also under
# ThreadSanitizer), the fuzz targets briefly, and the end-to-end scenarios of the real shell under a
# private X server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

# The test build: clang with AddressSanitizer and UndefinedBehaviorSanitizer, libFuzzer targets, and
# the frontend pointed at the loopback test server (on the ports SHELL_E2E_HUB_PORT and
# SHELL_E2E_REMOTE_PORT name, 47801 and 47802 by default, so that two runs can share a machine).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSHELL_SANITIZE=ON -DSHELL_BUILD_FUZZ=ON -DSHELL_E2E=ON \
  -DSHELL_E2E_HUB_PORT="${SHELL_E2E_HUB_PORT:-47801}" \
  -DSHELL_E2E_REMOTE_PORT="${SHELL_E2E_REMOTE_PORT:-47802}"
cmake --build build/test -j "$jobs"

# The shipped configuration with g++, so both compilers keep the build warning-free.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHELL_BUILD_TESTS=OFF
cmake --build build/release -j "$jobs"

# The Debian package of the shipped build, checked as a distribution would check it.
(cd build/release && cpack)
bash packaging/linux/check-deb.sh build/release/package/tarnwick_*.deb

# The unit tests whose code crosses threads, under ThreadSanitizer: a build of its own with only the
# core libraries and those tests (no backend, no display). A report fails the run.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSHELL_TSAN=ON
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
bash scripts/with-display.sh ctest --test-dir build/test --output-on-failure -j "$jobs" "$@"
