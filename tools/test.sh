#!/usr/bin/env bash
# Installs what is missing, builds lusys and runs every test:
#   windows   the 32-bit DLL under 32-bit Wine as Windows NT, Windows 95 and Win32s (BUILD)
#   windows64 the 64-bit DLL under 64-bit Wine, in the same three            (BUILD/win64)
#   native    liblusys.so natively, as itself, as Windows 95 and as Win32s (BUILD/native)
#   packages  the Debian packages: built, listed, built against, lintian (BUILD/packages)
#   asan      the native suite built with AddressSanitizer + UBSan        (BUILD/asan)
#   tsan      the native suite built with ThreadSanitizer                 (BUILD/tsan)
#   valgrind  the native build's suite under valgrind memcheck            (BUILD/native)
#   fuzz      every libFuzzer target for a bounded time                   (BUILD/fuzz)
#   sdk       both Windows widths installed into one SDK, a consumer of each, the ZIP
#
# A Wine suite mostly waits (on Wine's server, on the programs it starts and kills), so
# once a Windows tree is built its suite runs alongside the parts that follow, and its
# output comes when it is over; the sdk part, which needs both trees, comes after.
#
#   tools/test.sh [BUILD_DIR] [ctest arguments...]
# LUSYS_TEST_PARTS picks parts (default: all of the above, in that order);
# LUSYS_FUZZ_SECONDS sets each fuzz target's time (default 10).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}; shift || true
mkdir -p "$build" && build=$(cd "$build" && pwd)
parts=${LUSYS_TEST_PARTS:-windows windows64 native packages asan tsan valgrind fuzz sdk}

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
  started_alongside=false
  if ! "$@"; then
    echo "=== $name: FAILED"; failed_parts+=("$name")
  elif $started_alongside; then
    echo "=== $name: built; its tests run alongside the parts after it"
  else
    echo "=== $name: passed"
  fi
}

# Suites running alongside: NAME:PID:TREE each, their output and counts in $alongside_dir.
alongside=()
alongside_dir=$(mktemp -d)
# The wine.start and wine.stop fixtures bring a tree's Wine server up and down; should
# this script be interrupted, its suites are ended and the servers stopped here.
end_alongside() {
  local entry
  for entry in "${alongside[@]}"; do
    kill -- -"$(cut -d: -f2 <<< "$entry")" 2>/dev/null
    "$here/tools/wine-env.sh" stop "$(cut -d: -f3- <<< "$entry")" 2>/dev/null
  done
  rm -rf "$alongside_dir"
}
trap end_alongside EXIT

# Builds a Windows tree and starts its suite alongside what follows.
windows_tree_part() { # NAME DIR TOOLCHAIN ctest-arguments...
  local name=$1 dir=$2 toolchain=$3; shift 3
  configure_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/$toolchain" || return 1
  set -m   # the suite in a process group of its own, which end_alongside can end whole
  (
    trap - EXIT
    total_passed=0 total_failed=0 total_skipped=0
    run_ctest "$dir" "$@" > "$alongside_dir/$name.log" 2>&1
    status=$?
    "$here/tools/wine-env.sh" stop "$dir"
    echo "$status $total_passed $total_failed $total_skipped" > "$alongside_dir/$name.counts"
  ) &
  alongside+=("$name:$!:$dir")
  set +m
  started_alongside=true
}

# Waits for the suites running alongside and reports each as its own part.
finish_alongside() {
  local entry name pid status passed failed skipped
  for entry in "${alongside[@]}"; do
    name=${entry%%:*}; pid=$(cut -d: -f2 <<< "$entry")
    wait "$pid"
    echo "=== $name (its tests, run alongside the parts after it)"
    cat "$alongside_dir/$name.log"
    read -r status passed failed skipped < "$alongside_dir/$name.counts" 2>/dev/null ||
      { status=1 passed=0 failed=0 skipped=0; }
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
    if [ "$status" -eq 0 ]; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed_parts+=("$name"); fi
  done
  alongside=()
}

windows_part() {
  windows_tree_part windows "$build" mingw-i686.cmake "$@"
}

windows64_part() {
  windows_tree_part windows64 "$build/win64" mingw-x86_64.cmake "$@"
}

sdk_part() {
  "$here/tools/windows-sdk-test.sh" "$build"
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
    windows64) part windows64 windows64_part "$@" ;;
    native)   part native native_part "$@" ;;
    packages) part packages packages_part ;;
    asan)     part asan sanitizer_part "$build/asan" address,undefined "$@" ;;
    tsan)     part tsan sanitizer_part "$build/tsan" thread "$@" ;;
    valgrind) part valgrind valgrind_part "$@" ;;
    fuzz)     part fuzz fuzz_part ;;
    sdk)      finish_alongside; part sdk sdk_part ;;
    *) echo "test.sh: unknown part $p" >&2; failed_parts+=("$p") ;;
  esac
done

finish_alongside

echo
if [ ${#failed_parts[@]} -eq 0 ]; then
  echo "all parts passed: $parts"
else
  echo "failed parts: ${failed_parts[*]}"
fi
[ "$total_skipped" -eq 0 ] || echo "$total_skipped skipped"
echo "$total_passed passed, $total_failed failed"
[ ${#failed_parts[@]} -eq 0 ]
