#!/usr/bin/env bash
# Runs in the x86-64 guest, beside buildstamp, e2e_lib.sh and drive_root (the
# drive root that buildstamp was built with): the end-to-end cases that concern
# the file, on drive C: mounted the way WSL2 mounts it, over 9p from a host
# folder that is a small file system of its own.
set -u
cd "$(dirname "$0")"
# shellcheck source=tests/e2e_lib.sh
source ./e2e_lib.sh
SUITE=drive_c_checks

DRIVE=$(cat drive_root)
mkdir -p "$DRIVE"
mount -t 9p -o trans=virtio,version=9p2000.L,cache=mmap,access=client,msize=65536 drvfs "$DRIVE" ||
  exit 1
# A copy that every user may run, outside the payload disk.
install -m 755 buildstamp /usr/local/bin/buildstamp
BIN=/usr/local/bin/buildstamp
DIR=$DRIVE/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
UNIT=$DIR/BuildInfo.pas
WIN_PATH='C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora\BuildInfo.pas'
WORK=$(mktemp -d)
OUT=$WORK/stdout
ERR=$WORK/stderr
export LC_ALL=C.UTF-8 TZ=UTC

begin() {
  current=$1
  rm -rf "$DRIVE/vessa" "$DRIVE/elsewhere"
  mkdir -p "$DIR"
}

begin "a first and a second run"
run "$BIN"
check "status 0" equals "$status" 0
check "nothing printed" bash -c '[[ ! -s $1 && ! -s $2 ]]' _ "$OUT" "$ERR"
check "a whole unit" unit_matches "$(literal_in_unit)"
first=$(literal_in_unit)
sleep 1.1
run "$BIN"
check "second run: status 0" equals "$status" 0
check "second run: its own unit" test "$(literal_in_unit)" != "$first"
check "second run: a whole unit" unit_matches "$(literal_in_unit)"

begin "an existing longer file is replaced whole"
head -c 5000 /dev/urandom >"$UNIT"
run "$BIN"
check "status 0" equals "$status" 0
check "only the new bytes" unit_matches "$(literal_in_unit)"

# The same refusal for root and for another user.
while read -r user group; do
  begin "a read-only file, run as $user"
  printf 'earlier unit' >"$UNIT"
  chmod 444 "$UNIT"
  run setpriv --reuid="$user" --regid="$group" --clear-groups "$BIN"
  check "status 1" equals "$status" 1
  check "the report line" report_is "$(create_error_report "Permission denied")"
  check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
done <<'EOF'
root root
nobody nogroup
EOF

begin "the file is held by another process"
printf 'earlier unit' >"$UNIT"
run flock --exclusive "$UNIT" "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Resource temporarily unavailable")"
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')

begin "a second run while the first holds the file"
printf 'earlier unit' >"$UNIT"
start_held_after_first_write "$BIN"
check "the first run stops after its first write" equals "$?" 0
run "$BIN"
release_held
wait "$held"
check "the first run: status 0" equals "$?" 0
check "the second run: status 1" equals "$status" 1
check "the second run: the report line" \
  report_is "$(create_error_report "Resource temporarily unavailable")"
check "the first run's whole unit" unit_matches "$(literal_in_unit)"

# However the runs meet, the file ends as one run's whole unit, and every run
# either wrote it or says that another held it.
begin "20 runs at once"
for run in $(seq 20); do
  "$BIN" >"$WORK/parallel.$run" 2>&1 &
done
wait
check "a whole unit" unit_matches "$(literal_in_unit)"
wrote_or_found_held() {
  local output
  for output in "$WORK"/parallel.*; do
    [[ ! -s $output ]] || OUT=$output report_is "$(create_error_report "Resource temporarily unavailable")" ||
      return 1
  done
}
check "each run wrote it or found it held" wrote_or_found_held

for link in "$DRIVE/elsewhere/unit" ../../../../../elsewhere/unit; do
  begin "a link to a missing file: $link"
  mkdir -p "$DRIVE/elsewhere"
  ln -s "$link" "$UNIT"
  run "$BIN"
  check "status 0" equals "$status" 0
  check "a whole unit at the link's target" unit_matches "$(literal_in_unit)"
  check "the link kept" test -L "$UNIT" -a -f "$DRIVE/elsewhere/unit"
done

begin "the disk fills up"
head -c 2M /dev/zero >"$DRIVE/filler" 2>/dev/null
run "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "EWriteError: Stream write error: No space left on device"
check "an empty file is left" bash -c '[[ -f $1 && ! -s $1 ]]' _ "$UNIT"
rm -f "$DRIVE/filler"

umount "$DRIVE"
finish
