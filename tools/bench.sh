#!/usr/bin/env bash
# Installs what is missing, builds lusys and its benchmark program, and runs it under
# Wine: as Windows NT (every pair of the table) and as Win32s (the pooled memory path).
# Benchmarks are no tests: nothing here passes or fails on a figure.
#   tools/bench.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
"$here/tools/setup.sh"
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target lusys_bench >/dev/null
trap '"$here/tools/wine-env.sh" stop "$build"' EXIT
"$here/tools/wine-env.sh" start "$build"
# The scratch files (a 64 MiB one among them) go to a directory of the build tree.
work="$build/bench/work"
mkdir -p "$work"
cd "$work"
"$here/tools/wine-env.sh" run "$build" "$build/bench/lusys_bench.exe"
"$here/tools/wine-env.sh" run "$build" "$build/bench/lusys_bench-win31.exe"
