#!/usr/bin/env bash
# Installs what is missing, builds lusys and runs lutool: natively (liblusys.so, no
# Wine needed), or with --wine the 32-bit Windows build under Wine in a private prefix
# (--wine64: the 64-bit one, BUILD/win64, under 64-bit Wine).
#   tools/lutool.sh [--wine|--wine64]          a short tour of lutool (tools/lutool-tour.sh)
#   tools/lutool.sh [--wine|--wine64] ARGS...  lutool ARGS... (tools/lutool.sh --help lists the commands)
# Both use the tour's stores: natively the registry databases, Windows directory and
# semaphore table below BUILD/native/lutool-tour, under Wine the build's private prefix;
# never the user's own.
# LUSYS_BUILD names the build tree (default: build/; the native build is BUILD/native).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${LUSYS_BUILD:-$here/build}
wine=no
case "${1:-}" in
  --wine) wine=yes toolchain=mingw-i686.cmake; shift ;;
  --wine64) wine=yes toolchain=mingw-x86_64.cmake build=$build/win64; shift ;;
esac
"$here/tools/setup.sh"
if [ $wine = yes ]; then
  cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/$toolchain" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target lutool >/dev/null
  "$here/tools/wine-env.sh" start "$build"
  trap '"$here/tools/wine-env.sh" stop "$build"' EXIT
  if [ $# -eq 0 ]; then
    "$here/tools/lutool-tour.sh" "$build"
  else
    "$here/tools/lutool-tour.sh" "$build" -- "$@"
  fi
else
  cmake -S "$here" -B "$build/native" >/dev/null
  cmake --build "$build/native" -j"$(nproc)" --target lutool >/dev/null
  if [ $# -eq 0 ]; then
    "$here/tools/lutool-tour.sh" --native "$build/native"
  else
    "$here/tools/lutool-tour.sh" --native "$build/native" -- "$@"
  fi
fi
