#!/usr/bin/env bash
# Builds the program, creates the embedded demo database beside it with the demo users'
# certificates (a certificate store and an emulated token) and starts the program on it.
# Without a display the program runs under Xvfb: the login window and, after logging in,
# the main window are saved as screenshots.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${NIRT_BUILD_DIR:-$root/build}

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target NIRT nirt-demo-db nirt-certstore token_emulator registry-sim -j "$(nproc)"

program="$build/src/NIRT"
demo="$build/demo"
mkdir -p "$demo"
# The embedded engine keeps its lock files where the current user may write.
export FIREBIRD_LOCK="$demo/lock"
# The demo database is made anew, and so is the lock state of its engine.
rm -rf "$FIREBIRD_LOCK" && mkdir -p "$FIREBIRD_LOCK"
# The program and the registry simulator open the demo file at the same time: the embedded
# engine shares a file between processes only in the classic mode, which the demo's own
# configuration root sets (the system's configuration is left as it is).
fb_system_root=$(dirname "$(readlink -f "$(find /usr/lib -path '*firebird/3.0/plugins' -type d 2>/dev/null | head -n 1)")")
export FIREBIRD="$demo/firebird-root"
rm -rf "$FIREBIRD" && mkdir -p "$FIREBIRD"
for f in "$fb_system_root"/*; do
  case "$(basename "$f")" in
    firebird.conf | intl) ;;
    *) ln -s "$f" "$FIREBIRD/" ;;
  esac
done
# The character sets' module is refused through a link: it is copied.
mkdir -p "$FIREBIRD/intl" && cp "$fb_system_root"/intl/libfbintl.so "$FIREBIRD/intl/"
{ grep -v '^[[:space:]]*#' "$fb_system_root/firebird.conf" | grep -v '^[[:space:]]*$' | grep -v '^ServerMode' || true
  echo "ServerMode = Classic"; } >"$FIREBIRD/firebird.conf"
# Per-user settings of the demo (last user, window placement) stay inside the demo folder.
export NIRT_SETTINGS_DIR="$demo/settings"
rm -rf "$NIRT_SETTINGS_DIR"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The demo's certificate store and emulated token, made anew on every run; the program finds
# them through these variables and loads the token library by name from the search path.
export NIRT_CERTSTORE_DIR="$demo/certstore"
export NIRT_TOKEN_DIR="$demo/tokens"
export LD_LIBRARY_PATH="$build/tools/token-emulator/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
rm -rf "$NIRT_CERTSTORE_DIR" "$NIRT_TOKEN_DIR"

site_user=ADMIN
site_password=admin123
"$build/tools/demo-db/nirt-demo-db" --database "$demo/nirt-demo.fdb" --schema "$root/db/schema.sql" \
  --config "$build/src/NIRT.ini" --user "$site_user" --password "$site_password" \
  --certstore "$NIRT_CERTSTORE_DIR" --tokens "$NIRT_TOKEN_DIR"
echo
echo "The login window lists the users of ORG1; choose one and type the password above."
echo "GLAVVRACH and IVANOVA sign with certificates of the store $NIRT_CERTSTORE_DIR/MY"
echo "  (list them: $build/tools/nirt-certstore/nirt-certstore --store $NIRT_CERTSTORE_DIR list);"
echo "IVANOVA's key is protected by the password key101, asked at her first signing;"
echo "PETROV signs with the emulated token in $NIRT_TOKEN_DIR, PIN 12345678."
echo "Beside the program the registry simulator sends released documents and writes the registry's"
echo "answers every 5 seconds (log: $demo/registry-sim.log); more documents for signing:"
echo "  FIREBIRD=$FIREBIRD FIREBIRD_LOCK=$FIREBIRD_LOCK $build/tools/registry-sim/registry-sim \\"
echo "    --database $demo/nirt-demo.fdb --user $site_user receive --signers EMP-101,EMP-102 --count 3"
echo "To start the program again by hand:"
echo "  FIREBIRD=$FIREBIRD FIREBIRD_LOCK=$FIREBIRD_LOCK NIRT_CERTSTORE_DIR=$NIRT_CERTSTORE_DIR NIRT_TOKEN_DIR=$NIRT_TOKEN_DIR \\"
echo "  LD_LIBRARY_PATH=$build/tools/token-emulator/lib $program"

# The outside component's stand-in runs while the program does; a few sends are refused by
# the service and some answers are transient errors, so that every folder fills.
"$build/tools/registry-sim/registry-sim" --database "$demo/nirt-demo.fdb" --user "$site_user" \
  transmit --loop 5 --unavailable 0.1 --transient 0.15 >"$demo/registry-sim.log" 2>&1 &
sim_pid=$!
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
trap stop_sim EXIT


if [ -n "${DISPLAY:-}" ]; then
  echo "Starting $program"
  "$program" || true
  stop_sim
  exit 0
fi

# No display: a virtual one, and pictures of what the program shows.
shots="$demo/screenshots"
mkdir -p "$shots"
rm -f "$shots"/*.png
# -displayfd: Xvfb picks a free display and writes its number once it accepts clients, so a
# slow first start (font caches, a busy machine) is waited for and a display left behind by
# an earlier run is never taken over.
xvfb_log="$demo/xvfb.log"
display_file="$demo/xvfb.display"
rm -f "$display_file"
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$display_file" >"$xvfb_log" 2>&1 &
xvfb_pid=$!
program_pid=""
cleanup() {
  # The program first, so that it ends by its own road and releases the database; then the display.
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill -TERM "$program_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$program_pid" 2>/dev/null || true
  fi
  stop_sim
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
display_number=""
for _ in $(seq 1 600); do # up to two minutes
  display_number=$(tr -dc '0-9' <"$display_file" 2>/dev/null || true)
  [ -n "$display_number" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$display_number" ]; then
  echo "The virtual display (Xvfb) did not start. Its log, $xvfb_log:" >&2
  cat "$xvfb_log" >&2
  exit 1
fi
export DISPLAY=":$display_number"

fail() { # message
  echo "$1; see $demo/program.log" >&2
  echo "--- program.log" >&2
  cat "$demo/program.log" >&2 || true
  echo "--- $xvfb_log" >&2
  cat "$xvfb_log" >&2 || true
  exit 1
}

wait_window() { # name, seconds
  for _ in $(seq 1 $(($2 * 5))); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 && return 0
    kill -0 "$program_pid" 2>/dev/null || return 1 # the program ended: no use waiting
    sleep 0.2
  done
  return 1
}

QT_QPA_PLATFORM=xcb "$program" >"$demo/program.log" 2>&1 &
program_pid=$!

login=$(wait_window "^Регистрация$" 120) || fail "The login window did not appear"
sleep 1
import -window root "$shots/01-login.png"
echo "Screenshot of the login window: $shots/01-login.png"

# The first user of the list (the local administrator) is chosen; the password field has the focus.
xdotool windowfocus --sync "$login"
xdotool type --delay 50 "$site_password"
xdotool key Return
main=$(wait_window "^\[$site_user\] НИРТ" 120) || { import -window root "$shots/02-error.png" || true; echo "Screenshot: $shots/02-error.png" >&2; fail "The main window did not appear"; }
sleep 2
import -window root "$shots/02-main.png"
echo "Screenshot of the main window: $shots/02-main.png"
