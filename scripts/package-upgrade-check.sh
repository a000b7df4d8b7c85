#!/usr/bin/env bash
# A rollout never stops at a question: the built package is installed into a scratch root
# (dpkg --instdir, maintainer scripts run without chroot), the site edits NIRT.ini, then a
# later package whose shipped configuration differs is installed over it with no terminal.
# Also the step from a release that still shipped NIRT.ini as a conffile.
# Usage: package-upgrade-check.sh PACKAGE.deb   (a few seconds; fakeroot when not root)
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

as_root=()
[ "$(id -u)" = 0 ] || as_root=(fakeroot)

fail() { echo "package-upgrade-check: $*" >&2; exit 1; }

# A copy of the package with another version and, when asked, a changed template or the
# configuration as a conffile (the older layout).
variant() { # variant OUT VERSION MODE(changed|conffile)
  local out=$1 version=$2 mode=$3 tree=$work/tree-$2
  "${as_root[@]}" dpkg-deb -R "$deb" "$tree"
  sed -i "s/^Version: .*/Version: $version/" "$tree/DEBIAN/control"
  case $mode in
    changed) printf ';NewKey=shipped later\n' >>"$tree/usr/share/nirt/NIRT.ini" ;;
    conffile)
      mkdir -p "$tree/etc/nirt"
      cp "$tree/usr/share/nirt/NIRT.ini" "$tree/etc/nirt/NIRT.ini"
      echo /etc/nirt/NIRT.ini >"$tree/DEBIAN/conffiles"
      rm -f "$tree/DEBIAN/postinst" ;;
  esac
  (cd "$tree" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  "${as_root[@]}" dpkg-deb -b --root-owner-group "$tree" "$out" >/dev/null
}

dpkg_in() { # dpkg_in ROOT ARGS...: the root's own database, no terminal to ask on
  local root=$1
  shift
  "${as_root[@]}" dpkg --instdir="$root" --admindir="$root/var/lib/dpkg" --force-script-chrootless \
    --force-depends --force-not-root --log=/dev/null "$@" </dev/null
}

new_root() {
  local root=$work/$1
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  echo "$root"
}

site_edit() { printf '; the site\n[MAIN]\nUser=SITE\nRegistryClientEntityId=%s\n' "$2" >"$1/etc/nirt/NIRT.ini"; }

status_of() { dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${db:Status-Abbrev}' nirt; }

version=$(dpkg-deb -f "$deb" Version)
variant "$work/later.deb" "$version+later" changed
variant "$work/older.deb" "0.0.0.1-1" conffile

echo "== install, site edit, upgrade to a package with a changed shipped configuration"
root=$(new_root fresh)
dpkg_in "$root" -i "$deb" >"$work/out" 2>&1 || { cat "$work/out"; fail "the installation failed"; }
cmp "$root/etc/nirt/NIRT.ini" "$root/usr/share/nirt/NIRT.ini" || fail "postinst did not make NIRT.ini from the template"
[ "$(stat -c %a "$root/etc/nirt/NIRT.ini")" = 644 ] || fail "NIRT.ini is not 0644"
site_edit "$root" 11111111-2222-3333-4444-555555555555
cp "$root/etc/nirt/NIRT.ini" "$work/site.ini"
dpkg_in "$root" -i "$work/later.deb" >"$work/out" 2>&1 || { cat "$work/out"; fail "the upgrade failed"; }
grep -qi "configuration file" "$work/out" && { cat "$work/out"; fail "the upgrade asked about the configuration"; }
[ "$(status_of "$root")" = "ii " ] || fail "nirt is left $(status_of "$root") after the upgrade"
cmp "$root/etc/nirt/NIRT.ini" "$work/site.ini" || fail "the upgrade changed the site's NIRT.ini"
grep -q NewKey "$root/usr/share/nirt/NIRT.ini" || fail "the later template is not in place"
echo "upgraded without a question, the site's NIRT.ini kept"

echo "== purge deletes the site's file"
dpkg_in "$root" --purge nirt >"$work/out" 2>&1 || { cat "$work/out"; fail "the purge failed"; }
[ ! -e "$root/etc/nirt/NIRT.ini" ] || fail "the purge left /etc/nirt/NIRT.ini"
[ ! -e "$root/etc/nirt" ] || fail "the purge left /etc/nirt"

echo "== from the release that shipped NIRT.ini as a conffile"
root=$(new_root older)
dpkg_in "$root" -i "$work/older.deb" >"$work/out" 2>&1 || { cat "$work/out"; fail "the older release did not install"; }
site_edit "$root" 66666666-7777-8888-9999-000000000000
cp "$root/etc/nirt/NIRT.ini" "$work/site.ini"
dpkg_in "$root" -i "$deb" >"$work/out" 2>&1 || { cat "$work/out"; fail "the upgrade from the conffile release failed"; }
grep -qi "configuration file" "$work/out" && { cat "$work/out"; fail "the upgrade asked about the configuration"; }
[ "$(status_of "$root")" = "ii " ] || fail "nirt is left $(status_of "$root") after the upgrade"
cmp "$root/etc/nirt/NIRT.ini" "$work/site.ini" || fail "the upgrade changed the site's NIRT.ini"
echo "upgraded without a question, the site's NIRT.ini kept"
echo "== package upgrade checks passed"
