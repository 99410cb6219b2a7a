#!/bin/sh
# Runs in the i386 guest: the 32-bit unit tests under 32-bit Wine, in a new prefix.
export HOME=/tmp WINEPREFIX=/var/tmp/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine wineboot.exe --init >/dev/null 2>&1
wineserver -w
wine ./unit_tests.exe
