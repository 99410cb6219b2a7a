#!/usr/bin/env bash
# The manual page as man shows it at 80 columns: every path whole, so that a copied
# path is right, every exit status and the sections a user looks for, and no
# complaint from the formatter.
# Usage: manual_page.sh packaging/buildstamp.1
set -u

# shellcheck source=tests/e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
PAGE=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
OUT=$WORK/page
ERR=$WORK/warnings

begin() { current=$1; }

begin "the page at 80 columns"
run env MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man -l "$PAGE"
check "man renders it" equals "$status" 0
check "no warning from the formatter" is_empty "$ERR"
check "no line beyond 80 columns" bash -c '! grep -n ".\{81\}" "$1"' _ "$OUT"
for path in /mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora/BuildInfo.pas \
  'C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora\BuildInfo.pas' \
  'mkdir -p /mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora' \
  'sudo chown $USER /mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora'; do
  check "whole: $path" grep -qF -- "$path" "$OUT"
done
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS FILES ENVIRONMENT EXAMPLE "SEE ALSO"; do
  check "a section $section" grep -qx "$section" "$OUT"
done
for status in 0 1 217; do
  check "exit status $status" grep -qE "^ {7}$status +[A-Z]" "$OUT"
done
for variable in LC_ALL LC_TIME LC_MESSAGES LANG TZ; do
  check "the variable $variable" grep -qw "$variable" "$OUT"
done

finish
