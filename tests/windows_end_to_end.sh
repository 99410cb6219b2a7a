#!/usr/bin/env bash
# End-to-end tests of the Windows program under Wine. They run in a Wine prefix
# made for this run, whose drive_c holds the output folder, and in a private
# mount namespace for the file systems they mount there.
# Usage: windows_end_to_end.sh buildstamp.exe hold_file.exe try_open.exe run_without_output.exe
#        show_version.exe set_output_code_page.exe
#        (as root, with BUILDSTAMP_VERSION the project's version)
set -u

HERE=$(dirname "$(realpath "$0")")
# shellcheck source=tests/e2e_lib.sh
source "$HERE/e2e_lib.sh"
enter_private_mount_namespace "$@"

EXE=$(realpath "$1")
HOLD_FILE=$(realpath "$2")
TRY_OPEN=$(realpath "$3")
RUN_WITHOUT_OUTPUT=$(realpath "$4")
SHOW_VERSION=$(realpath "$5")
SET_OUTPUT_CODE_PAGE=$(realpath "$6")
WORK=$(mktemp -d)
PREFIX=$WORK/prefix
trap 'WINEPREFIX=$PREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null; rm -rf "$WORK"' EXIT
DIR=$PREFIX/drive_c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
UNIT=$DIR/BuildInfo.pas
WIN_PATH='C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora\BuildInfo.pas'
OUT=$WORK/stdout
ERR=$WORK/stderr
MODULE=buildstamp.exe
# Wine takes the Windows locale from LC_ALL, and the local time zone from TZ.
export LC_ALL=C.UTF-8 TZ=UTC

wine() { "$HERE/wine_run.sh" "$PREFIX" "$@"; }

# Making a prefix takes half a minute; scripts/mutants, which runs this suite once
# for each change it tries, gives a prefix made before (BUILDSTAMP_WINE_PREFIX),
# with no server running in it, to start from a copy of.
if [[ -n ${BUILDSTAMP_WINE_PREFIX:-} ]]; then
  cp -a "$BUILDSTAMP_WINE_PREFIX" "$PREFIX"
fi

# A file's attributes as Windows shows them (A for archive, R for read-only, ...).
attributes_of() {  # attributes_of WINDOWS_PATH
  local line
  line=$(wine attrib "$1" | tr -d '\r')
  line=${line%%"$1"}
  echo "${line// /}"
}

begin() {
  current=$1
  rm -rf "$PREFIX/drive_c/vessa"
  mkdir -p "$DIR"
}

# The report line as the channel writes it to a file or pipe: in the ANSI code page.
report_in_code_page_is() {  # report_in_code_page_is CODE_PAGE TEXT
  same_bytes "$OUT" <(printf '%s\r\n' "$2" | iconv -f UTF-8 -t "$1")
}

stamp_separator_is() {  # stamp_separator_is CHARACTER
  local digits='[0-9]{2}'
  [[ $(literal_in_unit) =~ ^\'[0-9]{4}-$digits-$digits\ $digits"$1"$digits"$1"$digits\'$ ]]
}

# Before the last-resort report, Wine 8's unhandled-exception filter, to which the
# failure is offered first, announces it on stderr and finds no debugger to
# start. Takes that line away and tells whether it was there.
offered_to_the_filter() {
  local line
  line=$(head -n 1 "$ERR")
  [[ $line == "wine: Unhandled exception 0xe0425354 "* ]] && sed -i 1d "$ERR"
}

# Wine 10, like Windows, neither starts a debugger nor says anything for a process
# that asked for no fault box, as the tool does: there the offer leaves no sign.
# Wine 9 was not tried.
WINE_ANNOUNCES_OFFERS=1
if [[ $(/usr/lib/wine/wine64 --version) =~ ^wine-([0-9]+) ]] && ((BASH_REMATCH[1] >= 10)); then
  WINE_ANNOUNCES_OFFERS=
  echo "offered to the filter first: not checked, $(/usr/lib/wine/wine64 --version) is silent" >&2
fi
check_offered_to_the_filter() {
  [[ -z $WINE_ANNOUNCES_OFFERS ]] || check "offered to the filter first" offered_to_the_filter
}

# Standard error after a failed run: the last-resort report with the message
# line given, or nothing when none is given.
check_standard_error() {  # check_standard_error [MESSAGE_LINE]
  if [[ -n $1 ]]; then
    check_offered_to_the_filter
    check "the last-resort report" last_resort_for EInOutError "$1"
  else
    check "nothing on stderr" is_empty "$ERR"
  fi
}

# The Linux side of each Windows locale, so that the shell that starts Wine takes it too.
export LOCPATH=$WORK/locales
mkdir -p "$LOCPATH"
for locale in fi_FI ja_JP en_US; do
  check "$locale compiles" localedef --no-archive -c -i "$locale" -f UTF-8 "$LOCPATH/$locale.UTF-8"
done

echo "making a Wine prefix" >&2
wine "$RUN_WITHOUT_OUTPUT" >/dev/null 2>&1

# --- A successful run ---------------------------------------------------------

begin "a successful run"
before=$(date '+%Y-%m-%d %H:%M:%S')
run wine "$EXE"
after=$(date '+%Y-%m-%d %H:%M:%S')
stamp=$(literal_in_unit | tr -d "'")
check "status 0" equals "$status" 0
check "nothing on stdout" is_empty "$OUT"
check "nothing on stderr" is_empty "$ERR"
check "$before <= $stamp <= $after" bash -c '[[ ! $1 < $2 && ! $1 > $3 ]]' _ "$stamp" "$before" "$after"
check "the exact bytes" unit_matches "'$stamp'"
check "105 bytes" equals "$(stat -c %s "$UNIT")" 105
check "Free Pascal compiles against it" consumer_prints_stamp "$stamp"
# A read-only unit would stop every later build on Windows, where even the
# file's owner may not replace it (Wine lets root do so).
check "not read-only: its attributes are A" equals "$(attributes_of "$WIN_PATH")" A

# The local time, not the system's: in zones away from UTC, a half-hour and a
# 45-minute offset among them, and in daylight saving time (Helsinki's summer or
# Sydney's: at any date one of the two keeps it).
for zone in Asia/Kathmandu Europe/Helsinki Australia/Sydney; do
  begin "the local time in $zone"
  before=$(TZ=$zone date '+%Y-%m-%d %H:%M:%S')
  TZ=$zone run wine "$EXE"
  after=$(TZ=$zone date '+%Y-%m-%d %H:%M:%S')
  stamp=$(literal_in_unit | tr -d "'")
  check "status 0" equals "$status" 0
  check "nothing printed" bash -c '[[ ! -s $1 && ! -s $2 ]]' _ "$OUT" "$ERR"
  check "$before <= $stamp <= $after" bash -c '[[ ! $1 < $2 && ! $1 > $3 ]]' _ "$stamp" "$before" \
    "$after"
done
check "a zone in daylight saving time now" \
  bash -c '[[ $(TZ=Europe/Helsinki date +%Z) == EEST || $(TZ=Australia/Sydney date +%Z) == AEDT ]]'

begin "arguments are ignored"
run wine "$EXE" --help /o 'C:\elsewhere.pas' "" "a b"
check "status 0" equals "$status" 0
check "nothing printed" bash -c '[[ ! -s $1 && ! -s $2 ]]' _ "$OUT" "$ERR"
check "a whole unit" unit_matches "$(literal_in_unit)"
check "nothing elsewhere" test ! -e "$PREFIX/drive_c/elsewhere.pas"

begin "an existing longer file is replaced whole"
head -c 5000 /dev/urandom >"$UNIT"
run wine "$EXE"
check "status 0" equals "$status" 0
check "only the new bytes" unit_matches "$(literal_in_unit)"

# The time separator of the user's Windows locale. Wine takes the user's locale
# from LC_TIME and LC_MESSAGES and the system's from LC_CTYPE: the last row
# tells the two apart.
while IFS='|' read -r variables separator; do
  begin "locale $variables"
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL $variables "$HERE/wine_run.sh" "$PREFIX" "$EXE"
  check "status 0" equals "$status" 0
  check "the separator is '$separator'" stamp_separator_is "$separator"
done <<'EOF'
LC_ALL=fi_FI.UTF-8|.
LC_ALL=en_US.UTF-8|:
LC_ALL=ja_JP.UTF-8|:
LC_CTYPE=en_US.UTF-8 LC_TIME=fi_FI.UTF-8 LC_MESSAGES=fi_FI.UTF-8|.
EOF

# A time format that the user customised in the regional settings: its
# separator item applies when it fits in two units (the first of two is taken),
# and a longer one gives ":"; 12-hour formats and a format without seconds
# change nothing else, and an apostrophe is doubled in the literal. Wine keeps
# the format as sTimeFormat in the user's registry and derives the item from it.
international='HKCU\Control Panel\International'
while IFS='|' read -r format separator; do
  [[ $separator != "(space)" ]] || separator=" "
  begin "the user's time format $format"
  wine reg add "$international" /v sTimeFormat /t REG_SZ /d "$format" /f >/dev/null 2>&1
  run wine "$EXE"
  check "status 0" equals "$status" 0
  check "the separator is '$separator'" stamp_separator_is "$separator"
done <<'EOF'
HH.mm.ss|.
HH. mm. ss|.
HH...mm...ss|:
HHmmss|
HH mm ss|(space)
h.mm.ss tt|.
tt hh-mm-ss|-
H:mm|:
HH''mm''ss|''
EOF
wine reg delete "$international" /v sTimeFormat /f >/dev/null 2>&1

# What the program says of itself: the project's version, and a manifest that
# runs it as the invoker and leaves the user's code page alone.
begin "the version resource and the manifest"
run wine "$SHOW_VERSION" "Z:${EXE//\//\\}"
tr -d '\r' <"$OUT" >"$WORK/shown"
check "status 0" equals "$status" 0
for line in "FileVersion=$BUILDSTAMP_VERSION" "ProductVersion=$BUILDSTAMP_VERSION" \
  "FixedFileVersion=$BUILDSTAMP_VERSION.0" ProductName=buildstamp OriginalFilename=buildstamp.exe; do
  check "$line" grep -qxF "$line" "$WORK/shown"
done
check "a file description" grep -q "^FileDescription=Writes the Pascal unit BuildInfo" "$WORK/shown"
check "runs as the invoker" grep -qF '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
  "$WORK/shown"
check "supports Windows 10 and 11" grep -qF '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' "$WORK/shown"
check "no code page of its own" bash -c '! grep -qi activeCodePage "$1"' _ "$WORK/shown"

# --- Failures of the protected steps -------------------------------------------

# Redirected to a file, the report is in the ANSI code page of the system's
# locale, with Wine's own text in the user's language: Wine takes the system's
# locale from LC_CTYPE and the user's from LC_MESSAGES. A character that the code
# page lacks becomes its best-fit character (ö as o in 932) or else "?".
while IFS='|' read -r variables code_page text; do
  begin "the output folder is missing, $variables"
  rm -rf "$DIR"
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL $variables "$HERE/wine_run.sh" "$PREFIX" "$EXE"
  check "status 1" equals "$status" 1
  check "the report line in code page $code_page" report_in_code_page_is "$code_page" \
    "$(create_error_report "$text")"
  check "nothing on stderr" is_empty "$ERR"
  check "no folder created" test ! -e "$DIR"
done <<'EOF'
LC_ALL=C.UTF-8|CP1252|Path not found
LC_ALL=fi_FI.UTF-8|CP1252|Polkua ei löydy
LC_ALL=ja_JP.UTF-8|CP932|パスが見つかりません。
LC_CTYPE=en_US.UTF-8 LC_MESSAGES=fi_FI.UTF-8|CP1252|Polkua ei löydy
LC_CTYPE=en_US.UTF-8 LC_MESSAGES=ja_JP.UTF-8|CP1252|???????????
LC_CTYPE=ja_JP.UTF-8 LC_MESSAGES=fi_FI.UTF-8|CP932|Polkua ei loydy
LC_CTYPE=ja_JP.UTF-8 LC_MESSAGES=en_US.UTF-8|CP932|Path not found
EOF

# README's command that makes the folder, in Windows' own shell; then a run
# writes the unit there.
begin "the folder made as README says"
rm -rf "$PREFIX/drive_c/vessa"
run wine cmd.exe /c "$(code_block "$HERE/../README.md" bat 'mkdir C:\')"
check "cmd makes it" equals "$status" 0
check "the folder" test -d "$DIR"
run wine "$EXE"
check "then a run: status 0" equals "$status" 0
check "the unit" unit_matches "$(literal_in_unit)"

begin "a folder named BuildInfo.pas"
mkdir "$UNIT"
touch "$UNIT/inside"
run wine "$EXE"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Access denied")"
check "nothing on stderr" is_empty "$ERR"
check "the folder untouched" test -d "$UNIT" -a -e "$UNIT/inside"

begin "the file is held open without sharing by another program"
printf 'earlier unit' >"$UNIT"
mkfifo "$WORK/hold"
wine "$HOLD_FILE" "$WIN_PATH" <"$WORK/hold" >"$WORK/held" 2>/dev/null &
holder=$!
exec 4>"$WORK/hold"
for _ in $(seq 100); do
  grep -q held "$WORK/held" && break
  sleep 0.1
done
run wine "$EXE"
exec 4>&-
wait "$holder"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Sharing violation")"
check "nothing on stderr" is_empty "$ERR"
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
# Wine's server closes the holder's handle once it sees the process gone, which on
# a loaded machine can come after the wait: the next case starts when it has.
for _ in $(seq 100); do
  [[ $(wine "$TRY_OPEN" "$WIN_PATH" | tr -d '\r') == opened ]] && break
  sleep 0.1
done

# While the tool holds the file, from its open to its close, nobody else may open
# it, not even a reader that allows every other opener. The tool is stopped
# after its first write to the file.
begin "the file is held open without sharing by the tool"
printf 'earlier unit' >"$UNIT"
start_held_after_first_write "$HERE/wine_run.sh" "$PREFIX" "$EXE"
check "the tool stops after its first write" equals "$?" 0
run wine "$TRY_OPEN" "$WIN_PATH"
release_held
wait "$held"
check "the tool: status 0" equals "$?" 0
check "the tool: nothing printed" is_empty "$WORK/held.out"
check "the other open fails with a sharing violation" equals "$(tr -d '\r' <"$OUT")" "error 32"
check "the tool's whole unit" unit_matches "$(literal_in_unit)"

# Root passes Wine's permission check on a read-only file; an immutable one stops everybody.
begin "an immutable file"
check "an immutable unit on ext4" immutable_unit_setup
run wine "$EXE"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Access denied")"
check "nothing on stderr" is_empty "$ERR"
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
immutable_unit_teardown

begin "the disk fills up"
mount -t tmpfs -o size=4k buildstamp-full "$DIR"
head -c 4096 /dev/zero >"$DIR/filler"
run wine "$EXE"
check "status 1" equals "$status" 1
check "the report line" report_is "EWriteError: Stream write error: Disk full"
check "nothing on stderr" is_empty "$ERR"
check "an empty file is left" bash -c '[[ -f $1 && ! -s $1 ]]' _ "$UNIT"
umount "$DIR"

# A link to itself: Wine's text for it makes a report line of 132 bytes.
long_line_setup() { ln -s BuildInfo.pas "$UNIT"; }
missing_folder_setup() { rm -rf "$DIR"; }
LONG_REPORT=$(create_error_report "The filename cannot be resolved")

begin "a report of 128 bytes or more, redirected to a file"
long_line_setup
run wine "$EXE"
check "status 1" equals "$status" 1
check "the whole line, 132 bytes" report_is "$LONG_REPORT"
check "nothing on stderr" is_empty "$ERR"

# --- The report's channel ------------------------------------------------------

begin "standard output is a pipe"
rm -rf "$DIR"
wine "$EXE" 2>"$ERR" | cat >"$OUT"
check "status 1" equals "${PIPESTATUS[0]}" 1
check "the report line" report_is "$(create_error_report "Path not found")"
check "nothing on stderr" is_empty "$ERR"

# Where standard output goes, and what standard error then holds.
while IFS='|' read -r target redirect last_resort; do
  begin "standard output $target"
  rm -rf "$DIR"
  eval "wine \"\$EXE\" $redirect 2>\"\$ERR\""
  status=$?
  check "status 1" equals "$status" 1
  check_standard_error "$last_resort"
done <<'EOF'
is /dev/full, a character device that fails|>/dev/full|I/O error 112.
is NUL (/dev/null)|>/dev/null|
EOF

# On a console the report is in the console's output code page (850 for Finnish,
# where the ANSI code page is 1252). Wine's console shows it on the terminal in
# UTF-8, with escape sequences and line wrapping of its own, so only the text is
# compared: in code page 1252, "ö" would show as "÷".
begin "standard output is a console"
rm -rf "$DIR"
LC_ALL=fi_FI.UTF-8 script --quiet --return \
  --command "$(printf '%q ' "$HERE/wine_run.sh" "$PREFIX" "$EXE")" /dev/null >"$OUT" 2>&1
check "status 1" equals "$?" 1
check "the system text in code page 850" grep -qF "Polkua ei löydy" "$OUT"

# A console whose output code page alone is 1252, where its input code page stays
# 850: the report follows the output code page. In 850, "ö" would show as "”".
begin "standard output is a console whose output code page alone changed"
rm -rf "$DIR"
LC_ALL=fi_FI.UTF-8 script --quiet --return --command "$(printf '%q ' "$HERE/wine_run.sh" \
  "$PREFIX" "$SET_OUTPUT_CODE_PAGE" 1252 "Z:${EXE//\//\\}")" /dev/null >"$OUT" 2>&1
check "status 1" equals "$?" 1
check "the system text in code page 1252" grep -qF "Polkua ei löydy" "$OUT"

# The tool started from cmd on a terminal, in Finnish, as a user types it there;
# what the terminal showed lands in $OUT, and the status in $status.
console_session() {  # console_session COMMAND_LINE
  last_run="cmd /c $1"
  LC_ALL=fi_FI.UTF-8 script --quiet --return \
    --command "$(printf '%q ' "$HERE/wine_run.sh" "$PREFIX" cmd.exe /c "$1")" /dev/null >"$OUT" 2>&1
  status=$?
}

# A console whose output code page chcp changed to 1252, where the OEM code page
# is 850: the report follows the console. In 850, "ö" would show as "”".
begin "standard output is a console whose code page chcp changed"
rm -rf "$DIR"
console_session "chcp 1252 >nul & Z:${EXE//\//\\}"
check "status 1" equals "$status" 1
check "the system text in code page 1252" grep -qF "Polkua ei löydy" "$OUT"

# Redirected to a file from a console session, the report is in the ANSI code
# page, whatever the console's.
begin "standard output redirected to a file in a console session"
rm -rf "$DIR"
console_session "Z:${EXE//\//\\} > C:\\report.txt"
check "status 1" equals "$status" 1
mv "$PREFIX/drive_c/report.txt" "$OUT"
check "the report line in code page 1252" report_in_code_page_is CP1252 \
  "$(create_error_report "Polkua ei löydy")"

begin "no standard output at all"
rm -rf "$DIR"
run wine "$RUN_WITHOUT_OUTPUT" "Z:${EXE//\//\\}"
check "status 1" equals "$status" 1
check "nothing on stdout" is_empty "$OUT"
check_standard_error "I/O error 105."

# The last-resort report is in the OEM code page (850 for Finnish, where the
# ANSI code page is 1252): the "ä" of the program's file name is 0x84.
begin "the last-resort report in the OEM code page"
rm -rf "$DIR"
cp "$EXE" "$WORK/stämp.exe"
run env LC_ALL=fi_FI.UTF-8 "$HERE/wine_run.sh" "$PREFIX" "$RUN_WITHOUT_OUTPUT" "Z:${WORK//\//\\}\\stämp.exe"
check "status 1" equals "$status" 1
check_offered_to_the_filter
check "the module name in code page 850" env LC_ALL=C grep -q $'module st\x84mp.exe at' "$ERR"
iconv -f CP850 -t UTF-8 "$ERR" >"$WORK/stderr.utf8" && mv "$WORK/stderr.utf8" "$ERR"
MODULE=stämp.exe check "the whole report" last_resort_for EInOutError "I/O error 105."

# A program in a deep folder, where long paths are enabled: its path is over
# 1,024 units long, and the report still names its file.
begin "the last-resort report of a program in a deep folder"
rm -rf "$DIR"
deep=$WORK/deep
for _ in {1..9}; do deep+=/$(printf 'd%.0s' {1..120}); done
install -D "$EXE" "$deep/buildstamp.exe"
wine "$deep/buildstamp.exe" >/dev/full 2>"$ERR"
check "status 1" equals "$?" 1
check_standard_error "I/O error 112."

# The first 128 bytes of a long line go out during the report, so their failed
# write is reported; the bytes of a short line are lost at the end, unreported.
while IFS='|' read -r length setup last_resort; do
  begin "a pipe whose reader has gone, $length line"
  $setup
  run_without_reader "$HERE/wine_run.sh" "$PREFIX" "$EXE"
  check "status 1" equals "$status" 1
  check_standard_error "$last_resort"
done <<'EOF'
short|missing_folder_setup|
long|long_line_setup|I/O error 233.
EOF

finish
