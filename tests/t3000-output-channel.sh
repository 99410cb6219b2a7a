#!/usr/bin/env bash
# The report's channel: standard output as a file, a device, a pipe, a terminal
# or a console, or missing; what reaches it, and what standard error then holds.
# Usage: t3000-output-channel.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/fixtures.sh"
source "$TESTS/expected_output.sh"
source "$TESTS/documents.sh"
setup_program "$@"

# A link to itself, whose report line is of 128 bytes or more (132 on Windows,
# 134 on Linux); a missing folder gives a shorter one.
long_line_setup() { ln -s BuildInfo.pas "$UNIT"; }
short_line_setup() { rm -rf "$DIR"; }
long_report() { create_error_report "$(text "link loop")"; }

test_case "no standard output at all" <<'CASE'
short_line_setup
run_without_standard_output
check "status 1" equals "$status" 1
check "nothing on stdout" is_empty "$OUT"
check_standard_error "I/O error 105."
check_documents_list_last_resort "I/O error 105."
CASE

# Where standard output goes, and what standard error then holds.
while IFS='|' read -r needs target redirect last_resort; do
  test_case --needs="$needs" "standard output $target" <<'CASE'
  short_line_setup
  : >"$OUT"
  status_of eval "\"\${TOOL[@]}\" $redirect 2>\"\$ERR\""
  check "status 1" equals "$status" 1
  check_standard_error "$(eval "echo \"$last_resort\"")"
  [[ -z $last_resort ]] || check_documents_list_last_resort "$(eval "echo \"$last_resort\"")"
CASE
done <<'EOF'
|is /dev/full, a character device that fails|>/dev/full|$(text "full device, last resort")
|is /dev/null|>/dev/null|
POSIX|is a file opened for reading only|1<"$OUT"|
EOF

test_case "standard output is a pipe" <<'CASE'
short_line_setup
"${TOOL[@]}" 2>"$ERR" | cat >"$OUT"
check "status 1" equals "${PIPESTATUS[0]}" 1
check "the report line" report_is "$(create_error_report "$(text "missing folder")")"
check "nothing on stderr" is_empty "$ERR"
CASE

test_case "a report of 128 bytes or more, redirected to a file" <<'CASE'
long_line_setup
run "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the whole line, 128 bytes or more" report_is "$(long_report)"
check "128 bytes or more" test "$(stat -c %s "$OUT")" -ge 128
check "nothing on stderr" is_empty "$ERR"
CASE

test_case --needs=POSIX "standard output and standard error closed" <<'CASE'
short_line_setup
status_of "${TOOL[@]}" >&- 2>&-
check "status 1" equals "$status" 1
CASE

# A file opened for reading only takes no write: a line of 128 bytes or more is
# written during the report, whose failure (EBADF) is reported.
test_case --needs=POSIX "standard output a file opened for reading only, line of 128 bytes or more" <<'CASE'
long_line_setup
: >"$OUT"
status_of "${TOOL[@]}" 1<"$OUT" 2>"$ERR"
check "status 1" equals "$status" 1
check "nothing written" is_empty "$OUT"
check "the last-resort report" last_resort_for EInOutError "I/O error 9."
CASE

# The first 128 bytes of a long line go out during the report, so their failed
# write is reported; the bytes of a short line are lost at the end, unreported.
while IFS='|' read -r length last_resort; do
  test_case --needs=PYTHON "a pipe whose reader has gone, $length line" <<'CASE'
  "${length}_line_setup"
  run_without_reader "${TOOL[@]}"
  check "status 1, not a signal" equals "$status" 1
  check_standard_error "$(eval "echo \"$last_resort\"")"
  if [[ -z $last_resort ]]; then
    check_documents_tell_a_lost_line
  else
    check_documents_list_last_resort "$(eval "echo \"$last_resort\"")"
  fi
CASE
done <<'EOF'
short|
long|$(text "broken pipe, last resort")
EOF

# A socket and a pipe set non-blocking, as a service or a build tool may give
# them: the bytes of a pipe. A non-blocking pipe that is full refuses each write
# at once (EAGAIN): a line of 128 bytes or more is reported on standard error,
# a shorter one is lost at the end. (Wine waits at such a pipe until a reader
# takes the bytes, for ever here; Windows has no pipe of the kind.)
while IFS='|' read -r needs channel length last_resort; do
  run_is="$length line"
  [[ -n $length ]] || run_is="a run that succeeds"
  test_case --needs="$needs" "standard output a $channel, $run_is" <<'CASE'
  [[ -z $length ]] || "${length}_line_setup"
  run_with_standard_output "${channel%% *}" "${TOOL[@]}"
  case $channel,$length in
    *,) check "status 0" equals "$status" 0 && check "the unit" unit_matches "$(literal_in_unit)" ;;
    full*) check "status 1" equals "$status" 1 ;;
    *,short) check "status 1" equals "$status" 1 &&
      check "the report line" report_is "$(create_error_report "$(text "missing folder")")" ;;
    *,long) check "status 1" equals "$status" 1 && check "the whole line" report_is "$(long_report)" ;;
  esac
  [[ $channel == full* || -n $length ]] || check "nothing received" is_empty "$OUT"
  check_standard_error "$last_resort"
CASE
done <<'EOF'
PYTHON|socket||
PYTHON|socket|short|
PYTHON|socket|long|
PYTHON|non-blocking pipe||
PYTHON|non-blocking pipe|short|
PYTHON|non-blocking pipe|long|
PYTHON,POSIX|full non-blocking pipe|short|
PYTHON,POSIX|full non-blocking pipe|long|I/O error 11.
EOF

# The terminal shows the line end CR LF as CR CR LF.
test_case --needs=POSIX "a terminal" <<'CASE'
short_line_setup
script --quiet --return --command "$BIN" /dev/null 2>&1 | tr -d '\r' >"$OUT"
check "status 1" equals "${PIPESTATUS[0]}" 1
check "the whole line on the terminal" \
  same_bytes "$OUT" <(create_error_report "No such file or directory" && echo)
CASE

# EIO is 5 on Linux, the key of "File access denied": the code must not be read as one.
test_case --needs=POSIX,PYTHON "a terminal whose other side has closed" <<'CASE'
short_line_setup
status_of python3 -c '
import os, subprocess, sys
controller, terminal = os.openpty()
os.close(controller)
sys.exit(subprocess.run(sys.argv[1:], stdout=terminal).returncode)' "$BIN" 2>"$ERR"
check "status 1" equals "$status" 1
check "the last-resort report" last_resort_for EInOutError "I/O error 5."
CASE

# Standard output is a file that may grow to 3 bytes: the report's first write
# takes 3 and the rest of it fails. A line of 128 bytes or more fills the
# channel's buffer, whose write is continued and fails during the report: the
# last-resort report follows (EFBIG is 27). A shorter line is written only at
# the end of the run, whose failure is not reported; the status tells the build.
# A coverage build writes its counters at exit, through the same limit.
while IFS='|' read -r setup last_resort; do
  test_case --needs=POSIX,!COVERAGE "standard output to a file of at most 3 bytes, $setup" <<'CASE'
  holder=()
  case $setup in
    "folder missing") rm -rf "$DIR" ;;
    "file held") printf 'earlier unit' >"$UNIT" && holder=(flock --exclusive "$UNIT") ;;
  esac
  # Standard error is a pipe, which the limit does not cut.
  "${holder[@]}" prlimit --fsize=3 "$BIN" 2>&1 >"$OUT" | cat >"$ERR"
  status=${PIPESTATUS[0]}
  check "status 1" equals "$status" 1
  check "the file holds the line's first 3 bytes" same_bytes "$OUT" <(printf EFC)
  if [[ -n $last_resort ]]; then
    check "the last-resort report" last_resort_for EInOutError "$last_resort"
  else
    check "nothing on stderr" is_empty "$ERR"
  fi
CASE
done <<'EOF'
folder missing|
file held|I/O error 27.
EOF

# --- A Windows console -------------------------------------------------------------

# The tool started on a terminal, in Finnish, through the command given; what
# the terminal showed lands in $OUT, and the status in $status.
console_session() {  # console_session PROGRAM [ARGUMENT...]
  last_run="$* (on a console)"
  LC_ALL=fi_FI.UTF-8 script --quiet --return \
    --command "$(printf '%q ' "$TESTS/wine_run.sh" "$PREFIX" "$@")" /dev/null >"$OUT" 2>&1
  status=$?
}

# On a console the report is in the console's output code page: 850 for
# Finnish, where the ANSI code page is 1252; 1252 where the output code page
# alone was changed (its input code page stays 850), or where chcp changed the
# console's. Wine's console shows it on the terminal in UTF-8, with escape
# sequences and line wrapping of its own, so only the text is compared: "ö" in
# 1252 would show as "÷" in 850, and in 850 as "”" in 1252.
while IFS='|' read -r console command code_page; do
  test_case --needs=WINDOWS "standard output is a console$console" <<'CASE'
  short_line_setup
  check "fi_FI compiles" make_locale fi_FI.UTF-8 fi_FI UTF-8
  eval "console_session $command"
  check "status 1" equals "$status" 1
  check "the system text in code page $code_page" grep -qF "Polkua ei löydy" "$OUT"
CASE
done <<'EOF'
|"$EXE"|850
 whose output code page alone changed|"$HELPERS/set_output_code_page.exe" 1252 "Z:${EXE//\//\\}"|1252
 whose code page chcp changed|cmd.exe /c "chcp 1252 >nul & Z:${EXE//\//\\}"|1252
EOF

# Redirected to a file from a console session, the report is in the ANSI code
# page, whatever the console's.
test_case --needs=WINDOWS "standard output redirected to a file in a console session" <<'CASE'
short_line_setup
check "fi_FI compiles" make_locale fi_FI.UTF-8 fi_FI UTF-8
console_session cmd.exe /c "Z:${EXE//\//\\} > C:\\report.txt"
check "status 1" equals "$status" 1
mv "$DRIVE/report.txt" "$OUT"
check "the report line in code page 1252" report_in_code_page_is CP1252 \
  "$(create_error_report "Polkua ei löydy")"
CASE

finish
