#!/bin/sh
# Runs one native test program, behind the command in LUSYS_TEST_LAUNCHER when it is
# set (for instance valgrind and its options), so that one build serves plain and
# checked runs.
#   native-run.sh PROGRAM [ARGS...]
# shellcheck disable=SC2086
exec ${LUSYS_TEST_LAUNCHER:-} "$@"
