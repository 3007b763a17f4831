#!/usr/bin/env bash
# Installs what is missing, builds lusys and runs every test:
#   windows   the DLL under Wine as Windows NT, Windows 95 and Win32s      (BUILD)
#   native    liblusys.so natively, as itself, as Windows 95 and as Win32s (BUILD/native)
#   packages  the Debian packages: built, listed, built against, lintian (BUILD/packages)
#   asan      the native suite built with AddressSanitizer + UBSan        (BUILD/asan)
#   tsan      the native suite built with ThreadSanitizer                 (BUILD/tsan)
#   valgrind  the native build's suite under valgrind memcheck            (BUILD/native)
#   fuzz      every libFuzzer target for a bounded time                   (BUILD/fuzz)
#
#   tools/test.sh [BUILD_DIR] [ctest arguments...]
# LUSYS_TEST_PARTS picks parts (default: all of the above, in that order);
# LUSYS_FUZZ_SECONDS sets each fuzz target's time (default 10).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}; shift || true
mkdir -p "$build" && build=$(cd "$build" && pwd)
parts=${LUSYS_TEST_PARTS:-windows native packages asan tsan valgrind fuzz}

jobs=$(nproc)

"$here/tools/setup.sh" || exit 1

failed_parts=()
total_passed=0
total_failed=0
total_skipped=0

# One count of ctest's JUnit report: the attribute NAME of its <testsuite> element
# (0 when the report or the attribute is missing).
junit_count() { # FILE NAME
  local count
  count=$(tr '\n\t' '  ' < "$1" 2>/dev/null | grep -o '<testsuite[^>]*>' | head -1 |
          grep -oE "[[:space:]]$2=\"[0-9]+\"" | grep -oE '[0-9]+')
  echo "${count:-0}"
}

# ctest with its results counted into the totals; answers ctest's status. The report
# counts a test ctest could not run (a missing program, a failed fixture) as skipped,
# as it does one that asked to be skipped; only the latter is a skip here.
run_ctest() {
  local dir=$1; shift
  local report; report=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --output-junit "$report" "$@"
  local status=$?
  local tests failures skipped disabled asked
  tests=$(junit_count "$report" tests)
  failures=$(junit_count "$report" failures)
  skipped=$(junit_count "$report" skipped)
  disabled=$(junit_count "$report" disabled)
  asked=$(grep -c '<skipped message="SKIP_' "$report" 2>/dev/null)
  total_passed=$((total_passed + tests - failures - skipped - disabled))
  total_failed=$((total_failed + failures + skipped - ${asked:-0}))
  total_skipped=$((total_skipped + ${asked:-0}))
  rm -f "$report"
  return "$status"
}

configure_build() { # DIR cmake-arguments...
  local dir=$1; shift
  cmake -S "$here" -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j"$jobs"
}

part() { # NAME command...
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed_parts+=("$name"); fi
}

windows_part() {
  configure_build "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" || return 1
  # The wine.start and wine.stop fixtures bring the Wine server up and down; stop it
  # here as well should ctest itself be interrupted.
  trap '"$here/tools/wine-env.sh" stop "$build"' EXIT
  run_ctest "$build" "$@"
  local status=$?
  "$here/tools/wine-env.sh" stop "$build"
  trap - EXIT
  return $status
}

native_part() {
  configure_build "$build/native" && run_ctest "$build/native" "$@"
}

packages_part() {
  cmake -S "$here/tests/packages" -B "$build/packages" >/dev/null && run_ctest "$build/packages"
}

sanitizer_part() { # DIR SANITIZERS ctest-arguments...
  local dir=$1 sanitizers=$2; shift 2
  configure_build "$dir" -DLUSYS_SANITIZE="$sanitizers" || return 1
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$dir" "$@"
}

valgrind_part() {
  [ -f "$build/native/CMakeCache.txt" ] || configure_build "$build/native" || return 1
  LUSYS_TEST_LAUNCHER="valgrind -q --error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect --suppressions=$here/tools/valgrind.supp" \
    run_ctest "$build/native" -L native -E '^sdk[.]' "$@"
}

fuzz_part() {
  "$here/tools/fuzz.sh" "$build/fuzz" "${LUSYS_FUZZ_SECONDS:-10}"
}

for p in $parts; do
  case $p in
    windows)  part windows windows_part "$@" ;;
    native)   part native native_part "$@" ;;
    packages) part packages packages_part ;;
    asan)     part asan sanitizer_part "$build/asan" address,undefined "$@" ;;
    tsan)     part tsan sanitizer_part "$build/tsan" thread "$@" ;;
    valgrind) part valgrind valgrind_part "$@" ;;
    fuzz)     part fuzz fuzz_part ;;
    *) echo "test.sh: unknown part $p" >&2; failed_parts+=("$p") ;;
  esac
done

echo
if [ ${#failed_parts[@]} -eq 0 ]; then
  echo "all parts passed: $parts"
else
  echo "failed parts: ${failed_parts[*]}"
fi
[ "$total_skipped" -eq 0 ] || echo "$total_skipped skipped"
echo "$total_passed passed, $total_failed failed"
[ ${#failed_parts[@]} -eq 0 ]
