#!/usr/bin/env bash
# The native Debian packages proven the way a packager proves them, one step at a time
# (the tests of tests/packages run them in this order):
#   build     configures and builds lusys for /usr in WORK/lusys, checks that installing
#             a partial build stops and names the target to build first, and makes the
#             packages with cpack into WORK/debs
#   contents  lists each package and checks its files and dependencies
#   consumer  unpacks the packages into WORK/root and builds tests/consumer against that
#             root through find_package(lusys 1.0) and pkg-config, and runs it and lutool
#   lintian   no errors from lintian (warnings are allowed)
#   package-test.sh STEP WORK
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 2 ]; then
  echo "usage: tools/package-test.sh build|contents|consumer|lintian WORK" >&2
  exit 2
fi
step=$1
mkdir -p "$2"
work=$(cd "$2" && pwd)
tree=$work/lusys
debs=$work/debs
fail() { echo "package-test $step: $*" >&2; exit 1; }
# The machine may be shared: at most four compilers at once.
jobs=$(nproc); [ "$jobs" -le 4 ] || jobs=4

package() { # NAME: the one .deb of that package
  local files=("$debs/$1"_*.deb)
  [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || fail "no single package $1 in $debs"
  echo "${files[0]}"
}

# The packages and the files each must hold (below usr/; LIB is the multiarch folder).
runtime_files="LIB/liblusys.so.1 LIB/liblusys.so.1.0.0 share/doc/liblusys1/copyright
  share/doc/liblusys1/changelog.Debian.gz"
dev_files="include/lusys.h LIB/liblusys.so LIB/cmake/lusys/lusysConfig.cmake
  LIB/cmake/lusys/lusysConfigVersion.cmake LIB/cmake/lusys/lusysTargets.cmake
  LIB/pkgconfig/lusys.pc share/doc/lusys/README.md share/doc/liblusys-dev/copyright"
tool_files="bin/lutool share/man/man1/lutool.1.gz share/doc/lutool/copyright"

case $step in
build)
  rm -rf "$tree" "$debs" "$work/partial"
  cmake -S "$here" -B "$tree" -DCMAKE_INSTALL_PREFIX=/usr -DLUSYS_BUILD_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$tree" -j"$jobs" --target lusys >/dev/null
  if cmake --install "$tree" --prefix "$work/partial" >"$work/partial.log" 2>&1; then
    fail "installing a tree without lutool succeeded"
  fi
  # (CMake folds the message's lines.)
  tr -s ' \n' '  ' < "$work/partial.log" | grep -q "build the target lutool first" || {
    cat "$work/partial.log" >&2; fail "installing a partial build did not name the target to build"
  }
  [ ! -e "$work/partial" ] || fail "installing a partial build installed files: $(cd "$work/partial" && find . -type f)"
  cmake --build "$tree" -j"$jobs" >/dev/null
  cpack --config "$tree/CPackConfig.cmake" -B "$debs" >/dev/null
  for p in liblusys1 liblusys-dev lutool; do package $p >/dev/null; done
  ;;
contents)
  lib=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  version=$(dpkg-deb -f "$(package liblusys1)" Version)
  for row in "liblusys1:$runtime_files" "liblusys-dev:$dev_files" "lutool:$tool_files"; do
    p=${row%%:*}
    deb=$(package "$p")
    echo "== $p $(dpkg-deb -f "$deb" Version): Depends: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -c "$deb" | tee "$work/$p.list"
    for f in ${row#*:}; do
      f=${f/LIB/lib/$lib}
      grep -q " \./usr/$f\( \|$\)" "$work/$p.list" || fail "$p lacks /usr/$f"
    done
  done
  # The same files are in no two packages.
  dupes=$(cat "$work"/*.list | awk '$1 !~ /^d/ { print $6 }' | sort | uniq -d)
  [ -z "$dupes" ] || fail "files in more than one package: $dupes"
  # Each package's dependencies: the library's own from dpkg-shlibdeps, the others' on it.
  depends() { dpkg-deb -f "$(package "$1")" Depends; }
  depends liblusys1 | grep -q 'libc6 (>=' || fail "liblusys1 does not depend on libc6"
  depends liblusys1 | grep -q 'libsqlite3-0 (>=' || fail "liblusys1 does not depend on libsqlite3-0"
  depends liblusys-dev | grep -qF "liblusys1 (= $version)" || fail "liblusys-dev does not depend on liblusys1 (= $version)"
  depends lutool | grep -qF "liblusys1 (= $version)" || fail "lutool does not depend on liblusys1"
  dpkg-deb --ctrl-tarfile "$(package liblusys1)" | tar -xO ./shlibs | grep -qx "liblusys 1 liblusys1 (>= $version)" ||
    fail "liblusys1 has no shlibs entry for liblusys.so.1"
  ;;
consumer)
  root=$work/root
  out=$work/consumer
  lib=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  rm -rf "$root" "$out"
  mkdir -p "$root" "$out/pkgconfig" "$work/settings"
  for p in liblusys1 liblusys-dev lutool; do dpkg-deb -x "$(package $p)" "$root"; done
  cmake -S "$here/tests/consumer" -B "$out" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out" >/dev/null
  # The library's registry and Windows directory stay in WORK.
  export LUSYS_USER_REGISTRY=$work/settings/user.db LUSYS_MACHINE_REGISTRY=$work/settings/machine.db \
         LUSYS_WINDOWS_DIR=$work/settings/windows
  "$out/consumer" || fail "consumer built through find_package failed"
  flags=$(PKG_CONFIG_LIBDIR="$lib/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs lusys)
  # shellcheck disable=SC2086  # the flags are words
  cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$out/pkgconfig/consumer" "$here/tests/consumer/main.c" $flags
  LD_LIBRARY_PATH=$lib "$out/pkgconfig/consumer" || fail "consumer built through pkg-config failed"
  LD_LIBRARY_PATH=$lib "$root/usr/bin/lutool" info >/dev/null || fail "the packaged lutool does not run"
  ;;
lintian)
  # As root lintian says it would rather not be; that note is no finding.
  lintian --fail-on error "$(package liblusys1)" "$(package liblusys-dev)" "$(package lutool)" \
    2> >(grep -v 'running with root privileges' >&2) || fail "lintian found errors"
  ;;
*)
  echo "package-test.sh: unknown step $step" >&2
  exit 2
  ;;
esac
echo "package-test $step: ok"
