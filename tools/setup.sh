#!/usr/bin/env bash
# Installs what building and testing lusys needs on a Debian machine, and nothing
# that is already there: mingw-w64 for 32-bit and 64-bit Windows, Wine with its 32-bit
# and 64-bit halves, CMake, GoogleTest sources, zlib for mingw (a test oracle), LLVM's
# tools (llvm-dlltool makes the MSVC import libraries) and pkg-config (the SDK's .pc files
# are tested); for the native Linux build, the host compilers, SQLite (the registry
# store), zlib (the same oracle), clang with libFuzzer and the sanitizer run-times, and
# valgrind; ISA-L, the native benchmark's second CRC-32 peer; for the Debian packages,
# dpkg-dev (their library dependencies), file (which CPack asks what it packs, and the
# SDK tests ask a program's machine) and lintian.
set -euo pipefail
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in cmake make g++-mingw-w64-i686 g++-mingw-w64-x86-64-posix googletest libz-mingw-w64-dev llvm pkgconf \
         wine wine32:i386 wine64 gcc g++ libsqlite3-dev zlib1g-dev clang libclang-rt-dev valgrind \
         libisal-dev dpkg-dev file lintian; do
  have "$p" || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
