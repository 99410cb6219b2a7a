# What the suites check of the tool's output: the unit, the report line, the
# last-resort report and what Wine adds before it, and the program that Free
# Pascal compiles from the unit. Sourced by the suites after tests/programs.sh;
# what a predicate reads ($UNIT, $OUT, $ERR, $WIN_PATH, $MODULE) is read when it
# runs, so that the self-test may give it files of its own.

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
  if [[ $(head -n 1 "$ERR") == "wine: Unhandled exception 0xe0425354 "* ]]; then
    sed -i 1d "$ERR"
    return
  fi
  echo "no offer to the filter on the first line of stderr, which holds:" >&2
  show_bytes "$ERR" >&2
  return 1
}

# Standard error after a failed run: the last-resort report with the message
# line given, or nothing when none is given.
check_standard_error() {  # check_standard_error [MESSAGE_LINE]
  if [[ -n $1 ]]; then
    ! have_prereq WINE_ANNOUNCES_OFFERS || check "offered to the filter first" offered_to_the_filter
    check "the last-resort report" last_resort_for EInOutError "$1"
  else
    check "nothing on stderr" is_empty "$ERR"
  fi
}
