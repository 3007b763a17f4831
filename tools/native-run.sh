#!/bin/sh
# Runs one native test program, behind the command in LUSYS_TEST_LAUNCHER when it is
# set (for instance valgrind and its options), so that one build serves plain and
# checked runs. Each --fresh directory is emptied first, so that a run never meets
# what an earlier run (perhaps a failed one) left in its registry or files.
#   native-run.sh [--fresh DIR]... PROGRAM [ARGS...]
set -e
usage() { echo "usage: tools/native-run.sh [--fresh DIR]... PROGRAM [ARGS...]" >&2; exit 2; }
while [ "${1:-}" = "--fresh" ]; do
  [ $# -ge 3 ] || usage
  mkdir -p "$2"
  find "$2" -mindepth 1 -delete
  shift 2
done
[ $# -ge 1 ] || usage
# shellcheck disable=SC2086
exec ${LUSYS_TEST_LAUNCHER:-} "$@"
