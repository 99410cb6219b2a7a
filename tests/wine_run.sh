#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix, made on first use, so
# that nothing outside the prefix (no real C: drive) is touched. Without a
# program it only makes the prefix. A 32-bit program runs through Debian's
# 32-bit Wine, under qemu's user mode where the kernel runs no 32-bit code.
# Usage: wine_run.sh PREFIX [PROGRAM [ARGUMENT...]]
set -euo pipefail
export WINEPREFIX=$(realpath -m "$1") WINEARCH=win64 WINEDEBUG=-all WINELOADER=/usr/lib/wine/wine64
# No .NET or Gecko installer, and no debugger that would catch a crash.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Without it qemu spends a minute searching the address space at each start of
# a 32-bit Wine process; x86-64 processes ignore it.
export QEMU_RESERVED_VA=0x7fff0000
unset DISPLAY
# A step of this script that fails ends it with 125, which no program under test
# gives, so that a failure of the harness is told apart from the program's status.
trap 'echo "wine_run.sh: failed before the program started (line $LINENO)" >&2; exit 125' ERR
shift
mkdir -p "$(dirname "$WINEPREFIX")"
{
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    # One prefix at a time on the whole machine: with 32-bit Wine installed, two
    # at once start enough helpers to take minutes.
    {
      flock 8
      /usr/lib/wine/wine64 wineboot.exe --init >/dev/null 2>&1 8>&- 9>&-
      /usr/lib/wine/wineserver64 -w 8>&- 9>&-
    } 8>"${TMPDIR:-/tmp}/buildstamp-wine-prefix.lock"
  fi
  # A server that lingers between runs makes each run take milliseconds, not
  # seconds. Neither it nor the services that Wine starts with it may hold the
  # lock or the caller's output, which a test runner waits to see closed.
  if /usr/lib/wine/wineserver64 -p30 </dev/null >/dev/null 2>&1 9>&-; then
    /usr/lib/wine/wine64 wineboot.exe </dev/null >/dev/null 2>&1 9>&-
  fi
} 9>"$WINEPREFIX.lock"
[[ $# -gt 0 ]] || exit 0
# A 32-bit program (PE machine 0x014c) starts in the 32-bit loader itself: wine64
# hands a path longer than MAX_PATH to start.exe, which cannot start it.
loader=/usr/lib/wine/wine64
if [[ -f $1 ]]; then
  header=$(od -An -tu4 -j60 -N4 "$1")
  [[ $(od -An -tx2 -j$((header + 4)) -N2 "$1" 2>/dev/null) == " 014c" ]] && loader=/usr/lib/wine/wine
fi
trap - ERR
# A test program (BUILDSTAMP_TEST_PROGRAM set) has also to end as Google Test
# ends, which removes the file named in TEST_PREMATURE_EXIT_FILE: Wine ends a
# process whose stack overflow nothing catches with status 0, in the middle of a test.
if [[ -n ${BUILDSTAMP_TEST_PROGRAM:-} ]]; then
  unfinished=$(mktemp -u "$WINEPREFIX/drive_c/unfinished.XXXXXX")
  TEST_PREMATURE_EXIT_FILE="C:\\${unfinished##*/}" "$loader" "$@" && status=0 || status=$?
  if [[ -e $unfinished ]]; then
    rm -f "$unfinished"
    echo "wine_run.sh: $1 ended in the middle of a test, with status $status" >&2
    exit 1
  fi
  exit "$status"
fi
exec "$loader" "$@"
