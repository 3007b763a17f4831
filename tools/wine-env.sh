#!/usr/bin/env bash
# Wine environment for one build tree: a private prefix, a persistent wineserver and
# the per-executable Windows versions that give each test run its personality. A 32-bit
# build's prefix is a 32-bit one (WINEARCH=win32), run by Wine's 32-bit loader; a 64-bit
# build (its wine-arch file says win64) has a 64-bit prefix and loader of its own.
#   wine-env.sh start BUILD   boot the prefix if new, start the server, register personalities
#   wine-env.sh stop BUILD    stop the server of that prefix
#   wine-env.sh run BUILD EXE [ARGS...]   run one program in the prefix
# An executable named NAME-win95.exe runs as Windows 95, NAME-win31.exe as Win32s;
# every other name runs as Windows NT (Wine's default).
set -euo pipefail
usage() { echo "usage: tools/wine-env.sh start|stop BUILD | tools/wine-env.sh run BUILD EXE [ARGS...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
case "$1" in
  start|stop) ;;
  run) [ $# -ge 3 ] || usage ;;
  *) usage ;;
esac
cmd=$1; build=$(cd "$2" && pwd); shift 2
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEARCH=$(cat "$build/wine-arch" 2>/dev/null || echo win32)
export WINEARCH
if [ "$WINEARCH" = win64 ]; then
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
else
  wine=wine
fi

# Runs a command detached from every stream and descriptor of the caller: Wine's
# server and its helper processes outlive the command, and any pipe they inherit
# (the test runner's output, for one) would never see its end.
detached() {
  (
    for fd in $(ls /proc/$BASHPID/fd); do
      [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
    done
    exec "$@" </dev/null >/dev/null 2>&1
  ) || true
}

personalities() {
  local reg="$build/personalities.reg" exe name version
  {
    printf 'REGEDIT4\r\n\r\n'
    for exe in "$build"/tests/*-win95.exe "$build"/tests/*-win31.exe "$build"/bench/*-win31.exe; do
      [ -e "$exe" ] || continue
      name=$(basename "$exe")
      case "$name" in *-win95.exe) version=win95 ;; *) version=win31 ;; esac
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s]\r\n"Version"="%s"\r\n\r\n' "$name" "$version"
    done
  } > "$reg"
  detached "$wine" regedit /S "Z:${reg//\//\\}"
}

case "$cmd" in
  start)
    mkdir -p "$WINEPREFIX"
    # Wine's server keeps the standard streams of its clients for the services it
    # starts on their behalf (services.exe, winedevice.exe, ...), and those outlive
    # the run. So the server and the first programs, which bring the services up,
    # are started detached; only then may programs run on the runner's pipes.
    detached wineserver -p          # fails harmlessly when one runs already
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      detached "$wine" wineboot -i
    fi
    personalities
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
  run)
    exec "$wine" "$@"
    ;;
esac
