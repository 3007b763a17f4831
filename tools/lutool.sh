#!/usr/bin/env bash
# Installs what is missing, builds lusys and runs lutool under Wine in a private prefix.
#   tools/lutool.sh             a short tour of lutool (tools/lutool-tour.sh)
#   tools/lutool.sh ARGS...     lutool ARGS... (tools/lutool.sh --help lists the commands)
# LUSYS_BUILD names the build tree (default: build/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LUSYS_BUILD:-$here/build}
"$here/tools/setup.sh"
cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" -j"$(nproc)" --target lutool >/dev/null
"$here/tools/wine-env.sh" start "$build"
trap '"$here/tools/wine-env.sh" stop "$build"' EXIT
if [ $# -eq 0 ]; then
  "$here/tools/lutool-tour.sh" "$build"
else
  "$here/tools/wine-env.sh" run "$build" "$build/bin/lutool.exe" "$@"
fi
