#!/usr/bin/env bash
# Builds the workstation package and checks it as the distribution would: lintian (errors fail,
# warnings are listed and explained in the README), the menu entry and the AppStream metadata,
# an upgrade that asks nothing, the manual pages in an English shell.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NIRT_BUILD_DIR:-$root/build}
cd "$root"

rm -f "$build"/nirt_*.deb
cmake --build "$build" --target package -j "$(nproc)"
deb=$(ls "$build"/nirt_*_amd64.deb)
echo "== $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb"

echo "== lintian"
lintian --fail-on error --no-tag-display-limit "$deb"

echo "== desktop-file-validate, appstreamcli validate"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
desktop-file-validate "$work"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$work"/usr/share/metainfo/*.metainfo.xml

bash scripts/package-upgrade-check.sh "$deb"

echo "== man NIRT in an English shell"
for page in NIRT nirt-certstore; do
  LANG=C.UTF-8 LC_ALL=C.UTF-8 MANPATH="$work/usr/share/man" man -P cat "$page" 2>/dev/null | grep -q "ИМЯ" ||
    { echo "man $page finds no page in an English shell" >&2; exit 1; }
done
echo "== package checks passed"
