#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, -DLUSYS_FUZZ=ON) in BUILD_DIR when
# needed, and runs each for SECONDS (default 10), several at a time. Every run has a
# temporary working directory of its own, with the platform layer's settings (registry
# databases, Windows directory, semaphore table) pointing into it; it starts from the
# seed inputs in tests/fuzz/corpus/TARGET and the saved reproducers in
# tests/fuzz/crashes/TARGET. Targets whose behaviour depends on the personality run
# once per personality.
#
#   tools/fuzz.sh BUILD_DIR [SECONDS]
#
# Prints one line per run and "N passed, N failed"; exits non-zero when any run found
# a crash, a broken property, a hang or a leak. The input that did it is kept in
# BUILD_DIR/fuzz-findings/. LUSYS_FUZZ_JOBS sets how many runs go at once (default 4).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: tools/fuzz.sh BUILD_DIR [SECONDS]" >&2
  exit 2
fi
mkdir -p "$1" && build=$(cd "$1" && pwd)
seconds=${2:-10}
jobs=${LUSYS_FUZZ_JOBS:-4}

# TARGET:PERSONALITY (native: the platform layer's own answer).
runs=(
  fuzz_atoi:native
  fuzz_profile:native
  fuzz_names:native fuzz_names:win31
  fuzz_pool:win31
  fuzz_bufio:native fuzz_bufio:win31
  fuzz_prefs:native fuzz_prefs:win31
)

# Configure (clang) when the directory is no fuzz build yet; then build the targets.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUSYS_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null || exit 1
elif ! grep -q '^LUSYS_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake "$build" -DLUSYS_FUZZ=ON >/dev/null || exit 1
fi
cmake --build "$build" -j"$(nproc)" --target lusys_fuzz >"$build/fuzz-build.log" 2>&1 || {
  tail -40 "$build/fuzz-build.log"
  echo "fuzz targets do not build (see $build/fuzz-build.log)"
  echo "0 passed, ${#runs[@]} failed"
  exit 1
}

findings=$build/fuzz-findings
mkdir -p "$findings"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lusys-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One run: answers 0 when the target ran its time without a finding.
run_one() { # INDEX TARGET PERSONALITY
  local index=$1 target=$2 personality=$3
  local work=$scratch/$index-$target-$personality
  rm -rf "$findings/$target-$personality"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/registry" "$work/windows"
  local seeds=()
  for dir in "$here/tests/fuzz/corpus/$target" "$here/tests/fuzz/crashes/$target"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  local shown=$personality
  [ "$personality" = native ] && shown=""
  (
    cd "$work" &&
    env LUSYS_PERSONALITY="$shown" \
        LUSYS_USER_REGISTRY="$work/registry/user.db" \
        LUSYS_MACHINE_REGISTRY="$work/registry/machine.db" \
        LUSYS_WINDOWS_DIR="$work/windows" \
        LUSYS_SEMAPHORES="/lusys-fuzz-$$-$index" \
        ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=1" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
          -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
          "$work/corpus" "${seeds[@]}"
  ) >"$work/log" 2>&1
  local status=$?
  local runs_done
  runs_done=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$work/log" | grep -Eo '[0-9]+$')
  echo "${runs_done:-0}" >"$work/executions"
  echo "$status" >"$work/status"
  if [ $status -ne 0 ]; then
    local keep=$findings/$target-$personality
    mkdir -p "$keep"
    cp "$work"/artifacts/* "$keep/" 2>/dev/null
    cp "$work/log" "$keep/log"
  fi
  return $status
}

for i in "${!runs[@]}"; do
  IFS=: read -r target personality <<<"${runs[$i]}"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$i" "$target" "$personality" &
done
wait

passed=0
failed=0
for i in "${!runs[@]}"; do
  IFS=: read -r target personality <<<"${runs[$i]}"
  work=$scratch/$i-$target-$personality
  status=$(cat "$work/status" 2>/dev/null || echo 1)
  executions=$(cat "$work/executions" 2>/dev/null || echo 0)
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
    printf '%-14s %-7s passed  (%s inputs in %s s)\n' "$target" "$personality" "$executions" "$seconds"
  else
    failed=$((failed + 1))
    reason=$(grep -a -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|property broken|deadly signal' "$work/log")
    printf '%-14s %-7s FAILED  %s\n' "$target" "$personality" "${reason:-exit status $status}"
    echo "    kept in $findings/$target-$personality (log and input)"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
