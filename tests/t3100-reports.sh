#!/usr/bin/env bash
# The reports: the failure line in the system's language and codeset, as the
# documents list it; and the last-resort report, which names the program's file.
# Usage: t3100-reports.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/fixtures.sh"
source "$TESTS/expected_output.sh"
source "$TESTS/documents.sh"
setup_program "$@"

# The locales of the reports' languages and codesets.
make_report_locales() {
  make_locale fi_FI.UTF-8 fi_FI UTF-8 && make_locale ja_JP.UTF-8 ja_JP UTF-8 &&
    make_locale en_US.UTF-8 en_US UTF-8 &&
    { [[ $SYSTEM == windows ]] || make_locale ja_JP.EUC-JP ja_JP EUC-JP; }
}

test_case "the output folder is missing" <<'CASE'
rm -rf "$DIR"
run "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "$(text "missing folder")")"
check_documents_list_report
if have_prereq DOCUMENTS; then
  check "the line that README quotes" grep -qxF -- "$(tr -d '\r' <"$OUT")" "$README"
fi
check "nothing on stderr" is_empty "$ERR"
check "no folder created" test ! -e "$DIR"
check_remedy "mkdir -p ${DIR/#$DRIVE//mnt/c}" mkdir -p "$DIR"
CASE

# README's command that makes the folder, in Windows' own shell; then a run
# writes the unit there. Made again where it stands, as a build script that
# makes it each time would: cmd refuses, which README's "once" spares, and the
# folder and its unit stay as they were.
test_case --needs=WINDOWS "the folder made as README says" <<'CASE'
rm -rf "$PREFIX/drive_c/vessa"
make_folder=$(code_block "$README" bat 'mkdir C:\')
run wine cmd.exe /c "$make_folder"
check "cmd makes it" equals "$status" 0
check "the folder" test -d "$DIR"
run "${TOOL[@]}"
check "then a run: status 0" equals "$status" 0
check "the unit" unit_matches "$(literal_in_unit)"
stamp=$(literal_in_unit)
run wine cmd.exe /c "$make_folder"
check "made again: cmd refuses, status 1" equals "$status" 1
check "and says it exists" grep -q "already exists" "$OUT" "$ERR"
check "the unit kept" unit_matches "$stamp"
CASE

# The system's error text comes in the locale's language and codeset, and the
# report line goes out in that codeset: the bytes must be the C library's own.
# The language (LC_MESSAGES) and the codeset (LC_CTYPE) may differ: the text
# comes in the language and goes out in the codeset, where a character that the
# codeset lacks is transliterated as the C library does it.
while IFS='|' read -r variables; do
  test_case --needs=POSIX "the report with $variables" <<'CASE'
  rm -rf "$DIR"
  check "the locales compile" make_report_locales
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL LOCPATH="$LOCPATH" $variables "$BIN"
  # shellcheck disable=SC2086
  system_text=$(env -u LC_ALL LOCPATH="$LOCPATH" $variables ls "$DIR" 2>&1 | LC_ALL=C sed 's/.*: //')
  check "status 1" equals "$status" 1
  check "the system text is not English" test "$system_text" != "No such file or directory"
  check "the line as the C library words it" report_is "$(create_error_report "$system_text")"
CASE
done <<'EOF'
LC_ALL=ja_JP.UTF-8
LC_ALL=ja_JP.EUC-JP
LC_CTYPE=C.UTF-8 LC_MESSAGES=ja_JP.UTF-8
LC_CTYPE=ja_JP.EUC-JP LC_MESSAGES=ja_JP.UTF-8
LC_CTYPE=C LC_MESSAGES=fi_FI.UTF-8
LC_CTYPE=ja_JP.EUC-JP LC_MESSAGES=fi_FI.UTF-8
EOF

# A text beyond ASCII in the language of the messages ("Lupa evätty" in
# Finnish): in UTF-8 as it stands, in ASCII transliterated, in EUC-JP as that
# codeset has it. A read-only unit, refused to root too; the C library's own
# words for it come from a reader that may not read a file.
while IFS='|' read -r variables; do
  test_case --needs=POSIX "the report of a read-only file with $variables" <<'CASE'
  check "the locales compile" make_report_locales
  printf 'earlier unit' >"$UNIT"
  chmod 444 "$UNIT"
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL LOCPATH="$LOCPATH" $variables "$BIN"
  install -m 000 /dev/null "$DRIVE/unreadable"
  # The reader is nobody, who must reach the locales too.
  chmod a+x "$WORK" && chmod -R a+rX "$LOCPATH"
  # shellcheck disable=SC2086
  system_text=$(env -u LC_ALL LOCPATH="$LOCPATH" $variables \
    setpriv --reuid=nobody --regid=nogroup --clear-groups cat "$DRIVE/unreadable" 2>&1 |
    LC_ALL=C sed 's/.*: //')
  check "status 1" equals "$status" 1
  check "the system text is not English" test "$system_text" != "Permission denied"
  check "the line as the C library words it" report_is "$(create_error_report "$system_text")"
CASE
done <<'EOF'
LC_ALL=fi_FI.UTF-8
LC_CTYPE=C LC_MESSAGES=fi_FI.UTF-8
LC_CTYPE=ja_JP.EUC-JP LC_MESSAGES=fi_FI.UTF-8
EOF

# A pipe and a terminal take the same bytes as a file: the locale's codeset, not
# UTF-8; in each language and codeset.
while IFS='|' read -r variables; do
  for channel in pipe terminal; do
    test_case --needs=POSIX "the report with $variables, on a $channel" <<'CASE'
    rm -rf "$DIR"
    check "the locales compile" make_report_locales
    # shellcheck disable=SC2086 # the row's variables, one word each
    system_text=$(env -u LC_ALL LOCPATH="$LOCPATH" $variables ls "$DIR" 2>&1 | LC_ALL=C sed 's/.*: //')
    if [[ $channel == pipe ]]; then
      # shellcheck disable=SC2086
      env -u LC_ALL LOCPATH="$LOCPATH" $variables "$BIN" 2>"$ERR" | cat >"$OUT"
      check "status 1" equals "${PIPESTATUS[0]}" 1
      check "the line as the C library words it" report_is "$(create_error_report "$system_text")"
      check "nothing on stderr" is_empty "$ERR"
    else
      # The terminal shows the line end CR LF as CR CR LF.
      # shellcheck disable=SC2086
      env -u LC_ALL LOCPATH="$LOCPATH" $variables script --quiet --return --command "$BIN" /dev/null \
        2>&1 | tr -d '\r' >"$OUT"
      check "status 1" equals "${PIPESTATUS[0]}" 1
      check "the line as the C library words it" \
        same_bytes "$OUT" <(create_error_report "$system_text" && echo)
    fi
    check "the system text is not English" test "$system_text" != "No such file or directory"
CASE
  done
done <<'EOF'
LC_ALL=ja_JP.UTF-8
LC_ALL=ja_JP.EUC-JP
LC_CTYPE=C LC_MESSAGES=fi_FI.UTF-8
EOF

# Redirected to a file, the report is in the ANSI code page of the system's
# locale, with Wine's own text in the user's language: Wine takes the system's
# locale from LC_CTYPE and the user's from LC_MESSAGES. A character that the code
# page lacks becomes its best-fit character (ö as o in 932) or else "?".
while IFS='|' read -r variables code_page text; do
  test_case --needs=WINDOWS "the output folder is missing, $variables" <<'CASE'
  rm -rf "$DIR"
  check "the locales compile" make_report_locales
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL $variables "${TOOL[@]}"
  check "status 1" equals "$status" 1
  check "the report line in code page $code_page" report_in_code_page_is "$code_page" \
    "$(create_error_report "$text")"
  check "nothing on stderr" is_empty "$ERR"
  check "no folder created" test ! -e "$DIR"
CASE
done <<'EOF'
LC_ALL=C.UTF-8|CP1252|Path not found
LC_ALL=fi_FI.UTF-8|CP1252|Polkua ei löydy
LC_ALL=ja_JP.UTF-8|CP932|パスが見つかりません。
LC_CTYPE=en_US.UTF-8 LC_MESSAGES=fi_FI.UTF-8|CP1252|Polkua ei löydy
LC_CTYPE=en_US.UTF-8 LC_MESSAGES=ja_JP.UTF-8|CP1252|???????????
LC_CTYPE=ja_JP.UTF-8 LC_MESSAGES=fi_FI.UTF-8|CP932|Polkua ei loydy
LC_CTYPE=ja_JP.UTF-8 LC_MESSAGES=en_US.UTF-8|CP932|Path not found
EOF

# A pipe takes the same bytes as a file, in each code page, with the best-fit or
# default character where the code page lacks one.
while IFS='|' read -r variables code_page text; do
  test_case --needs=WINDOWS "the output folder is missing, $variables, on a pipe" <<'CASE'
  rm -rf "$DIR"
  check "the locales compile" make_report_locales
  # shellcheck disable=SC2086 # the row's variables, one word each
  env -u LC_ALL $variables "${TOOL[@]}" 2>"$ERR" | cat >"$OUT"
  check "status 1" equals "${PIPESTATUS[0]}" 1
  check "the report line in code page $code_page" report_in_code_page_is "$code_page" \
    "$(create_error_report "$text")"
  check "nothing on stderr" is_empty "$ERR"
CASE
done <<'EOF'
LC_ALL=fi_FI.UTF-8|CP1252|Polkua ei löydy
LC_ALL=ja_JP.UTF-8|CP932|パスが見つかりません。
LC_CTYPE=ja_JP.UTF-8 LC_MESSAGES=fi_FI.UTF-8|CP932|Polkua ei loydy
LC_CTYPE=en_US.UTF-8 LC_MESSAGES=ja_JP.UTF-8|CP1252|???????????
EOF


# The module name in the last-resort report is decoded like every system text:
# beyond the Basic Multilingual Plane (from its first code point, U+10000, on) as
# a surrogate pair, and whole up to the longest file name the system allows (255
# bytes).
test_case --needs=POSIX "the program's file name in the last-resort report" <<'CASE'
rm -rf "$DIR"
longest=$(printf 'x%.0s' {1..251}).exe
# U+FFFF, the last code point of one UTF-16 unit, and U+10FFFF, the last of all.
last_of_the_plane=$(printf 'stamp-\xEF\xBF\xBF')
last_code_point=$(printf 'stamp-\xF4\x8F\xBF\xBF')
# A name cut short in the middle of a character: each byte left over is one "?".
cut_short=$(printf 'stamp-\xE2\x82')
# A program whose whole path is the longest the system gives back, 4095 bytes:
# folders of 200 bytes, and a file name that takes the rest.
renamed=$WORK/renamed/
room=$((4095 - ${#renamed}))
deepest=""
while ((room > 255)); do
  deepest+=$(printf 'd%.0s' {1..200})/
  room=$((room - 201))
done
deepest_file=stamp-$(printf 'x%.0s' $(seq 7 "$room"))
while IFS='|' read -r name locale shown proc; do
  install -D -m 755 "$BIN" "$WORK/renamed/$name"
  row=${name:0:16}
  [[ ${#name} -le 16 ]] || row+="… (${#name} characters)"
  row+=", $locale, $proc"
  if [[ $proc == "no /proc" ]]; then
    status_of unshare --mount --propagation private \
      bash -c 'umount -l /proc && exec env LC_ALL="$1" "$0" >&-' "$WORK/renamed/$name" "$locale" 2>"$ERR"
  else
    LC_ALL=$locale status_of "$WORK/renamed/$name" >&- 2>"$ERR"
  fi
  check "$row: status 1" equals "$status" 1
  check "$row: the name as ${shown:0:16}" \
    grep -q "^Exception EInOutError in module $shown at " "$ERR"
done <<EOF
stämp-ビルド|C.UTF-8|stämp-ビルド|/proc
stämp-ビルド|C|st??mp-?????????|/proc
stamp-𝄞|C.UTF-8|stamp-𝄞|/proc
stamp-𐀀|C.UTF-8|stamp-𐀀|/proc
$last_of_the_plane|C.UTF-8|$last_of_the_plane|/proc
$last_code_point|C.UTF-8|$last_code_point|/proc
$cut_short|C.UTF-8|stamp-??|/proc
stamp-𝄞|C|stamp-????|/proc
$longest|C.UTF-8|$longest|/proc
$deepest$deepest_file|C.UTF-8|$deepest_file|/proc
EOF
CASE

# Without /proc the program cannot see its own file and goes by its product
# name. A sanitizer build needs /proc, and qemu answers /proc/self/exe itself.
test_case --needs=POSIX,!SANITIZED,!EMULATED "the program's file name in the last-resort report, without /proc" <<'CASE'
rm -rf "$DIR"
install -D -m 755 "$BIN" "$WORK/renamed/stämp-ビルド"
status_of unshare --mount --propagation private \
  bash -c 'umount -l /proc && exec env LC_ALL="$1" "$0" >&-' "$WORK/renamed/stämp-ビルド" C.UTF-8 2>"$ERR"
check "status 1" equals "$status" 1
check "the name as buildstamp" grep -q "^Exception EInOutError in module buildstamp at " "$ERR"
CASE

# The last-resort report is in the OEM code page (850 for Finnish, where the
# ANSI code page is 1252): the "ä" of the program's file name is 0x84.
test_case --needs=WINDOWS "the last-resort report in the OEM code page" <<'CASE'
rm -rf "$DIR"
check "fi_FI compiles" make_locale fi_FI.UTF-8 fi_FI UTF-8
cp "$EXE" "$WORK/stämp.exe"
run env LC_ALL=fi_FI.UTF-8 "$TESTS/wine_run.sh" "$PREFIX" "$HELPERS/run_without_output.exe" "Z:${WORK//\//\\}\\stämp.exe"
check "status 1" equals "$status" 1
! have_prereq WINE_ANNOUNCES_OFFERS || check "offered to the filter first" offered_to_the_filter
check "the module name in code page 850" env LC_ALL=C grep -q $'module st\x84mp.exe at' "$ERR"
iconv -f CP850 -t UTF-8 "$ERR" >"$WORK/stderr.utf8" && mv "$WORK/stderr.utf8" "$ERR"
MODULE=stämp.exe check "the whole report" last_resort_for EInOutError "I/O error 105."
CASE

# A program in a deep folder, where long paths are enabled: its path is over
# 1,024 units long, and the report still names its file.
test_case --needs=WINDOWS "the last-resort report of a program in a deep folder" <<'CASE'
rm -rf "$DIR"
deep=$WORK/deep
for _ in {1..9}; do deep+=/$(printf 'd%.0s' {1..120}); done
install -D "$EXE" "$deep/buildstamp.exe"
status_of wine "$deep/buildstamp.exe" >/dev/full 2>"$ERR"
check "status 1" equals "$status" 1
check_standard_error "I/O error 112."
CASE

finish
