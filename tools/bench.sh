#!/usr/bin/env bash
# Installs what is missing, builds lusys and its benchmark program for both platforms, and
# runs them: under Wine as Windows NT (every pair of the table) and as Win32s (the pooled
# memory path), the 32-bit DLL under 32-bit Wine and then the 64-bit one under 64-bit
# Wine, then natively on Linux against the installed SDK. Benchmarks are no tests:
# nothing here passes or fails on a figure.
#   tools/bench.sh [BUILD_DIR [SECTION...]]
# The 64-bit Windows build is BUILD_DIR/win64, the native one BUILD_DIR/native; SECTIONs (memory crc file bufio pref blocks sem
# lock threadmem) run only those. BENCH_JOBS caps the build's parallel jobs (nproc).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
if [ $# -gt 0 ]; then shift; fi
mkdir -p "$build"
build=$(cd "$build" && pwd)
native=$build/native
jobs=${BENCH_JOBS:-$(nproc)}
"$here/tools/setup.sh"

# The semaphore table of the native run lives in shared memory until removed.
table=lusys-bench-$(printf '%s' "$native" | md5sum | cut -c1-8)
wine_tree=""
cleanup() {
  if [ -n "$wine_tree" ]; then "$here/tools/wine-env.sh" stop "$wine_tree"; fi
  rm -f "/dev/shm/$table"
}
trap cleanup EXIT

cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"$jobs" --target lusys_bench >/dev/null
cmake -S "$here" -B "$build/win64" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-x86_64.cmake" >/dev/null
cmake --build "$build/win64" -j"$jobs" --target lusys_bench >/dev/null
# The native benchmark is a client of the SDK that the native build installs.
cmake -S "$here" -B "$native" >/dev/null
cmake --build "$native" -j"$jobs" --target lusys lutool >/dev/null
sdk=$native/bench/sdk
cmake --install "$native" --prefix "$sdk" >/dev/null
cmake -S "$here/bench" -B "$native/bench/build" -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
cmake --build "$native/bench/build" -j"$jobs" >/dev/null

# One Windows tree's program as Windows NT and as Win32s, in the tree's Wine prefix. The
# scratch files (a 64 MiB one among them) go to a directory of the build tree.
run_windows() { # TREE SECTION...
  local tree=$1; shift
  wine_tree=$tree   # stopped on exit even should the start fail half-way
  "$here/tools/wine-env.sh" start "$tree"
  mkdir -p "$tree/bench/work"
  (cd "$tree/bench/work" && "$here/tools/wine-env.sh" run "$tree" "$tree/bench/lusys_bench.exe" "$@")
  (cd "$tree/bench/work" && "$here/tools/wine-env.sh" run "$tree" "$tree/bench/lusys_bench-win31.exe" "$@")
  "$here/tools/wine-env.sh" stop "$tree"
  wine_tree=""
}

echo "== Windows, 32-bit, under Wine"
run_windows "$build" "$@"
echo
echo "== Windows, 64-bit, under 64-bit Wine"
run_windows "$build/win64" "$@"

echo
echo "== Linux, native"
# The library's registry, Windows directory and semaphore table of its own, made afresh,
# so that the user's stores are never touched.
settings=$native/bench/settings
work=$native/bench/work
rm -rf "$settings" "/dev/shm/$table"
mkdir -p "$settings" "$work"
(cd "$work" && env -u LUSYS_PERSONALITY \
   LUSYS_USER_REGISTRY="$settings/registry/user.db" \
   LUSYS_MACHINE_REGISTRY="$settings/registry/machine.db" \
   LUSYS_WINDOWS_DIR="$settings/windows" \
   LUSYS_SEMAPHORES="/$table" \
   "$native/bench/build/lusys_bench" "$@")
