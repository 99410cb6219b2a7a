#!/usr/bin/env bash
# The clock: the stamp is the local time of the run, in every zone, cut to the
# second, and refused beyond the years a date can hold.
# Usage: t1000-clock.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/expected_output.sh"
source "$TESTS/documents.sh"
setup_program "$@"

# The local time, not the system's: in zones away from UTC, a half-hour and a
# 45-minute offset among them, one behind UTC, and in daylight saving time
# (Helsinki's summer or Sydney's: at any date one of the two keeps it).
for zone in UTC Asia/Kathmandu America/St_Johns Europe/Helsinki Australia/Sydney; do
  needs=ZONES
  [[ $zone != UTC ]] || needs=
  test_case --needs="$needs" "the local time in $zone" <<'CASE'
  before=$(TZ=$zone date '+%Y-%m-%d %H:%M:%S')
  TZ=$zone run "${TOOL[@]}"
  after=$(TZ=$zone date '+%Y-%m-%d %H:%M:%S')
  check "status 0" equals "$status" 0
  check "nothing on stdout" is_empty "$OUT"
  check "nothing on stderr" is_empty "$ERR"
  check_stamped_between "$before" "$after"
CASE
done

test_case --needs=ZONES "a zone in daylight saving time now" <<'CASE'
check "Helsinki or Sydney" \
  bash -c '[[ $(TZ=Europe/Helsinki date +%Z) == EEST || $(TZ=Australia/Sydney date +%Z) == AEDT ]]'
CASE

# The hours of a change of daylight saving time, as the system's zone has them
# (date, the oracle): the last second before a skipped hour, the first after it
# and a time later in that hour; the same time in each of the two runs of a
# repeated hour, an hour apart, whose stamps are the same. The machine's
# libfaketime does not reach a 32-bit program under qemu's user mode, which
# reads the real clock there (measured).
prereq CLOCK_FAKED "not run under 32-bit Wine in qemu's user mode, which faketime does not reach" \
  test "$PROGRAM" != wine-x86
while IFS='|' read -r zone instant local; do
  test_case --needs=FAKETIME,ZONES,CLOCK_FAKED "the local time in $zone at $instant UTC" <<'CASE'
  seconds=$(date -u -d "$instant" +%s)
  expected=$(TZ=$zone date -d "@$seconds" '+%Y-%m-%d %H:%M:%S')
  check "the zone gives $local" equals "$expected" "$local"
  TZ=$zone FAKETIME_FMT=%s run faketime -f "$seconds" "${TOOL[@]}"
  check_unit_or_report "'$expected'"
CASE
done <<'EOF'
Europe/Helsinki|2024-03-31 00:59:59|2024-03-31 02:59:59
Europe/Helsinki|2024-03-31 01:00:00|2024-03-31 04:00:00
Europe/Helsinki|2024-03-31 01:30:00|2024-03-31 04:30:00
Europe/Helsinki|2024-10-27 00:30:00|2024-10-27 03:30:00
Europe/Helsinki|2024-10-27 01:30:00|2024-10-27 03:30:00
America/New_York|2024-03-10 06:59:59|2024-03-10 01:59:59
America/New_York|2024-03-10 07:00:00|2024-03-10 03:00:00
America/New_York|2024-11-03 05:30:00|2024-11-03 01:30:00
America/New_York|2024-11-03 06:30:00|2024-11-03 01:30:00
EOF

# Each run stamps its own time over the last run's unit.
test_case "two runs in a row" <<'CASE'
run "${TOOL[@]}"
first=$(literal_in_unit)
check "first run: status 0" equals "$status" 0
check "first run: a whole unit" unit_matches "$first"
sleep 1.1
run "${TOOL[@]}"
check "second run: status 0" equals "$status" 0
check "second run: a later stamp" bash -c '[[ $1 > $2 ]]' _ "$(literal_in_unit)" "$first"
check "second run: a whole unit" unit_matches "$(literal_in_unit)"
CASE

test_case --needs=FAKETIME,POSIX "two runs in a row, at the times given" <<'CASE'
run faketime -f '2024-05-17 14:03:09' "${TOOL[@]}"
first=$(literal_in_unit)
run faketime -f '2025-01-02 03:04:05' "${TOOL[@]}"
check "second status 0" equals "$status" 0
check "the first run's stamp" equals "$first" "'2024-05-17 14:03:09'"
check "the second run's stamp" unit_matches "'2025-01-02 03:04:05'"
CASE

# The clock a fraction of a millisecond before the next second, down to its
# last microsecond: its milliseconds are cut, never rounded up into a second
# that has not come.
for fraction in 9996 999999; do
  test_case --needs=FAKETIME,POSIX "the clock reads 14:03:09.$fraction" <<'CASE'
  TZ=UTC run faketime -f "2024-05-17 14:03:09.$fraction" "${TOOL[@]}"
  check_unit_or_report "'2024-05-17 14:03:09'"
CASE
done

# The clock at the ends of the valid years and beyond them: a year just past 16
# bits and one far past are refused, not wrapped into the valid range. A zone
# that counts leap seconds reads second 60, written as second 59 of the same
# minute.
while IFS='|' read -r needs zone clock literal; do
  test_case --needs="$needs" "the clock reads $clock in $zone" <<'CASE'
  printf 'earlier unit' >"$UNIT"
  # A clock that stands still, so that a slow start (a sanitizer's, a loaded
  # machine's) cannot move it on. libfaketime parses no year of five digits: that
  # clock runs on from the time given, which is refused all the same.
  fixed=(-f)
  [[ $clock == [0-9][0-9][0-9][0-9]-* ]] || fixed=()
  TZ=$zone run faketime "${fixed[@]}" "$clock" "${TOOL[@]}"
  check_unit_or_report "$literal" "EConvertError: Invalid argument to date encode"
  [[ -n $literal ]] || ! have_prereq DOCUMENTS || check "README lists it" readme_lists_report
CASE
done <<'EOF'
FAKETIME,POSIX|UTC|0001-01-01 00:00:00|'0001-01-01 00:00:00'
FAKETIME,POSIX|UTC|9999-12-31 23:59:59|'9999-12-31 23:59:59'
FAKETIME,POSIX|UTC|10000-01-01 00:00:00|
FAKETIME,POSIX|UTC|65537-01-01 00:00:00|
FAKETIME,POSIX|UTC|70000-01-01 00:00:00|
FAKETIME,POSIX,LEAP_SECONDS|right/UTC|2016-12-31 23:59:60|'2016-12-31 23:59:59'
EOF

finish
