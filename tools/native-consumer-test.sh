#!/usr/bin/env bash
# Proves the native SDK of a build tree the way a module developer meets it: installs
# it into BUILD/sdk-install, checks the layout, that liblusys.so exports exactly the
# names of frame/lusys.def and which versions the CMake package answers to, builds the
# C program tests/consumer against the installed tree through find_package(lusys 1.0)
# and once more through pkg-config, then from this source tree through add_subdirectory
# and through FetchContent, and runs each.
#   native-consumer-test.sh BUILD C_COMPILER
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: tools/native-consumer-test.sh BUILD C_COMPILER" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
cc=$2
prefix=$build/sdk-install
out=$build/consumer-build
fail() { echo "native-consumer-test: $*" >&2; exit 1; }

rm -rf "$prefix" "$out"
mkdir -p "$out/check" "$out/pkgconfig"
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/lutool include/lusys.h lib/liblusys.so lib/liblusys.so.1 \
         lib/cmake/lusys/lusysConfig.cmake lib/cmake/lusys/lusysConfigVersion.cmake \
         lib/cmake/lusys/lusysTargets.cmake lib/pkgconfig/lusys.pc \
         share/man/man1/lutool.1.gz share/doc/lusys/README.md; do
  [ -e "$prefix/$f" ] || fail "install lacks $f"
done

# Every name of the export table, and nothing else, among the dynamic symbols.
awk '{ print $1 }' "$build/generated/lusys-exports.txt" | sort > "$out/check/def-names"
[ -s "$out/check/def-names" ] || fail "no names in $build/generated/lusys-exports.txt"
nm -D --defined-only "$prefix/lib/liblusys.so.1" | awk '{ print $NF }' | sort -u > "$out/check/so-names"
diff -u "$out/check/def-names" "$out/check/so-names" >&2 || fail "liblusys.so and frame/lusys.def name different functions"

# Any 1.x of the same pointer size answers find_package(lusys 1.0); a 32-bit consumer
# and another major version are turned away.
cmake -DVERSION_FILE="$prefix/lib/cmake/lusys/lusysConfigVersion.cmake" -DPOINTER_SIZE=8 \
      -P "$here/tools/package-version-check.cmake" ||
  fail "lusysConfigVersion.cmake answers the wrong requests"

cmake -S "$here/tests/consumer" -B "$out" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" >/dev/null
"$out/consumer" || fail "consumer built through find_package failed"

flags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs lusys)
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -o "$out/pkgconfig/consumer" "$here/tests/consumer/main.c" \
      $flags -Wl,-rpath,"$prefix/lib"
"$out/pkgconfig/consumer" || fail "consumer built through pkg-config failed"
"$prefix/bin/lutool" info >/dev/null || fail "the installed lutool does not run"

# The source tree taken in by another project, built with the library it compiles.
for from in subdirectory fetchcontent; do
  cmake -S "$here/tests/consumer" -B "$out/$from" -DCMAKE_C_COMPILER="$cc" -DLUSYS_FROM=$from \
        -DLUSYS_SOURCE_DIR="$here" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out/$from" --target consumer -j2 >/dev/null
  "$out/$from/consumer" || fail "consumer built through $from failed"
done
echo "native-consumer-test: ok"
