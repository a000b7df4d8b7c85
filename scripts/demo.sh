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
cmake --build "$build" --target NIRT nirt-demo-db nirt-certstore token_emulator -j "$(nproc)"

program="$build/src/NIRT"
demo="$build/demo"
mkdir -p "$demo"
# The embedded engine keeps its lock files where the current user may write.
export FIREBIRD_LOCK="$demo/lock"
mkdir -p "$FIREBIRD_LOCK"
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
echo "PETROV signs with the emulated token in $NIRT_TOKEN_DIR, PIN 12345678."
echo "To start the program again by hand:"
echo "  FIREBIRD_LOCK=$FIREBIRD_LOCK NIRT_CERTSTORE_DIR=$NIRT_CERTSTORE_DIR NIRT_TOKEN_DIR=$NIRT_TOKEN_DIR \\"
echo "  LD_LIBRARY_PATH=$build/tools/token-emulator/lib $program"

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting $program"
  exec "$program"
fi

# No display: a virtual one, and pictures of what the program shows.
shots="$demo/screenshots"
mkdir -p "$shots"
rm -f "$shots"/*.png
display_number=${NIRT_DEMO_DISPLAY:-99}
Xvfb ":$display_number" -screen 0 1366x768x24 -nolisten tcp >"$demo/xvfb.log" 2>&1 &
xvfb_pid=$!
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=":$display_number"
for _ in $(seq 1 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.2
done

wait_window() { # name, seconds
  for _ in $(seq 1 $(($2 * 5))); do
    xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 && return 0
    sleep 0.2
  done
  return 1
}

QT_QPA_PLATFORM=xcb "$program" >"$demo/program.log" 2>&1 &
program_pid=$!

login=$(wait_window "^Регистрация$" 30) || { echo "The login window did not appear; see $demo/program.log" >&2; exit 1; }
sleep 1
import -window root "$shots/01-login.png"
echo "Screenshot of the login window: $shots/01-login.png"

# The first user of the list (the local administrator) is chosen; the password field has the focus.
xdotool windowfocus --sync "$login"
xdotool type --delay 50 "$site_password"
xdotool key Return
main=$(wait_window "^\[$site_user\] НИРТ" 30) || { echo "The main window did not appear; see $demo/program.log" >&2; import -window root "$shots/02-error.png"; echo "Screenshot: $shots/02-error.png"; exit 1; }
sleep 2
import -window root "$shots/02-main.png"
echo "Screenshot of the main window: $shots/02-main.png"
