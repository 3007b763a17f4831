#!/usr/bin/env bash
# Proves the SDK of a Windows build tree, of either width, the way a module developer
# meets it: installs it into BUILD/sdk-install, checks the layout of its width (x86 or
# x64), that both import libraries name every export of frame/lusys.def and which
# versions the CMake package answers to, builds tests/consumer against the installed tree
# through find_package(lusys 1.0) with the SDK's own toolchain file and once more through
# pkg-config, checks that a consumer of the other width is turned away by name, builds
# the 32-bit consumer from this source tree through add_subdirectory and through
# FetchContent as well, runs each under Wine, and checks that the cpack ZIP holds the
# installed tree. (tools/windows-sdk-test.sh proves both widths in one SDK.)
#   consumer-test.sh BUILD C_COMPILER     (the Wine server of BUILD must be running)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=common/zip_holds.sh
. "$here/tools/common/zip_holds.sh"
if [ $# -ne 2 ]; then
  echo "usage: tools/consumer-test.sh BUILD C_COMPILER" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
cc=$2
prefix=$build/sdk-install
out=$build/consumer-build
fail() { echo "consumer-test: $*" >&2; exit 1; }
if [ "$(cat "$build/wine-arch")" = win64 ]; then
  width=x64 toolchain=mingw-x86_64.cmake machine=x86-64 other=mingw-i686.cmake
else
  width=x86 toolchain=mingw-i686.cmake machine="Intel 80386" other=mingw-x86_64.cmake
fi
# The program's PE machine, as file(1) names it.
is_width() { [[ $(file -b "$1") == *"$machine"* ]]; }

rm -rf "$prefix" "$out"
mkdir -p "$out/check"
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/$width/lusys.dll bin/$width/lutool.exe include/lusys.h lib/$width/liblusys.dll.a \
         lib/$width/lusys.lib lib/lusys.def lib/cmake/lusys/lusysConfig.cmake \
         lib/cmake/lusys/lusysConfigVersion.cmake lib/cmake/lusys/lusysTargets-$width.cmake \
         lib/cmake/lusys/mingw.cmake lib/cmake/lusys/mingw-i686.cmake lib/cmake/lusys/mingw-x86_64.cmake \
         lib/$width/pkgconfig/lusys.pc share/man/man1/lutool.1 share/doc/lusys/README.md; do
  [ -f "$prefix/$f" ] || fail "install lacks $f"
done
for f in bin/$width/lusys.dll bin/$width/lutool.exe; do
  is_width "$prefix/$f" || fail "$f is not an $width program: $(file -b "$prefix/$f")"
done
cmp -s "$prefix/lib/lusys.def" "$here/frame/lusys.def" || fail "lib/lusys.def differs from frame/lusys.def"

# Every name of the export table, and nothing else, in each import library. The MSVC
# one must also import each by its plain name: 32-bit symbols carry an underscore, which
# the import drops; 64-bit ones are the names themselves.
if [ $width = x86 ]; then imp=__imp__ name_type=noprefix; else imp=__imp_ name_type=name; fi
awk '{ print $1 }' "$build/generated/lusys-exports.txt" | sort > "$out/check/def-names"
[ -s "$out/check/def-names" ] || fail "no names in $build/generated/lusys-exports.txt"
for lib in lusys.lib liblusys.dll.a; do
  llvm-nm "$prefix/lib/$width/$lib" | awk -v imp=$imp 'index($NF, imp) == 1 { print substr($NF, length(imp) + 1) }' |
    sort -u > "$out/check/lib-names"
  diff -u "$out/check/def-names" "$out/check/lib-names" >&2 || fail "$lib and frame/lusys.def name different functions"
done
llvm-readobj "$prefix/lib/$width/lusys.lib" | sed -n 's/^Name type: //p' > "$out/check/name-types"
[ "$(grep -cx $name_type "$out/check/name-types")" -eq "$(wc -l < "$out/check/def-names")" ] &&
  ! grep -qvx $name_type "$out/check/name-types" ||
  fail "lusys.lib does not import every function by its plain name"
if [ $width = x86 ]; then arch=i386; else arch=x86_64; fi
arches=$(llvm-readobj --file-headers "$prefix/lib/$width/lusys.lib" | sed -n 's/^ *Arch: //p' | sort -u)
[ "$arches" = $arch ] ||
  fail "lusys.lib is not an $width library"

# Any 1.x answers find_package(lusys 1.0), from either width (the configuration picks);
# another major version is turned away.
cmake -DVERSION_FILE="$prefix/lib/cmake/lusys/lusysConfigVersion.cmake" -DPOINTER_SIZE=any \
      -P "$here/tools/package-version-check.cmake" ||
  fail "lusysConfigVersion.cmake answers the wrong requests"

# find_package(lusys 1.0): the consumer's build copies the DLL beside the program from
# the imported target's location.
cmake -S "$here/tests/consumer" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/lusys/$toolchain" \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" >/dev/null
cmp -s "$out/lusys.dll" "$prefix/bin/$width/lusys.dll" || fail "lusys.dll not copied beside consumer.exe"
is_width "$out/consumer.exe" || fail "consumer.exe is not an $width program"
(cd "$out" && "$here/tools/wine-env.sh" run "$build" "$out/consumer.exe") || fail "consumer.exe failed"

# A consumer of the other width is turned away, by a message that names the widths.
if cmake -S "$here/tests/consumer" -B "$out/other-width" -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/lusys/$other" \
         -DCMAKE_PREFIX_PATH="$prefix" > "$out/other-width.log" 2>&1; then
  fail "a consumer of the other width found this $width-only SDK"
fi
[[ $(tr -s ' \n' '  ' < "$out/other-width.log") == *"holds $width only"* ]] ||
  { cat "$out/other-width.log" >&2; fail "the other width's consumer was not told which width the SDK holds"; }

# pkg-config, relocated by where the .pc file lies.
mkdir -p "$out/pkgconfig"
flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/$width/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs lusys)
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -o "$out/pkgconfig/consumer.exe" \
      "$here/tests/consumer/main.c" $flags
cp "$prefix/bin/$width/lusys.dll" "$out/pkgconfig/"
(cd "$out/pkgconfig" && "$here/tools/wine-env.sh" run "$build" "$out/pkgconfig/consumer.exe") ||
  fail "consumer.exe built through pkg-config failed"

# The source tree taken in by another project, built with the DLL it compiles; the
# 64-bit tree's own build shows that the same sources build for x64.
if [ $width = x86 ]; then
  for from in subdirectory fetchcontent; do
    cmake -S "$here/tests/consumer" -B "$out/$from" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/$toolchain" \
          -DLUSYS_FROM=$from -DLUSYS_SOURCE_DIR="$here" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$out/$from" --target consumer -j2 >/dev/null
    (cd "$out/$from" && "$here/tools/wine-env.sh" run "$build" "$out/$from/consumer.exe") ||
      fail "consumer.exe built through $from failed"
  done
fi

# The ZIP of this tree alone: one top folder holding exactly the installed files. cpack
# runs the tree's install script itself: its usual way first rebuilds everything, under
# running tests.
cpack --config "$build/CPackConfig.cmake" -B "$out/package" -D CPACK_INSTALL_CMAKE_PROJECTS= \
      -D CPACK_INSTALL_SCRIPTS="$build/cmake_install.cmake" >/dev/null
zips=("$out"/package/lusys-*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "cpack made no single ZIP"
zip_holds "${zips[0]}" "$prefix" || fail "${zips[0]} does not hold the installed tree"
echo "consumer-test: ok ($width)"
