#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ and runs each for a short fixed time.
# Usage: scripts/fuzz.sh [seconds per target, default 20] [target ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-20}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/*/; do
    [ -f "$d/target.cpp" ] && targets+=("$(basename "$d")")
  done
fi

cxx=${FUZZ_CXX:-clang++}
out=build-fuzz
mkdir -p "$out/generated"
# The version header the sources may include.
version=$(sed -n 's/^project(NIRT VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sed -e "s/@PROJECT_VERSION@/$version/g" -e "s/@[A-Za-z_]*@/0/g" src/Version.h.in > "$out/generated/Version.h"

# Targets that save files wait for the disk on every input; a memory file system spares that.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

failed=0
for t in "${targets[@]}"; do
  dir=fuzz/$t
  bin=$out/$t/fuzzer
  mkdir -p "$out/$t/corpus" "$out/$t/objects"
  read -r -a packages <<< "$(cat "$dir/packages" 2>/dev/null || true)"
  read -r -a extra <<< "$(cat "$dir/flags" 2>/dev/null || true)"
  cflags=() libs=()
  if [ ${#packages[@]} -gt 0 ]; then
    read -r -a cflags <<< "$(pkg-config --cflags "${packages[@]}")"
    read -r -a libs <<< "$(pkg-config --libs "${packages[@]}")"
  fi
  mapfile -t sources < <(grep -v '^\s*\(#\|$\)' "$dir/sources" 2>/dev/null || true)
  echo "== $t: building"
  "$cxx" -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I src -I "$out/generated" "${extra[@]}" "${cflags[@]}" \
    "$dir/target.cpp" "${sources[@]}" "${libs[@]}" -o "$bin"
  echo "== $t: running for ${seconds}s"
  if ! (cd "$out/$t" && ASAN_OPTIONS=detect_leaks=0 ./fuzzer -max_total_time="$seconds" -rss_limit_mb=2048 \
        -timeout=10 -print_final_stats=1 corpus "$root/$dir/corpus" 2>&1 | tail -n 15); then
    echo "== $t: FAILED (see $out/$t)"
    failed=1
  fi
done
exit $failed
