# What the suites check of the tool's output: the unit, the report line, the
# last-resort report, the documents' account of a failure; the locales that the
# cases make; and ways to hold the tool in the middle of its run. Sourced by
# tests/test_lib.sh.

# The file as the unit must be for the timestamp literal given.
expected_unit() {
  printf '\xEF\xBB\xBFunit BuildInfo;\r\n\r\ninterface\r\n\r\nconst\r\n  BUILD_DT = %s;\r\n\r\nimplementation\r\n\r\nend.\r\n' "$1"
}

# The literal that stands on line 6 of the written unit.
literal_in_unit() { sed -n '6{s/^  BUILD_DT = //;s/;\r$//;p}' "$UNIT"; }

unit_matches() { same_bytes "$UNIT" <(expected_unit "$1"); }

report_is() { same_bytes "$OUT" <(printf '%s\r\n' "$1"); }

create_error_report() { printf 'EFCreateError: Cannot create file "%s". %s' "$WIN_PATH" "$1"; }

is_code_position() { [[ $1 =~ ^[0-9A-F]{8}$ ]]; }

# The last-resort report on stderr, at any code position: its class, and its
# message with the full stop that the report adds.
last_resort_for() {  # last_resort_for CLASS MESSAGE_LINE
  local head="Exception $1 in module $MODULE at "
  local first
  first=$(head -n 1 "$ERR")
  [[ $first == "$head"*$'.\r' ]] && is_code_position "${first:${#head}:8}" &&
    same_bytes "$ERR" <(printf '%s%s.\r\n%s\r\n\r\n' "$head" "${first:${#head}:8}" "$2")
}

consumer_prints_stamp() {  # the value Free Pascal compiles from the unit
  local program
  program=$(mktemp -d "$WORK/consumer.XXXX")
  printf 'program Consumer;\nuses BuildInfo;\nbegin\n  Write(BUILD_DT);\nend.\n' >"$program/consumer.pas"
  fpc -v0 -Fu"$DIR" -FU"$program" -o"$program/consumer" "$program/consumer.pas" >/dev/null &&
    [[ $("$program/consumer") == "$1" ]]
}

# An ext4 file system over the output folder, holding an earlier unit that is
# immutable: nobody, root included, may change it. Undone when the case ends.
immutable_unit_setup() {
  truncate -s 4M "$WORK/ext4.img" &&
    mkfs.ext4 -q "$WORK/ext4.img" && mount -o loop "$WORK/ext4.img" "$DIR" || return
  when_finished umount "$DIR"
  printf 'earlier unit' >"$UNIT" && chattr +i "$UNIT" || return
  when_finished chattr -i "$UNIT"
}

# Starts the command in the background and stops it right after its first write
# to the unit, so that it holds the file open until release_held; returns once
# it is stopped, as strace reports it (a process that strace holds at each of its
# system calls looks stopped too, so its state cannot tell). $held is the process
# to wait for; its stdout and stderr go to $WORK/held.out. It sets variables:
# call it outside a check.
start_held_after_first_write() {  # start_held_after_first_write COMMAND...
  local tries line
  : >"$WORK/held.trace"
  # The leak checker of a sanitized build cannot run under a tracer.
  ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 strace -f -o "$WORK/held.trace" -P "$UNIT" \
    -e trace=write,pwrite64 -e inject=write,pwrite64:signal=SIGSTOP:when=1 "$@" \
    >"$WORK/held.out" 2>&1 &
  held=$!
  for ((tries = 0; tries < 6000; tries++)); do
    line=$(grep -m 1 -- '--- stopped by SIGSTOP ---' "$WORK/held.trace")
    if [[ -n $line ]]; then
      stopped=${line%% *}
      return 0
    fi
    sleep 0.01
  done
  echo "not stopped after its first write within a minute" >&2
  return 1
}
release_held() { kill -CONT "$stopped"; }

# Waits, for a minute at most, until the process is blocked writing to a pipe
# that is full.
wait_until_blocked_on_pipe() {  # wait_until_blocked_on_pipe PID
  local tries
  for ((tries = 0; tries < 6000; tries++)); do
    [[ $(cat /proc/"$1"/wchan 2>/dev/null) == *pipe_write ]] && return 0
    sleep 0.01
  done
  echo "$1 not blocked on a pipe within a minute" >&2
  return 1
}

# Runs the command with standard output a pipe whose reader has gone before it
# starts; the status lands in $status.
run_without_reader() {  # run_without_reader COMMAND...
  last_run="$* (standard output a pipe without a reader)"
  python3 -c '
import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
status = subprocess.run(sys.argv[1:], stdout=writer).returncode
sys.exit(128 - status if status < 0 else status)' "$@" 2>"$ERR"
  status=$?
}


# --- What the documents say of a failure -----------------------------------------

prereq DOCUMENTS "README and man are not at hand" \
  bash -c '[[ $1 == posix && -f $2 ]] && command -v man' _ "$SYSTEM" "$README"

# The manual page as man shows it, each of its lines whole.
manual_page() {
  PAGE=$WORK/manual-page
  [[ -s $PAGE ]] ||
    MANWIDTH=250 LC_ALL=C.UTF-8 man -l "$TESTS/../packaging/buildstamp.1" >"$PAGE" 2>/dev/null
}

# The last run's failure line as the documents list it, the file's name left
# out: "..." in the manual page, "…" in README's table.
short_report() {  # short_report ELLIPSIS
  tr -d '\r' <"$OUT" | sed "s/^\(EFCreateError: \)Cannot create file \".*\"\. /\1$1 /"
}
page_lists_report() {
  grep -qxF -- "       $(short_report ...)" "$PAGE" && return
  echo "the manual page lists no line: $(short_report ...)" >&2
  return 1
}
readme_lists_report() {
  grep -qF -- "| \`$(short_report …)\` " "$README" && return
  echo "README's table lists no line: $(short_report …)" >&2
  return 1
}
# Where the documents are at hand, that both list the last run's failure line.
check_documents_list_report() {
  have_prereq DOCUMENTS || return 0
  manual_page
  check "the manual page lists it" page_lists_report
  check "README lists it" readme_lists_report
}

# The remedy for the last run's failure, done as the manual page says where it
# is at hand: the next run writes the unit.
check_remedy() {  # check_remedy REMEDY COMMAND...
  if have_prereq DOCUMENTS; then
    manual_page
    check "the manual page says: $1" grep -qF -- "$1" "$PAGE"
  fi
  "${@:2}"
  run "${TOOL[@]}"
  check "after $1, status 0" equals "$status" 0
  check "after $1, the unit" unit_matches "$(literal_in_unit)"
}

# A run over an earlier unit either wrote the unit of the literal given or, with
# no literal, failed with the report line given and left the earlier unit as it was.
check_unit_or_report() {  # check_unit_or_report LITERAL REPORT_LINE
  if [[ -n $1 ]]; then
    check "status 0" equals "$status" 0
    check "nothing on stdout" is_empty "$OUT"
    check "the unit of $1" unit_matches "$1"
  else
    check "status 1" equals "$status" 1
    check "the report line" report_is "$2"
    check "the earlier unit unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
  fi
}

# The unit of the last run is whole, stamped with a time from BEFORE to AFTER.
check_stamped_between() {  # check_stamped_between BEFORE AFTER
  local stamp
  stamp=$(literal_in_unit | tr -d "'")
  check "$1 <= $stamp <= $2" is_between "$stamp" "$1" "$2"
  check "exact bytes" unit_matches "'$stamp'"
}

# --- Locales -----------------------------------------------------------------------

# Compiles a locale into $LOCPATH, where an earlier case may have made it. Making
# the locales takes a minute; scripts/mutants, which runs the suites once for
# each change it tries, gives a folder (BUILDSTAMP_LOCALE_CACHE) where those made
# stay for the next run. With a time format (and a 12-hour one), the locale is
# SOURCE with those formats in place of its own.
make_locale() {  # make_locale NAME SOURCE CHARMAP [T_FMT [T_FMT_AMPM]]
  local source=$2 cached="" made
  [[ -d $LOCPATH/$1 ]] && return
  if [[ -n ${BUILDSTAMP_LOCALE_CACHE:-} ]]; then
    cached=$BUILDSTAMP_LOCALE_CACHE/$(printf '%s|' "$@" | sha256sum | cut -c1-32)
    [[ -d $cached ]] && cp -r "$cached" "$LOCPATH/$1" && return
  fi
  if [[ $# -ge 4 ]]; then
    source=$WORK/$1.src
    sed "s|^t_fmt .*|t_fmt \"$4\"|; s|^t_fmt\t.*|t_fmt \"$4\"|" "/usr/share/i18n/locales/$2" >"$source"
  fi
  if [[ $# -eq 5 ]]; then
    sed -i "s|^t_fmt_ampm .*|t_fmt_ampm \"$5\"|; s|^t_fmt_ampm\t.*|t_fmt_ampm \"$5\"|" "$source"
  fi
  localedef --no-archive -c -i "$source" -f "$3" "$LOCPATH/$1" 2>/dev/null
  [[ -d $LOCPATH/$1 ]] || return
  if [[ -n $cached ]]; then
    # Made aside and then moved into place, for another run may be making it too.
    made=$(mktemp -d "$BUILDSTAMP_LOCALE_CACHE/made.XXXXXX")
    cp -r "$LOCPATH/$1/." "$made" && mv -T "$made" "$cached" 2>/dev/null || rm -rf "$made"
  fi
}

# The report line as the channel writes it to a file or pipe: in the ANSI code page.
report_in_code_page_is() {  # report_in_code_page_is CODE_PAGE TEXT
  same_bytes "$OUT" <(printf '%s\r\n' "$2" | iconv -f UTF-8 -t "$1")
}

stamp_separator_is() {  # stamp_separator_is CHARACTER
  local digits='[0-9]{2}'
  [[ $(literal_in_unit) =~ ^\'[0-9]{4}-$digits-$digits\ $digits"$1"$digits"$1"$digits\'$ ]]
}
