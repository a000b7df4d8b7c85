#!/usr/bin/env bash
# Installs what is missing, starts Firebird, builds and runs every test, then the
# whole suite once more under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/start-firebird.sh
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -u)}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure
# The workstation package, checked by lintian and the menu entry and metadata validators.
bash scripts/package-check.sh

if [ "${NIRT_SKIP_SANITIZERS:-}" != "1" ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNIRT_SANITIZE=ON
  cmake --build build-asan -j "$jobs"
  # The load run stays out of this pass: it runs once above, and its workers are whole processes.
  # Leaks are checked too; the database client library keeps its own allocations for the life
  # of the process (tests/lsan.supp).
  (
  export ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=1
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  log=$(mktemp)
  if ! ctest --test-dir build-asan --output-on-failure -LE load 2>&1 | tee "$log"; then
    # The leak checker's own tracer sometimes dies at a loaded program's exit ("LeakSanitizer has
    # encountered a fatal error"): that is no finding, and only then the failed programs run again,
    # once. Any other failure stands.
    failed=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*(Failed|Exception|Timeout)' "$log" || true)
    tracer=$(grep -c 'LeakSanitizer has encountered a fatal error' "$log" || true)
    if [ "$failed" -gt 0 ] && [ "$tracer" -ge "$failed" ] && ! grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:|\[  FAILED  \]' "$log"; then
      echo "the leak checker's tracer failed in $tracer program(s): running them again" >&2
      ctest --test-dir build-asan --output-on-failure --rerun-failed
    else
      exit 1
    fi
  fi
  rm -f "$log"
  )
fi

# Every fuzz target for a short fixed time (NIRT_FUZZ_SECONDS each, 20 by default).
if [ "${NIRT_SKIP_FUZZ:-}" != "1" ]; then
  bash scripts/fuzz.sh "${NIRT_FUZZ_SECONDS:-20}"
fi
