#!/usr/bin/env bash
# Installs everything the build, the shell and the tests need on Debian 12. Safe to run again:
# it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev clang-format
  # the sanitizers' symbolizer (llvm-symbolizer on the path), so their reports name functions
  llvm
  libgtk-4-dev libwebkitgtk-6.0-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # tests: display server, session bus, input, screenshots, accessibility tree, TLS, WebDriver
  xvfb xauth x11-utils xdotool dbus dbus-x11 at-spi2-core imagemagick openssl
  python3 python3-gi gir1.2-atspi-2.0 gir1.2-gtk-4.0 webkit2gtk-driver nodejs python3-selenium
  # package: icon bitmaps, the Debian package and its checks
  librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream
  # run: fonts and icons for a readable window
  fonts-dejavu-core adwaita-icon-theme
  # the macOS backend's compile check: GNUstep's AppKit headers, GCC's Objective-C runtime headers
  libgnustep-gui-dev gobjc
  # the core's macOS check: libc++'s headers, with the availability markup macOS's library has
  libc++-14-dev libc++abi-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO=(sudo)
  else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root, e.g.: sudo apt-get install -y ${missing[*]}" >&2
    echo "or run this command again as root." >&2
    exit 1
  fi
else
  SUDO=()
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
