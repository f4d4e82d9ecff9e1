#!/usr/bin/env bash
# Serves the demo hub (demo/hub) from loopback over HTTPS and opens a build of the shell pointed at
# it, so that one can see what the page bridge gives a page: the globals, an invoke and its refusal,
# the transport in use and a drag region.
#
# The demo build lives in build/demo, configured with the demo hub as its frontend and a certificate
# made for this run as the one certificate that host may present. The shipped build is untouched and
# keeps the real hub's address. DEMO_PORT chooses the loopback port (default 47811).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

port=${DEMO_PORT:-47811}
build=build/demo
mkdir -p "$build/tls"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSHELL_BUILD_TESTS=OFF \
  -DSHELL_FRONTEND_URL="https://127.0.0.1:$port/" \
  -DSHELL_TEST_TRUSTED_CERT="$PWD/$build/tls/cert.pem"
cmake --build "$build" -j "$(nproc)"
# Run the program as installed, wherever the build tree keeps it.
cmake --install "$build" --prefix "$build/install" >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: run this from a desktop session, or under a virtual one:" >&2
  echo "  bash scripts/with-display.sh bash scripts/demo.sh" >&2
  exit 1
fi

# A new key and certificate for every run; the shell reads the certificate when it starts.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$build/tls/key.pem" -out "$build/tls/cert.pem" \
  2>/dev/null

python3 demo/serve.py "$port" "$build/tls/cert.pem" "$build/tls/key.pem" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || { echo "the demo hub did not start (port $port in use?)" >&2; exit 1; }
  sleep 0.1
done

# The demo keeps its webview data (storage, cache) apart from the real application's.
export XDG_DATA_HOME="$PWD/$build/profile/data" XDG_CACHE_HOME="$PWD/$build/profile/cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
echo "Opening the shell on https://127.0.0.1:$port/ (close its window to end the demo)"
"$build/install/bin/tarnwick"
