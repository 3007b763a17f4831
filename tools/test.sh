#!/usr/bin/env bash
# Installs what is missing, builds lusys and runs every test in all three
# personalities (Windows NT, Windows 95, Win32s) under Wine.
#   tools/test.sh [BUILD_DIR] [ctest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}; shift || true
"$here/tools/setup.sh"
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)"
# The wine.start and wine.stop fixtures bring the Wine server up and down; stop it
# here as well should ctest itself be interrupted.
trap '"$here/tools/wine-env.sh" stop "$build"' EXIT
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
