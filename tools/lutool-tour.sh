#!/usr/bin/env bash
# A short tour of lutool: each command is shown, then what it prints.
#   tools/lutool-tour.sh BUILD            the Windows build, in the Wine prefix of a build
#                                         tree whose server runs already (tools/lutool.sh
#                                         starts and stops it)
#   tools/lutool-tour.sh --native BUILD   the native build; its registry databases,
#                                         Windows directory and semaphore table are the
#                                         tour's own, in BUILD/lutool-tour
#   tools/lutool-tour.sh [--native] BUILD -- ARGS...
#                                         lutool ARGS... with the same stores, no tour
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
native=no
if [ "${1:-}" = "--native" ]; then native=yes; shift; fi
if [ $# -lt 1 ] || { [ $# -gt 1 ] && [ "$2" != "--" ]; }; then
  echo "usage: tools/lutool-tour.sh [--native] BUILD [-- ARGS...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] && shift
scratch="$build/lutool-tour"
mkdir -p "$scratch"

if [ $native = yes ]; then
  export LUSYS_USER_REGISTRY="$scratch/registry/user.db"
  export LUSYS_MACHINE_REGISTRY="$scratch/registry/machine.db"
  export LUSYS_WINDOWS_DIR="$scratch/windows"
  export LUSYS_SEMAPHORES="lusys-tour-$(id -u)"
  win() { printf '%s' "$scratch/$1"; }
  lutool() { "$build/bin/lutool" "$@"; }
else
  # Windows form of a path of this machine (Wine's Z: drive is the root).
  win() { local path="Z:$scratch/$1"; printf '%s' "${path//\//\\}"; }
  lutool() { "$here/tools/wine-env.sh" run "$build" "$build/bin/lutool.exe" "$@"; }
fi

# One command, run where the caller stands, in the tour's stores.
if [ -n "${1+set}" ]; then
  lutool "$@"
  exit
fi
cd "$scratch"

# Echoes the command (arguments with spaces or backslashes in single quotes), then runs it.
show() {
  local line="lutool" argument
  for argument in "$@"; do
    if [[ $argument =~ ^[A-Za-z0-9._/:=-]+$ ]]; then line+=" $argument"; else line+=" '$argument'"; fi
  done
  printf '\n$ %s\n' "$line"
  lutool "$@"
}

ini=$(win sample.ini)
# A fresh start: the sample's preferences leave the registry, so the reads below
# migrate them from the INI file again. Nothing there is fine.
lutool pref delete "$ini" 2>/dev/null || true

show --version
show info

printf '[General]\r\nUser Name=Ada\r\nWindow Width=800\r\n' > sample.ini
printf '\n$ cat sample.ini   (written for the tour)\n'
tr -d '\r' < sample.ini

# A plain read shows what the stores hold and changes nothing: the INI file's entry
# while the registry has none; a key that is nowhere exits with 3.
show pref get "$ini" General "User Name"
show pref get "$ini" General "Colour" || printf '(exit code %d: not there)\n' $?
# A migrating read, as the product reads, stores the value in the registry; the dump
# then shows what the registry holds.
show pref get --migrate "$ini" General "User Name"
show pref get --migrate --int "$ini" General "Window Width"
show pref dump "$ini"

printf 'a block of bytes, stored in a side file beside the INI file\n' > block.txt
show block put "$ini" Blocks Note "$(win block.txt)"
show block size "$ini" Blocks Note
show block get "$ini" Blocks Note "$(win block-back.txt)"
show crc "$(win block.txt)" "$(win block-back.txt)"
printf '\n$ printf 123456789 | lutool crc -\n'
printf 123456789 | lutool crc -

show copy "$(win sample.ini)" "$(win sample-copy.ini)"
show crc "$(win sample.ini)" "$(win sample-copy.ini)"
show map "$(win sample.ini)"

show exports --summary
