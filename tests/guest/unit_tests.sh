#!/bin/sh
# Runs in the i386 guest: the 32-bit unit tests under 32-bit Wine, in a new prefix.
export HOME=/tmp WINEPREFIX=/var/tmp/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine wineboot.exe --init >/dev/null 2>&1
wineserver -w
# Google Test removes this file when the program ends as it should: Wine ends a
# process whose stack overflow nothing catches with status 0, in the middle of a test.
export TEST_PREMATURE_EXIT_FILE='C:\unfinished'
unfinished=$WINEPREFIX/drive_c/unfinished
wine ./unit_tests.exe && { ! test -e "$unfinished" || { echo "ended in the middle of a test"; exit 1; }; }
