#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, made on first use, so
# that nothing outside the prefix (no real C: drive) is touched.
# Usage: wine_run.sh PREFIX PROGRAM [ARGUMENT...]
set -euo pipefail
export WINEPREFIX=$(realpath -m "$1") WINEARCH=win64 WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
# No .NET or Gecko installer, and no debugger that would catch a crash.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY
shift
mkdir -p "$(dirname "$WINEPREFIX")"
{
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    /usr/lib/wine/wine64 wineboot.exe --init >/dev/null 2>&1 9>&-
    /usr/lib/wine/wineserver64 -w 9>&-
  fi
  # A server that lingers between runs makes each run take milliseconds, not
  # seconds. Neither it nor the services that Wine starts with it may hold the
  # lock or the caller's output, which a test runner waits to see closed.
  if /usr/lib/wine/wineserver64 -p30 </dev/null >/dev/null 2>&1 9>&-; then
    /usr/lib/wine/wine64 wineboot.exe </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"$WINEPREFIX.lock"
exec /usr/lib/wine/wine64 "$@"
