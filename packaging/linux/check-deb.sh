#!/usr/bin/env bash
# Checks a built Debian package the way a distribution and a software centre would: lintian on the
# package, and the launcher entry and AppStream metainfo it installs through their validators
# (offline). Usage: check-deb.sh <package.deb>
set -euo pipefail

deb=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== lintian $(basename "$deb")"
# Errors and warnings fail; informational tags are shown. The package carries its own overrides.
lintian --display-info --fail-on error,warning "$deb"

dpkg-deb -x "$deb" "$tmp"
echo "== desktop-file-validate"
desktop=("$tmp"/usr/share/applications/*.desktop)
[ -f "${desktop[0]}" ] || { echo "the package installs no launcher entry" >&2; exit 1; }
desktop-file-validate "${desktop[@]}"
echo "== appstreamcli validate"
metainfo=("$tmp"/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || { echo "the package installs no AppStream metainfo" >&2; exit 1; }
appstreamcli validate --no-net --pedantic "${metainfo[@]}"
echo "== $(basename "$deb"): package checks passed"
