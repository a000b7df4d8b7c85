#!/usr/bin/env bash
# Tries the workstation package on a clean Debian 12 root, as a hospital's IT staff would
# install it: debootstrap, apt-get install ./nirt_*.deb (every dependency from the
# distribution), the program started by a plain user under Xvfb on the embedded demo
# database until its login window shows, nirt-certstore --help, a reinstall over a changed
# configuration, then apt-get purge nirt, which must leave nothing of the package behind.
#
# With --site the workstation is instead configured only as the README's "Installing on
# workstations" says, without a display (NIRT DBPATH and NIRT PASSWORD from standard input,
# User= and the registry keys edited in /etc/nirt/NIRT.ini), against a database made here on
# this machine's Firebird server from db/schema.sql; the signer imports his key with
# nirt-certstore, logs in, signs a document for the organisation and releases it, and the
# rows are checked on the server.
#
#   sudo bash scripts/package-trial.sh [--site] [PACKAGE.deb]
#
# Needs root, debootstrap, Xvfb, xdotool and ImageMagick on this machine, the Debian mirror,
# and the build folder (NIRT_BUILD_DIR, default build/) with the package and the demo database
# builder (--site: isql-fb, openssl's GOST engine and the Firebird server of
# scripts/start-firebird.sh instead). Results (log, screenshots, file lists) go to
# $build/package-trial/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NIRT_BUILD_DIR:-$root/build}
mirror=${NIRT_TRIAL_MIRROR:-http://deb.debian.org/debian}
site=
if [ "${1:-}" = --site ]; then site=1; shift; fi
deb=${1:-$(ls "$build"/nirt_*_amd64.deb 2>/dev/null | head -n 1)}
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }
[ -f "$deb" ] || { echo "no package: cmake --build $build --target package" >&2; exit 1; }
deb=$(readlink -f "$deb")
for tool in debootstrap Xvfb xdotool import ${site:+isql-fb openssl}; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

results="$build/package-trial"
rm -rf "$results" && mkdir -p "$results"
exec > >(tee "$results/trial.log") 2>&1

chroot_dir=$(mktemp -d /var/tmp/nirt-trial.XXXXXX)
chmod 755 "$chroot_dir"
xvfb_pid=
program_pid=
mounted=()
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  # Never delete through a mount that is still there (the bound host folders).
  if grep -q " $chroot_dir" /proc/mounts; then
    echo "still mounted under $chroot_dir; left in place" >&2
  else
    rm -rf --one-file-system "$chroot_dir"
  fi
}
trap cleanup EXIT
# shellcheck source=scripts/package-trial-site.sh
[ -z "$site" ] || . "$root/scripts/package-trial-site.sh"
step() { echo; echo "== $*"; }
fail() { echo "TRIAL FAILED: $*"; exit 1; }
in_root() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
# A plain user's session; chroot and env exec what they run, so a command started in the
# background through user_cmd has the process id $! (the one its windows carry).
user_cmd=()
as_user() { "${user_cmd[@]}" "$@"; }
# Every path of the root, apart from the kernel's, the package manager's own state and caches.
list_files() {
  (cd "$chroot_dir" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
    -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \) -prune -o -print |
    sed 's/^\.//' | sort)
}

step "debootstrap Debian 12 (minbase) from $mirror"
cache=/var/cache/nirt-trial-debs
mkdir -p "$cache"
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$chroot_dir" "$mirror" >"$results/debootstrap.log" 2>&1 ||
  { tail -n 20 "$results/debootstrap.log"; fail "debootstrap"; }
for m in proc sys dev; do
  mount --bind "/$m" "$chroot_dir/$m" && mounted+=("$chroot_dir/$m")
done
cat >"$chroot_dir/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
# The packages downloaded by an earlier trial are kept for the next one.
mkdir -p "$cache/archives/partial"
mount --bind "$cache/archives" "$chroot_dir/var/cache/apt/archives" && mounted+=("$chroot_dir/var/cache/apt/archives")
in_root apt-get update -q >/dev/null
in_root useradd --create-home --shell /bin/sh trial

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$chroot_dir/tmp/"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/$(basename "$deb")" >"$results/install.log" 2>&1 ||
  { tail -n 30 "$results/install.log"; fail "install"; }
grep -E 'newly installed' "$results/install.log" || true
in_root dpkg -L nirt | sort >"$results/package-files.txt"
in_root dpkg-query -W -f='${Version}\n' nirt
for f in /usr/bin/NIRT /usr/bin/nirt-certstore /usr/lib/nirt/NIRT /etc/nirt/NIRT.ini \
  "/usr/lib/nirt/Отчет по ЛПУ и видам документов.xlsx" /usr/share/man/ru/man1/NIRT.1.gz \
  /usr/share/man/ru/man1/nirt-certstore.1.gz /usr/share/doc/nirt/copyright /usr/share/doc/nirt/changelog.Debian.gz; do
  [ -e "$chroot_dir$f" ] || fail "missing $f"
done
ls "$chroot_dir"/usr/share/applications/*nirt*.desktop "$chroot_dir"/usr/share/metainfo/*nirt*.xml \
  "$chroot_dir"/usr/share/icons/hicolor/*/apps/*nirt* | sed "s#^$chroot_dir##"
stat -c '%A %U:%G %n' "$chroot_dir/etc/nirt/NIRT.ini"
list_files >"$results/files-installed.txt"

step "NIRT --version, nirt-certstore --help (as a plain user)"
display=:$((90 + RANDOM % 9))
user_cmd=(chroot --userspec=trial:trial "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin LANG=ru_RU.UTF-8
  HOME=/home/trial XDG_RUNTIME_DIR=/tmp/runtime-trial DISPLAY="$display" FIREBIRD_LOCK=/tmp/firebird-trial)
version=$(as_user NIRT --version)
package_version=$(in_root dpkg-query -W -f='${Version}' nirt)
echo "NIRT --version: $version; package version: $package_version"
[ "${package_version%-*}" = "$version" ] || fail "the package's version and the program's differ"
as_user nirt-certstore --help | head -n 3 || fail "nirt-certstore --help"

if [ -n "$site" ]; then
  step "a database on this machine's server, made from db/schema.sql"
  configure_site_database
  step "the workstation configured by the README's steps, without a display"
  configure_workstation
else
  step "the site's configuration /etc/nirt/NIRT.ini on the embedded demo database"
  demo_tool="$build/tools/demo-db/nirt-demo-db"
  # The demo builder makes its token users' keys through the software token of the build folder.
  [ -x "$demo_tool" ] || cmake --build "$build" --target nirt-demo-db token_emulator
  demo_dir=/var/tmp/nirt-trial-demo
  work=$(mktemp -d)
  rm -rf "$demo_dir" && mkdir -p "$demo_dir"
  FIREBIRD_LOCK="$work/lock" LD_LIBRARY_PATH="$build/tools/token-emulator/lib" "$demo_tool" --database "$demo_dir/nirt-demo.fdb" --schema "$root/db/schema.sql" \
    --config "$work/NIRT.ini" --user ADMIN --password admin123 --certstore "$work/certstore" --tokens "$work/tokens" \
    >"$results/demo-db.log"
  mkdir -p "$chroot_dir$demo_dir"
  cp "$demo_dir/nirt-demo.fdb" "$chroot_dir$demo_dir/"
  in_root chown -R trial:trial "$demo_dir"
  # The administrator's own file replaces the shipped one: dpkg must keep it on upgrade.
  { echo "; the site's workstation configuration"; cat "$work/NIRT.ini"; } >"$chroot_dir/etc/nirt/NIRT.ini"
  rm -rf "$demo_dir" "$work"
  grep -v '^Password=' "$chroot_dir/etc/nirt/NIRT.ini"

fi

step "the program under Xvfb $display, started by a plain user through /usr/bin/NIRT"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
mkdir -p "$chroot_dir/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$chroot_dir/tmp/.X11-unix" && mounted+=("$chroot_dir/tmp/.X11-unix")
sleep 2
as_user mkdir -p -m 700 /tmp/runtime-trial /tmp/firebird-trial
"${user_cmd[@]}" NIRT >"$results/program.log" 2>&1 &
program_pid=$!
# The login window: a mapped top-level window of this very process titled "Регистрация".
# Without a window manager the title is read from _NET_WM_NAME (getwindowname does): in the
# trial root the user's locale is not installed, so the program's legacy WM_NAME, which
# `xdotool search --name` matches, is not proper text.
login_window() {
  local w
  for w in $(DISPLAY=$display xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
    [ "$(DISPLAY=$display LC_ALL=C.UTF-8 xdotool getwindowname "$w" 2>/dev/null)" = "Регистрация" ] && { echo "$w"; return; }
  done
  return 0
}
window=
for _ in $(seq 60); do
  window=$(login_window) && [ -n "$window" ] && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 1
done
sleep 1
DISPLAY=$display import -window root "$results/login-window.png"
[ -n "$window" ] || { cat "$results/program.log"; fail "no login window (screenshot $results/login-window.png)"; }
echo "login window \"$(DISPLAY=$display LC_ALL=C.UTF-8 xdotool getwindowname "$window")\" ($(DISPLAY=$display xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: //p')) shown; screenshot $results/login-window.png"
[ -z "$site" ] || sign_and_release_in_window
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=
umount -l "$chroot_dir/tmp/.X11-unix" && unset 'mounted[-1]'
echo "files the run left in the user's home (his own, not the package's):"
(cd "$chroot_dir/home/trial" && find . -type f | sed 's/^\./  ~trial/')

step "reinstall over the changed configuration (an upgrade keeps it)"
cp "$chroot_dir/etc/nirt/NIRT.ini" "$results/NIRT.ini.site"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "/tmp/$(basename "$deb")" >>"$results/install.log" 2>&1 ||
  fail "reinstall"
cmp "$chroot_dir/etc/nirt/NIRT.ini" "$results/NIRT.ini.site" || fail "the reinstall changed /etc/nirt/NIRT.ini"
echo "/etc/nirt/NIRT.ini kept"
rm -f "$results/NIRT.ini.site"

step "apt-get purge nirt"
rm -f "$chroot_dir/tmp/$(basename "$deb")"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q nirt >"$results/purge.log" 2>&1 ||
  { cat "$results/purge.log"; fail "purge"; }
in_root dpkg-query -W -f='${Status}\n' nirt 2>/dev/null | grep -q installed && fail "still installed"
[ -z "${demo_dir:-}" ] || rm -rf "$chroot_dir$demo_dir"
# What is left: any file of the package (folders other packages own stay), and anything the
# program or the purge created since the installation.
left=()
while IFS= read -r f; do
  [ -e "$chroot_dir$f" ] || [ -L "$chroot_dir$f" ] || continue
  if [ -d "$chroot_dir$f" ] && [ ! -L "$chroot_dir$f" ] && in_root dpkg-query -S "$f" >/dev/null 2>&1; then continue; fi
  left+=("$f")
done <"$results/package-files.txt"
list_files >"$results/files-after-purge.txt"
# Created by the run or the purge (the user's home is his, not the package's).
while IFS= read -r f; do
  case "$f" in /home | /home/* | /root | /root/*) continue ;; esac
  left+=("$f")
done < <(comm -13 "$results/files-installed.txt" "$results/files-after-purge.txt")
if [ ${#left[@]} -gt 0 ]; then
  printf '  left behind: %s\n' "${left[@]}"
  fail "the purge left files behind"
fi
echo "nothing of the package is left (files installed and after the purge: $results/files-*.txt)"
echo
echo "TRIAL PASSED"
