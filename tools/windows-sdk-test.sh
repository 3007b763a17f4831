#!/usr/bin/env bash
# Proves the Windows SDK with both widths side by side: installs the 32-bit tree BUILD and
# the 64-bit tree BUILD/win64 into one prefix, BUILD/sdk-both, checks that each width's
# files are there and none of the other's is overwritten, builds tests/consumer for each
# width through find_package(lusys 1.0) against that one prefix, checks that the package
# picked the consumer's width, runs each program under its width's Wine, and makes the ZIP
# the way a user does, `cpack` in BUILD, which must hold exactly the combined tree.
#   windows-sdk-test.sh BUILD       (both trees built; their Wine servers not running)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=common/zip_holds.sh
. "$here/tools/common/zip_holds.sh"
if [ $# -ne 1 ]; then
  echo "usage: tools/windows-sdk-test.sh BUILD" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
wide=$build/win64
prefix=$build/sdk-both
out=$build/sdk-both-consumers
fail() { echo "windows-sdk-test: $*" >&2; exit 1; }
for tree in "$build" "$wide"; do
  [ -f "$tree/cmake_install.cmake" ] && [ -f "$tree/bin/lusys.dll" ] ||
    fail "$tree is not a built Windows tree (tools/test.sh builds BUILD and BUILD/win64)"
done
[ "$(cat "$build/wine-arch")" = win32 ] && [ "$(cat "$wide/wine-arch")" = win64 ] ||
  fail "$build must be the 32-bit tree and $wide the 64-bit one"

servers=()
stop_servers() {
  local tree
  for tree in "${servers[@]}"; do "$here/tools/wine-env.sh" stop "$tree"; done
}
trap stop_servers EXIT

rm -rf "$prefix" "$out"
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake --install "$wide" --prefix "$prefix" >/dev/null

for width in x86 x64; do
  for f in bin/$width/lusys.dll bin/$width/lutool.exe lib/$width/liblusys.dll.a lib/$width/lusys.lib \
           lib/$width/pkgconfig/lusys.pc lib/cmake/lusys/lusysTargets-$width.cmake; do
    [ -f "$prefix/$f" ] || fail "the SDK lacks $f"
  done
done
cmp -s "$prefix/bin/x86/lusys.dll" "$build/bin/lusys.dll" &&
  cmp -s "$prefix/bin/x64/lusys.dll" "$wide/bin/lusys.dll" ||
  fail "a width's DLL is not its own tree's"

# One consumer per width against the one prefix: the package hands each its own DLL.
for width in x86 x64; do
  if [ $width = x86 ]; then
    tree=$build toolchain=mingw-i686.cmake machine="Intel 80386"
  else
    tree=$wide toolchain=mingw-x86_64.cmake machine=x86-64
  fi
  cmake -S "$here/tests/consumer" -B "$out/$width" -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/lusys/$toolchain" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out/$width" >/dev/null
  [[ $(file -b "$out/$width/consumer.exe") == *"$machine"* ]] || fail "the $width consumer is not an $width program"
  cmp -s "$out/$width/lusys.dll" "$prefix/bin/$width/lusys.dll" || fail "the $width consumer got the other width's DLL"
  servers+=("$tree")   # stopped on exit even should the start fail half-way
  "$here/tools/wine-env.sh" start "$tree"
  (cd "$out/$width" && "$here/tools/wine-env.sh" run "$tree" "$out/$width/consumer.exe") ||
    fail "the $width consumer failed"
done

# The user's way to the ZIP: cpack in the 32-bit tree takes the 64-bit one in.
rm -rf "$build/package"
(cd "$build" && cpack >/dev/null) || fail "cpack failed in $build"
zips=("$build"/package/lusys-*-windows-x86-x64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no ZIP of both widths"
zip_holds "${zips[0]}" "$prefix" || fail "${zips[0]} does not hold the SDK of both widths"
echo "windows-sdk-test: ok (x86 and x64 in one SDK)"
