#!/usr/bin/env bash
# End-to-end tests of the real binary, built with the drive root given. They run
# in a private mount namespace with a tmpfs at the drive root, so the machine's
# own folder there is never touched.
# Usage: end_to_end.sh path/to/buildstamp DRIVE_ROOT   (as root)
set -u

# shellcheck source=tests/e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
enter_private_mount_namespace "$@"

BIN=$(realpath "$1")
DRIVE=$2
private_drive_root "$DRIVE" || exit 1
DIR=$DRIVE/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
UNIT=$DIR/BuildInfo.pas
WIN_PATH='C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora\BuildInfo.pas'
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
OUT=$WORK/stdout
ERR=$WORK/stderr
export LC_ALL=C.UTF-8 TZ=UTC

MODULE=buildstamp

# README, and the manual page as man shows it, each of its lines whole.
README=$(dirname "$0")/../README.md
PAGE=$WORK/manual-page
MANWIDTH=250 LC_ALL=C.UTF-8 man -l "$(dirname "$0")/../packaging/buildstamp.1" >"$PAGE" 2>/dev/null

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
check_documents_list_report() {
  check "the manual page lists it" page_lists_report
  check "README lists it" readme_lists_report
}

# The manual page's remedy for the last run's failure, done as it says: the next
# run writes the unit.
check_page_remedy() {  # check_page_remedy REMEDY COMMAND...
  check "the manual page says: $1" grep -qF -- "$1" "$PAGE"
  "${@:2}"
  run faketime -f '2024-05-17 14:03:09' "$BIN"
  check "after $1, status 0" equals "$status" 0
  check "after $1, the unit" unit_matches "'2024-05-17 14:03:09'"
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
check_stamped_between() {  # check_stamped_between LABEL BEFORE AFTER
  local stamp
  stamp=$(literal_in_unit | tr -d "'")
  check "$1$2 <= $stamp <= $3" bash -c '[[ ! $1 < $2 && ! $1 > $3 ]]' _ "$stamp" "$2" "$3"
  check "$1exact bytes" unit_matches "'$stamp'"
}

begin() {
  current=$1
  rm -rf "${DRIVE:?}"/*
  mkdir -p "$DIR"
}

# --- A successful run ---------------------------------------------------------

begin "the unit, byte for byte"
run faketime -f '2024-05-17 14:03:09' "$BIN"
check "status 0" equals "$status" 0
check "nothing on stdout" is_empty "$OUT"
check "nothing on stderr" is_empty "$ERR"
check "the bytes of the worked example" same_bytes "$UNIT" <(xxd -r -p <<'HEX'
EFBBBF756E6974204275696C64496E666F3B0D0A0D0A696E746572666163650D
0A0D0A636F6E73740D0A20204255494C445F4454203D2027323032342D30352D
31372031343A30333A3039273B0D0A0D0A696D706C656D656E746174696F6E0D
0A0D0A656E642E0D0A
HEX
)
check "105 bytes" equals "$(stat -c %s "$UNIT")" 105
check "the unit that README shows" equals "$(tail -c +4 "$UNIT" | tr -d '\r')" \
  "$(code_block "$README" pascal "unit BuildInfo;")"

begin "the timestamp is the real local time"
for zone in UTC Asia/Kathmandu America/St_Johns; do
  before=$(TZ=$zone date '+%Y-%m-%d %H:%M:%S')
  TZ=$zone run "$BIN"
  after=$(TZ=$zone date '+%Y-%m-%d %H:%M:%S')
  check "$zone: status 0" equals "$status" 0
  check_stamped_between "$zone: " "$before" "$after"
done

begin "arguments are ignored"
run faketime -f '2024-05-17 14:03:09' "$BIN" --version --help -o /tmp/elsewhere "" "a b"
check "status 0" equals "$status" 0
check "nothing printed" is_empty "$OUT"
check "the same unit" unit_matches "'2024-05-17 14:03:09'"
check "nothing elsewhere" test ! -e /tmp/elsewhere

# With standard input closed the unit takes its descriptor, 0, as any other,
# and is the run's own file whatever the umask leaves of its mode.
# No faketime here: it takes that descriptor itself.
for umask in 0022 0777; do
  begin "standard input closed, umask $umask"
  before=$(date '+%Y-%m-%d %H:%M:%S')
  run bash -c 'umask "$1" && exec "$0" <&-' "$BIN" "$umask"
  after=$(date '+%Y-%m-%d %H:%M:%S')
  check "status 0" equals "$status" 0
  check "nothing on stderr" is_empty "$ERR"
  check_stamped_between "" "$before" "$after"
done

begin "an existing longer file is replaced whole"
head -c 5000 /dev/urandom >"$UNIT"
run faketime -f '2024-05-17 14:03:09' "$BIN"
check "status 0" equals "$status" 0
check "only the new bytes" unit_matches "'2024-05-17 14:03:09'"

begin "two runs in a row"
run faketime -f '2024-05-17 14:03:09' "$BIN"
first=$(literal_in_unit)
run faketime -f '2025-01-02 03:04:05' "$BIN"
check "second status 0" equals "$status" 0
check "the first run's stamp" equals "$first" "'2024-05-17 14:03:09'"
check "the second run's stamp" unit_matches "'2025-01-02 03:04:05'"

# --- Failures of the protected steps -------------------------------------------

begin "the output folder is missing"
rm -rf "$DIR"
run "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "No such file or directory")"
check_documents_list_report
check "the line that README quotes" grep -qxF -- "$(tr -d '\r' <"$OUT")" "$README"
check "nothing on stderr" is_empty "$ERR"
check "no folder created" test ! -e "$DIR"
check_page_remedy "mkdir -p ${DIR/#$DRIVE//mnt/c}" mkdir -p "$DIR"

begin "a folder named BuildInfo.pas"
mkdir "$UNIT"
touch "$UNIT/inside"
run "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Is a directory")"
check "the folder untouched" test -d "$UNIT" -a -e "$UNIT/inside"

# Other kinds of file at the unit's path are no unit to replace: the create
# fails, and the file stays as it was. A FIFO without write bits is refused for
# being no regular file, not for being read-only.
while IFS='|' read -r kind make error; do
  begin "a $kind named BuildInfo.pas"
  eval "$make"
  before=$(stat -c '%F %a %t:%T' "$UNIT")
  run "$BIN"
  check "status 1" equals "$status" 1
  check "the report line" report_is "$(create_error_report "$error")"
  check "nothing on stderr" is_empty "$ERR"
  check "left as it was" equals "$(stat -c '%F %a %t:%T' "$UNIT")" "$before"
done <<'EOF'
FIFO|mkfifo -m 444 "$UNIT"|Invalid argument
socket|python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$UNIT"|No such device or address
character device|mknod -m 666 "$UNIT" c 1 3|Invalid argument
EOF

# What stands on the way to the unit: a file where the folder should be, a link
# to a folder, a link into a folder that is missing; and a file system mounted
# read-only. The create fails with the system's own reason, and nothing is made.
while IFS='|' read -r what make error; do
  begin "$what"
  eval "$make"
  before=$(find "$DRIVE" -printf '%p %y %s\n' | sort)
  run "$BIN"
  check "status 1" equals "$status" 1
  check "the report line" report_is "$(create_error_report "$error")"
  check "nothing on stderr" is_empty "$ERR"
  check "nothing made or changed" equals "$(find "$DRIVE" -printf '%p %y %s\n' | sort)" "$before"
done <<'EOF'
a file where the output folder should be|rmdir "$DIR" && printf 'a file' >"$DIR"|Not a directory
a link to a folder|mkdir -p "$DRIVE/elsewhere" && ln -s "$DRIVE/elsewhere" "$UNIT"|Is a directory
a link into a folder that is missing|ln -s "$DRIVE/elsewhere/unit" "$UNIT"|No such file or directory
a read-only file system|printf 'earlier unit' >"$UNIT" && mount --bind "$DIR" "$DIR" && mount -o remount,bind,ro "$DIR"|Read-only file system
EOF
mountpoint -q "$DIR" && umount "$DIR"

begin "a read-only file, run as root"
printf 'earlier unit' >"$UNIT"
chmod 444 "$UNIT"
run "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Permission denied")"
check_documents_list_report
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
check "still read-only" equals "$(stat -c %a "$UNIT")" 444
check_page_remedy "chmod u+w" chmod u+w "$UNIT"

# A new file takes the permissions that the umask leaves of 0666, as any file a
# build makes: a group that shares the build folder (umask 0002) may write it.
# The run writes it whatever the umask gives it.
while IFS='|' read -r umask mode; do
  begin "a file the run creates, umask $umask"
  run bash -c 'umask "$1" && exec "$0"' "$BIN" "$umask"
  check "status 0" equals "$status" 0
  check "nothing printed" is_empty "$OUT"
  check "a whole unit" unit_matches "$(literal_in_unit)"
  check "mode $mode" equals "$(stat -c %a "$UNIT")" "$mode"
done <<'EOF'
0002|664
0022|644
0777|0
EOF

# A file that the run brings into being through a link is its own, written whole
# whatever the umask; a second run finds it there like any earlier file, and a
# file that was there before the run is judged by its own mode.
while IFS='|' read -r target link umask second; do
  begin "a link to $target ($link), umask $umask"
  rm -rf "$DRIVE/elsewhere"
  mkdir -p "$DRIVE/elsewhere/folder"
  [[ $target == "a missing file" ]] || printf 'earlier unit' >"$DRIVE/elsewhere/folder/unit"
  ln -s "$link" "$UNIT"
  run bash -c 'umask "$1" && exec faketime -f "2024-05-17 14:03:09" "$0"' "$BIN" "$umask"
  check "status 0" equals "$status" 0
  check "nothing printed" is_empty "$OUT"
  check "a whole unit at the link's target" unit_matches "'2024-05-17 14:03:09'"
  check "the link kept" test -L "$UNIT" -a -f "$DRIVE/elsewhere/folder/unit"
  run faketime -f '2025-01-02 03:04:05' "$BIN"
  if [[ $second == written ]]; then
    check "second run: status 0" equals "$status" 0
    check "second run: its own unit" unit_matches "'2025-01-02 03:04:05'"
  else
    check "second run: status 1" equals "$status" 1
    check "second run: the report line" report_is "$(create_error_report "Permission denied")"
    check "second run: the first unit kept" unit_matches "'2024-05-17 14:03:09'"
  fi
done <<EOF
a missing file|$DRIVE/elsewhere/folder/unit|0222|refused as read-only
a missing file|$DRIVE/elsewhere/folder/unit|0022|written
a missing file|../../../../../elsewhere/folder/unit|0222|refused as read-only
a missing file|../../../../../elsewhere/folder/../folder/unit|0022|written
an existing file|$DRIVE/elsewhere/folder/unit|0222|written
an existing file|../../../../../elsewhere/folder/unit|0022|written
EOF

# A chain of links to a missing file is followed as far as the system's own open
# follows links (40 on Linux), and the target is made; one link more is a loop.
for count in 40 41; do
  begin "a chain of $count links to a missing file"
  rm -rf "$DRIVE/chain"
  mkdir "$DRIVE/chain"
  ln -s "$DRIVE/chain/1" "$UNIT"
  for ((link = 1; link < count - 1; link++)); do ln -s "$DRIVE/chain/$((link + 1))" "$DRIVE/chain/$link"; done
  ln -s "$DRIVE/chain/target" "$DRIVE/chain/$((count - 1))"
  run "$BIN"
  if ((count == 40)); then
    check "status 0" equals "$status" 0
    check "a whole unit at the end of the chain" unit_matches "$(literal_in_unit)"
  else
    check "status 1" equals "$status" 1
    check "the report line" report_is "$(create_error_report "Too many levels of symbolic links")"
    check "nothing made" test ! -e "$DRIVE/chain/target"
  fi
done

# A name that another process keeps changing, so that every open finds nothing
# and every create finds a link (to itself here): the tool gives up after as many
# links as the system's own open follows, and does not spin. strace fails every
# first open of the name.
begin "the name changes under every attempt"
ln -s BuildInfo.pas "$UNIT"
run_traced -P "$UNIT" -e trace=openat -e inject=openat:error=ENOENT:when=1+2 "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Too many levels of symbolic links")"

# A link to a missing file whose target is as long as a path can be, 4095 bytes
# (PATH_MAX less its NUL): followed whole, and the target made.
begin "a link whose target is 4095 bytes long"
printf -v folder '%*s' 254 ''
target=$DRIVE/long
while ((4095 - ${#target} - 1 > 255)); do target+=/${folder// /d}; done
printf -v name '%*s' $((4095 - ${#target} - 1)) ''
target+=/${name// /u}
mkdir -p "${target%/*}"
ln -s "$target" "$UNIT"
run "$BIN"
check "status 0" equals "$status" 0
check "a target of 4095 bytes" equals "${#target}" 4095
check "a whole unit at the link's target" unit_matches "$(literal_in_unit)"
check "the target made" test -f "$target"

# A link target that fills the whole room may have been cut short (a network or
# FUSE file system can hold one longer than a path): it is refused as too long,
# not followed in part. strace gives readlink that answer.
begin "a link whose target fills the room of 4096 bytes"
ln -s "$DRIVE/missing" "$UNIT"
run_traced -P "$UNIT" -e trace=readlink,readlinkat -e inject=readlink,readlinkat:retval=4096 "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "File name too long")"
check "nothing made" test ! -e "$DRIVE/missing"

begin "an immutable file"
check "an immutable unit on ext4" immutable_unit_setup
run "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Operation not permitted")"
check_documents_list_report
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
check_page_remedy "sudo chattr -i" chattr -i "$UNIT"
immutable_unit_teardown

begin "a read-only file, run as an unprivileged user"
printf 'earlier unit' >"$UNIT"
chmod 444 "$UNIT"
chmod -R a+rX "$DRIVE"
# A copy the unprivileged user can reach, wherever the build tree lies; so too
# an emulated program's system root, which the build tree holds.
install -D -m 755 "$BIN" "$DRIVE/tool/buildstamp"
system_root=()
if [[ -n ${QEMU_LD_PREFIX:-} ]]; then
  cp -a "$QEMU_LD_PREFIX" "$DRIVE/tool/root"
  system_root=(QEMU_LD_PREFIX="$DRIVE/tool/root")
fi
run env "${system_root[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$DRIVE/tool/buildstamp"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Permission denied")"
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
# No unit, in a folder that is not the user's to write: the manual page's chown
# gives it to them, and their next run writes the unit.
rm "$UNIT"
run env "${system_root[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$DRIVE/tool/buildstamp"
check "a folder not the user's: the report line" \
  report_is "$(create_error_report "Permission denied")"
check "the manual page lists it" page_lists_report
check "the manual page says: sudo chown \$USER" grep -qF 'sudo chown $USER' "$PAGE"
chown nobody "$DIR"
run env "${system_root[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  "$DRIVE/tool/buildstamp"
check "after the chown, status 0" equals "$status" 0
check "after the chown, the unit" unit_matches "$(literal_in_unit)"

# A name that another process makes between the tool's first open, which finds
# nothing, and its create, which finds the name taken: the tool opens what is
# there as an earlier file, judged by its own mode, and writes the whole unit or
# refuses a read-only one.
while IFS='|' read -r mode report; do
  begin "the name is made between the two opens, mode $mode"
  printf 'earlier unit' >"$UNIT"
  chmod "$mode" "$UNIT"
  run_traced -P "$UNIT" -e trace=openat -e inject=openat:error=ENOENT:when=1 \
    faketime -f '2024-05-17 14:03:09' "$BIN"
  check "nothing on stderr" is_empty "$ERR"
  check_unit_or_report "$([[ -n $report ]] || echo "'2024-05-17 14:03:09'")" \
    "$(create_error_report "$report")"
done <<'EOF'
644|
444|Permission denied
EOF

begin "the file is held by another process"
printf 'earlier unit' >"$UNIT"
run flock --exclusive "$UNIT" "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Resource temporarily unavailable")"
check_documents_list_report
check "nothing on stderr" is_empty "$ERR"
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')

# The manual page's way with a held unit: fuser -v names the holder, and once
# the holder is done the next run writes the unit.
begin "a held unit, as the manual page says to meet it"
printf 'earlier unit' >"$UNIT"
# One process holds it, so that ending that process lets it go.
bash -c 'exec 9>>"$1" && flock 9 && exec sleep 60' _ "$UNIT" &
holder=$!
for ((tries = 0; tries < 6000; tries++)); do
  flock --nonblock "$UNIT" true || break
  sleep 0.01
done
run "$BIN"
check "the report line" report_is "$(create_error_report "Resource temporarily unavailable")"
check "the manual page says: fuser -v" grep -qF "fuser -v" "$PAGE"
check "fuser -v names the holder" grep -qw "$holder" <(fuser -v "$UNIT" 2>/dev/null)
kill "$holder"
wait "$holder"
check_page_remedy "Let it finish and build again" true

# A file system that offers no locks at all (NFS without its lock service, some
# FUSE and network file systems): the unit is written without the hold. A hold
# by another process still stops the run, and the file stays as it was.
while IFS='|' read -r error report; do
  begin "the hold fails with $error"
  printf 'earlier unit' >"$UNIT"
  run_traced -e trace=flock -e inject=flock:error="$error" "$BIN"
  check "nothing on stderr" is_empty "$ERR"
  check_unit_or_report "$([[ -n $report ]] || literal_in_unit)" "$(create_error_report "$report")"
done <<'EOF'
ENOLCK|
EOPNOTSUPP|
ENOSYS|
EAGAIN|Resource temporarily unavailable
EIO|Input/output error
EACCES|Permission denied
EINVAL|Invalid argument
EOF

# The file stays the run's alone from its open to its close: a second run that
# starts while the first is stopped after its first write fails to create the
# file, and the first run's unit is what the file holds afterwards.
begin "a second run while the first holds the file"
printf 'earlier unit' >"$UNIT"
start_held_after_first_write "$BIN"
check "the first run stops after its first write" equals "$?" 0
run faketime -f '2025-01-02 03:04:05' "$BIN"
release_held
wait "$held"
check "the first run: status 0" equals "$?" 0
check "the first run: nothing printed" is_empty "$WORK/held.out"
check "the second run: status 1" equals "$status" 1
check "the second run: the report line" \
  report_is "$(create_error_report "Resource temporarily unavailable")"
check "the first run's whole unit" unit_matches "$(literal_in_unit)"
check "not the second run's" test "$(literal_in_unit)" != "'2025-01-02 03:04:05'"

begin "the disk fills up"
mount -t tmpfs -o size=4k buildstamp-full "$DIR"
head -c 4096 /dev/zero >"$DIR/filler"
run "$BIN"
check "status 1" equals "$status" 1
check "the report line" report_is "EWriteError: Stream write error: No space left on device"
check_documents_list_report
check "an empty file is left" bash -c '[[ -f $1 && ! -s $1 ]]' _ "$UNIT"
check_page_remedy "Make room" rm "$DIR/filler"
umount "$DIR"

# A file system that sends the data on at the close (NFS, SMB shares, FUSE)
# reports a failed write only there, and the unit it holds may be short: the run
# fails as for any failed write. After a failed write, that failure stands.
while IFS='|' read -r error text; do
  begin "the close of the unit fails with $error"
  run_traced -P "$UNIT" -e trace=close -e inject=close:error="$error" "$BIN"
  check "status 1" equals "$status" 1
  check "the report line" report_is "EWriteError: Stream write error: $text"
  if [[ $error == EIO ]]; then
    check_documents_list_report
  fi
  check "nothing on stderr" is_empty "$ERR"
done <<'EOF'
EIO|Input/output error
ENOSPC|No space left on device
EDQUOT|Disk quota exceeded
EOF

begin "the disk fills up and the close fails too"
mount -t tmpfs -o size=4k buildstamp-full "$DIR"
head -c 4096 /dev/zero >"$DIR/filler"
run_traced -P "$UNIT" -e trace=close -e inject=close:error=EIO "$BIN"
check "status 1" equals "$status" 1
check "the write's report line" report_is "EWriteError: Stream write error: No space left on device"
umount "$DIR"

# The write fails with EFBIG instead of a SIGXFSZ that would end the process.
# Standard output is a pipe, since the limit would cut a report in a file too.
# A coverage build writes its counters at exit, through the same limits.
# Every limit from none at all to one byte past the unit: below its 105 bytes
# the file holds the unit's first bytes up to the limit, at 105 and above the
# whole unit.
file_size_limits=$(seq 0 106)
if [[ -n ${BUILDSTAMP_COVERAGE:-} ]]; then
  echo "file-size limits: not run for a coverage build" >&2
  file_size_limits=
fi
for limit in $file_size_limits; do
  begin "a file-size limit of $limit bytes"
  printf 'earlier unit' >"$UNIT"
  # The limit is set inside faketime, whose own start writes a file of its own.
  faketime -f '2024-05-17 14:03:09' prlimit --fsize="$limit" "$BIN" 2>"$ERR" | cat >"$OUT"
  status=${PIPESTATUS[0]}
  check "nothing on stderr" is_empty "$ERR"
  if ((limit >= 105)); then
    check "status 0" equals "$status" 0
    check "the whole unit" unit_matches "'2024-05-17 14:03:09'"
  else
    check "status 1, not a signal" equals "$status" 1
    check "the report line" report_is "EWriteError: Stream write error: File too large"
    check "the unit's first $limit bytes" \
      same_bytes "$UNIT" <(expected_unit "'2024-05-17 14:03:09'" | head -c "$limit")
  fi
done

# Standard output is a file that may grow to 3 bytes: the report's first write
# takes 3 and the rest of it fails. A line of 128 bytes or more fills the
# channel's buffer, whose write is continued and fails during the report: the
# last-resort report follows (EFBIG is 27). A shorter line is written only at
# the end of the run, whose failure is not reported; the status tells the build.
# A coverage build writes its counters at exit, through the same limit.
while IFS='|' read -r setup last_resort; do
  if [[ -n ${BUILDSTAMP_COVERAGE:-} ]]; then
    echo "standard output to a file of at most 3 bytes: not run for a coverage build" >&2
    break
  fi
  begin "standard output to a file of at most 3 bytes, $setup"
  rm -rf "$DIR"
  mkdir -p "$DIR"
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
done <<'EOF'
folder missing|
file held|I/O error 27.
EOF

# The clock a fraction of a millisecond before the next second, down to its
# last microsecond: its milliseconds are cut, never rounded up into a second
# that has not come.
for fraction in 9996 999999; do
  begin "the clock reads 14:03:09.$fraction"
  TZ=UTC run faketime -f "2024-05-17 14:03:09.$fraction" "$BIN"
  check_unit_or_report "'2024-05-17 14:03:09'"
done

# The clock at the ends of the valid years and beyond them: a year just past 16
# bits and one far past are refused, not wrapped into the valid range. A zone
# that counts leap seconds reads second 60, written as second 59 of the same
# minute.
while IFS='|' read -r zone clock literal; do
  # The emulated C library's reading of a leap-second zone was seen to differ
  # between machines (right, and read as plain UTC), whatever the tool does.
  if [[ $zone == right/* && -n ${BUILDSTAMP_EMULATED:-} ]]; then
    echo "the clock in $zone: not run under qemu, whose C library may read the zone as UTC" >&2
    continue
  fi
  begin "the clock reads $clock in $zone"
  printf 'earlier unit' >"$UNIT"
  # A clock that stands still, so that a slow start (a sanitizer's, a loaded
  # machine's) cannot move it on. libfaketime parses no year of five digits: that
  # clock runs on from the time given, which is refused all the same.
  fixed=(-f)
  [[ $clock == [0-9][0-9][0-9][0-9]-* ]] || fixed=()
  TZ=$zone run faketime "${fixed[@]}" "$clock" "$BIN"
  check_unit_or_report "$literal" "EConvertError: Invalid argument to date encode"
  [[ -n $literal ]] || check "README lists it" readme_lists_report
done <<'EOF'
UTC|0001-01-01 00:00:00|'0001-01-01 00:00:00'
UTC|9999-12-31 23:59:59|'9999-12-31 23:59:59'
UTC|10000-01-01 00:00:00|
UTC|65537-01-01 00:00:00|
UTC|70000-01-01 00:00:00|
right/UTC|2016-12-31 23:59:60|'2016-12-31 23:59:59'
EOF

# --- The report's channel ------------------------------------------------------

# Where standard output goes, and what standard error then holds.
while IFS='|' read -r target redirect last_resort; do
  begin "standard output $target"
  rm -rf "$DIR"
  eval "\"\$BIN\" $redirect 2>\"\$ERR\""
  status=$?
  check "status 1" equals "$status" 1
  if [[ -n $last_resort ]]; then
    check "the last-resort report" last_resort_for EInOutError "$last_resort"
  else
    check "nothing on stderr" is_empty "$ERR"
  fi
done <<'EOF'
closed|>&-|I/O error 105.
is /dev/full, a character device that fails|>/dev/full|Disk full.
is /dev/null|>/dev/null|
is a file opened for reading only|1<"$WORK/stdout"|
EOF

begin "standard output and standard error closed"
rm -rf "$DIR"
"$BIN" >&- 2>&-
check "status 1" equals "$?" 1

# A file opened for reading only takes no write: a line of 128 bytes or more is
# written during the report, whose failure (EBADF) is reported.
begin "standard output a file opened for reading only, line of 128 bytes or more"
printf 'earlier unit' >"$UNIT"
: >"$OUT"
flock --exclusive "$UNIT" "$BIN" 1<"$OUT" 2>"$ERR"
status=$?
check "status 1" equals "$status" 1
check "nothing written" is_empty "$OUT"
check "the last-resort report" last_resort_for EInOutError "I/O error 9."

begin "a pipe whose reader has gone, short line"
rm -rf "$DIR"
run_without_reader "$BIN"
check "status 1, not a signal" equals "$status" 1
check "the lost line is not reported" is_empty "$ERR"

begin "a pipe whose reader has gone, line of 128 bytes or more"
printf 'earlier unit' >"$UNIT"
run_without_reader flock --exclusive "$UNIT" "$BIN"
check "status 1" equals "$status" 1
check "one last-resort report" last_resort_for EInOutError "I/O error 32."

# The terminal shows the line end CR LF as CR CR LF.
begin "a terminal"
rm -rf "$DIR"
script --quiet --return --command "$BIN" /dev/null 2>&1 | tr -d '\r' >"$OUT"
check "status 1" equals "${PIPESTATUS[0]}" 1
check "the whole line on the terminal" \
  same_bytes "$OUT" <(create_error_report "No such file or directory" && echo)

# EIO is 5 on Linux, the key of "File access denied": the code must not be read as one.
begin "a terminal whose other side has closed"
rm -rf "$DIR"
python3 -c '
import os, subprocess, sys
controller, terminal = os.openpty()
os.close(controller)
sys.exit(subprocess.run(sys.argv[1:], stdout=terminal).returncode)' "$BIN" 2>"$ERR"
status=$?
check "status 1" equals "$status" 1
check "the last-resort report" last_resort_for EInOutError "I/O error 5."

# A fault signal sent by another process, by kill or queued by sigqueue, is no
# fault of the tool's code: it keeps its default action. The tool waits on a full
# pipe when the signal comes.
ulimit -c 0
for signal in SEGV BUS FPE ILL TRAP SEGV/queued FPE/queued; do
  queue=()
  sender="sent by another process"
  if [[ $signal == */queued ]]; then
    queue=(--queue 7)
    sender="queued by another process (sigqueue)"
  fi
  signal=${signal%/queued}
  begin "SIG$signal $sender"
  rm -rf "$DIR"
  rm -f "$WORK/full"
  mkfifo "$WORK/full"
  exec 3<>"$WORK/full"
  head -c 65536 /dev/zero >&3
  "$BIN" >&3 2>"$ERR" &
  pid=$!
  check "blocked on the full pipe" wait_until_blocked_on_pipe "$pid"
  # The shell's own note of the signal, made when it reaps the tool, is no
  # finding: the checks tell.
  {
    /bin/kill "${queue[@]}" -s "$signal" "$pid"
    wait "$pid"
    status=$?
  } 2>/dev/null
  exec 3>&-
  check "ended by the signal" equals "$status" $((128 + $(kill -l "$signal")))
  # Under qemu's user mode the emulator notes the signal on stderr itself.
  [[ -z ${BUILDSTAMP_EMULATED:-} ]] || sed -i '/^qemu: uncaught target signal /d' "$ERR"
  check "nothing on stderr" is_empty "$ERR"
done

# The module name in the last-resort report is decoded like every system text:
# beyond the Basic Multilingual Plane (from its first code point, U+10000, on) as
# a surrogate pair, and whole up to the longest file name the system allows (255
# bytes). Without /proc the program cannot see its own file and goes by its
# product name.
begin "the program's file name in the last-resort report"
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
  if [[ $proc == "no /proc" && -n ${BUILDSTAMP_SANITIZED:-} ]]; then
    echo "the program's file name without /proc: not run for a sanitizer build, which needs /proc" >&2
    continue
  fi
  if [[ $proc == "no /proc" && -n ${BUILDSTAMP_EMULATED:-} ]]; then
    echo "the program's file name without /proc: not run under qemu, which answers /proc/self/exe itself" >&2
    continue
  fi
  install -D -m 755 "$BIN" "$WORK/renamed/$name"
  row="${name:0:16}$([[ ${#name} -gt 16 ]] && echo "… (${#name} characters)"), $locale, $proc"
  if [[ $proc == "no /proc" ]]; then
    unshare --mount --propagation private bash -c 'umount -l /proc && exec env LC_ALL="$1" "$0" >&-' \
      "$WORK/renamed/$name" "$locale" 2>"$ERR"
  else
    LC_ALL=$locale "$WORK/renamed/$name" >&- 2>"$ERR"
  fi
  check "$row: status 1" equals "$?" 1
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
stämp-ビルド|C.UTF-8|buildstamp|no /proc
EOF

# --- Memory limits -------------------------------------------------------------

# Between the limit at which the dynamic loader gives up and the one at which the
# run succeeds, every limit must end in one of the run's outcomes, exact to the
# byte: never by a signal or std::terminate. Below that window the loader fails
# on its own, first with a report of its own, lower down by a signal.

# Runs the tool under the limit and names its outcome: unit, report, out-of-memory,
# last-resort, notice, loader, signal, or "bad" for anything else.
limited_outcome() {  # limited_outcome as|data KIB
  if [[ $stdout_closed == yes ]]; then
    LC_ALL=$locale prlimit --"$1"=$(($2 * 1024)) "$BIN" >&- 2>"$ERR"
    status=$?
    : >"$OUT"
  else
    LC_ALL=$locale prlimit --"$1"=$(($2 * 1024)) "$BIN" >"$OUT" 2>"$ERR"
    status=$?
  fi
  local notice
  notice=$(head -c 29 "$OUT")
  # Always run in a command substitution: the predicates' accounts of what they
  # got are for checks, not for its outcome.
  exec 2>/dev/null
  if ((status > 128)); then
    echo signal
  elif [[ $status -eq 0 ]] && is_empty "$OUT" && is_empty "$ERR" && unit_matches "$(literal_in_unit)"; then
    echo unit
  elif [[ $status -eq 1 ]] && is_empty "$ERR" && report_is "$expected_report"; then
    echo report
  elif [[ $status -eq 1 ]] && is_empty "$ERR" && report_is "EOutOfMemory: Out of memory"; then
    echo out-of-memory
  elif [[ $status -eq 1 ]] && is_empty "$OUT" && { last_resort_for EInOutError "I/O error 105." ||
    last_resort_for EOutOfMemory "Out of memory."; }; then
    echo last-resort
  elif [[ $status -eq 217 && $notice == "Runtime error 217 at "* ]] && is_code_position "${notice:21}" &&
    report_is "$notice" && is_empty "$ERR"; then
    echo notice
  elif [[ $status -eq 127 ]] && is_empty "$OUT" &&
    grep -Eq "error while loading shared libraries|cannot allocate TLS" "$ERR"; then
    echo loader
  else
    echo bad
  fi
}

# The lowest limit, in steps of 8 KiB, for which the predicate holds, assuming
# it holds from there upwards.
lowest_limit() {  # lowest_limit KIND LOW HIGH PREDICATE
  local low=$2 high=$3 middle
  while ((high - low > 8)); do
    middle=$(((low + high) / 16 * 8))
    if $4 "$1" "$middle"; then high=$middle; else low=$middle; fi
  done
  echo "$high"
}
past_the_loader() { [[ ! $(limited_outcome "$1" "$2") =~ ^(signal|loader)$ ]]; }
same_as_unlimited() { [[ $(limited_outcome "$1" "$2") == "$unlimited" ]]; }

declare -A seen=()
kinds=(as data)
# The sanitizers' own start-up needs terabytes of address space, a coverage
# build's counters need memory at exit, and under qemu's user mode the limits
# fall on the emulator and its code buffer, not on the program.
if [[ -n ${BUILDSTAMP_SANITIZED:-}${BUILDSTAMP_COVERAGE:-}${BUILDSTAMP_EMULATED:-} ]]; then
  echo "memory limits: not run for a sanitizer or coverage build, or under emulation" >&2
  kinds=()
  seen[out-of-memory]=1
fi
for kind in "${kinds[@]}"; do
  for locale in C C.UTF-8; do
    while IFS='|' read -r setup stdout_closed expected_report; do
      begin "a memory limit (--$kind, $locale, $setup)"
      [[ $setup == "folder present" ]] || rm -rf "$DIR"
      unlimited=$(limited_outcome "$kind" $((64 << 10)))
      check "with 64 MiB: $unlimited" test "$unlimited" != bad
      top=$(lowest_limit "$kind" 0 $((64 << 10)) same_as_unlimited)
      bottom=$(lowest_limit "$kind" 0 "$top" past_the_loader)
      check "the loader gives up at $((bottom - 8)) KiB" \
        equals "$(limited_outcome "$kind" $((bottom - 8)))" loader
      for ((limit = bottom; limit <= top; limit += 8)); do
        outcome=$(limited_outcome "$kind" "$limit")
        seen[$outcome]=1
        check "$limit KiB: $outcome" test "$outcome" != bad -a "$outcome" != signal
      done
    done <<EOF
folder present|no|
folder missing|no|$(create_error_report "No such file or directory")
folder missing, standard output closed|yes|
EOF
  done
done
check "memory ran out inside the run" test -n "${seen[out-of-memory]:-}"

# --- Locales -------------------------------------------------------------------

LOCPATH=$WORK/locales
mkdir -p "$LOCPATH"
# Making the locales takes a minute; scripts/mutants, which runs this suite once
# for each change it tries, gives a folder (BUILDSTAMP_LOCALE_CACHE) where those
# made stay for the next run.
make_locale() {  # make_locale NAME SOURCE CHARMAP [T_FMT [T_FMT_AMPM]]
  local source=$2 cached="" made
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
check "fi_FI compiles" make_locale fi_FI.UTF-8 fi_FI UTF-8
check "en_US compiles" make_locale en_US.UTF-8 en_US UTF-8
check "ja_JP compiles" make_locale ja_JP.UTF-8 ja_JP UTF-8
check "ja_JP in EUC-JP compiles" make_locale ja_JP.EUC-JP ja_JP EUC-JP
# %T, the most common time format, and the %O modifier of the real locales.
check "de_DE compiles" make_locale de_DE.UTF-8 de_DE UTF-8
check "fa_IR compiles" make_locale fa_IR.UTF-8 fa_IR UTF-8
# A unit sign of two UTF-16 units after the hour: "시 " (hour sign and space).
check "ko_KR compiles" make_locale ko_KR.UTF-8 ko_KR UTF-8
# Locales made from fi_FI with a time format of their own, and for %r a 12-hour
# format of their own; a line that begins with # says why the rows below it are there.
while IFS='|' read -r name charmap format ampm; do
  [[ $name == '#'* ]] && continue
  check "$name compiles" make_locale "$name" fi_FI "$charmap" "$format" ${ampm:+"$ampm"}
done <<'EOF'
xx_NOSEP.UTF-8|UTF-8|%H%M%S
xx_APOS.UTF-8|UTF-8|%H<U0027>%M<U0027>%S
xx_MIDDOT.UTF-8|UTF-8|%H<U00B7>%M<U00B7>%S
xx_WIDECOLON.UTF-8|UTF-8|%H<UFF1A>%M<UFF1A>%S
# In KOI8-R "─" is the byte 0x80 alone: the text is no ASCII, though no byte
# beyond 0x80 says so.
xx_BOX.KOI8-R|KOI8-R|%H<U2500>%M<U2500>%S
xx_PERCENT.UTF-8|UTF-8|%%H %H.%M.%S
xx_PERCENTBETWEEN.UTF-8|UTF-8|%H%%%M%%%S
xx_R.UTF-8|UTF-8|%R
xx_MODIFIERS.UTF-8|UTF-8|%OH.%EM.%OS
xx_THREE.UTF-8|UTF-8|%H...%M...%S
xx_LETTER.UTF-8|UTF-8|%Hh%Mm%Ss
xx_LETTERZ.UTF-8|UTF-8|%Hz%Mz%S
xx_NOMINUTE.UTF-8|UTF-8|%S
xx_LONEPERCENT.UTF-8|UTF-8|%S %
xx_HOURSECOND.UTF-8|UTF-8|%H h %S
# 12-hour formats whose hour is %I, %k or %l, with "." between the fields.
xx_KHOUR.UTF-8|UTF-8|%k.%M.%S
xx_LHOUR.UTF-8|UTF-8|%l.%M.%S %p
# %r spelled out by the locale's own 12-hour format, whose separator is no colon.
xx_AMPM.UTF-8|UTF-8|%r|%I.%M.%S %p
# A separator of two bytes in a codeset of several bytes a character, other than UTF-8.
xx_WIDECOLON.EUC-JP|EUC-JP|%H<UFF1A>%M<UFF1A>%S
# "×" is the byte 0xD7 in ISO-8859-1, which in UTF-8 begins a character that the
# text does not finish.
xx_TIMES.ISO-8859-1|ISO-8859-1|%H<U00D7>%M<U00D7>%S
# Two units whose first is no letter, a space, a digit, and a control character.
xx_DOTSPACE.UTF-8|UTF-8|%H. %M. %S
xx_SPACE.UTF-8|UTF-8|%H %M %S
xx_DIGIT.UTF-8|UTF-8|%H0%M0%S
xx_TAB.UTF-8|UTF-8|%H<U0009>%M<U0009>%S
# The other ends of the ASCII digits and letters.
xx_NINE.UTF-8|UTF-8|%H9%M9%S
xx_CAPITALA.UTF-8|UTF-8|%HA%MA%S
xx_CAPITALZ.UTF-8|UTF-8|%HZ%MZ%S
xx_SMALLA.UTF-8|UTF-8|%Ha%Ma%S
# What stands before the hour: text with a dot in it, a zone, an AM/PM marker;
# and a second hour field after the first.
xx_BEFORE.UTF-8|UTF-8|kl. %H-%M %z
xx_ZONEFIRST.UTF-8|UTF-8|%Z %I-%M-%S %p
xx_AMPMFIRST.UTF-8|UTF-8|%p%I.%M.%S %Z
xx_TWOHOURS.UTF-8|UTF-8|%I (%H.%M)
# A T, R or r after other text is no %T, %R or %r; %T and %R, spelled out, are
# hour fields before a second one.
xx_LETTERSBEFORE.UTF-8|UTF-8|aT bR cr %H.%M.%S|%I:%M:%S %p
xx_TFIRST.UTF-8|UTF-8|%T (%H.%M)
xx_RFIRST.UTF-8|UTF-8|%R (%H.%M)
EOF
# Real locales whose 12-hour hour is %I, with "." between the fields.
check "as_IN compiles" make_locale as_IN.UTF-8 as_IN UTF-8
check "te_IN compiles" make_locale te_IN.UTF-8 te_IN UTF-8

# The locale variables of each row; ":" wherever the format has no usable separator.
while IFS='|' read -r variables time literal; do
  begin "locale $variables at $time"
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL LOCPATH="$LOCPATH" $variables faketime -f "2024-07-05 $time" "$BIN"
  check "status 0" equals "$status" 0
  check "line 6 is $literal" equals "$(literal_in_unit)" "$literal"
  check "the rest of the unit" unit_matches "$literal"
done <<'EOF'
LC_ALL=fi_FI.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=en_US.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=en_US.UTF-8|13:05:09|'2024-07-05 13:05:09'
LC_ALL=ja_JP.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=de_DE.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=fa_IR.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=ko_KR.UTF-8|09:03:07|'2024-07-05 09:03:07'
LANG=fi_FI.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_CTYPE=C.UTF-8 LC_TIME=fi_FI.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_CTYPE=C.UTF-8 LC_TIME=ja_JP.EUC-JP|09:03:07|'2024-07-05 09:03:07'
LC_CTYPE=C.UTF-8 LC_TIME=xx_TIMES.ISO-8859-1|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_TIMES.ISO-8859-1|09:03:07|'2024-07-05 09×03×07'
LC_ALL=xx_NOSEP.UTF-8|09:03:07|'2024-07-05 090307'
LC_ALL=xx_APOS.UTF-8|09:03:07|'2024-07-05 09''03''07'
LC_ALL=xx_MIDDOT.UTF-8|09:03:07|'2024-07-05 09·03·07'
LC_ALL=xx_WIDECOLON.UTF-8|09:03:07|'2024-07-05 09：03：07'
LC_ALL=xx_BOX.KOI8-R|09:03:07|'2024-07-05 09─03─07'
LC_ALL=xx_PERCENT.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=xx_PERCENTBETWEEN.UTF-8|09:03:07|'2024-07-05 09%03%07'
LC_ALL=xx_R.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_MODIFIERS.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=xx_THREE.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_LETTER.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_LETTERZ.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_NOMINUTE.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_LONEPERCENT.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_HOURSECOND.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=as_IN.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=as_IN.UTF-8|13:05:09|'2024-07-05 13.05.09'
LC_ALL=te_IN.UTF-8|13:05:09|'2024-07-05 13.05.09'
LC_ALL=xx_KHOUR.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=xx_LHOUR.UTF-8|13:05:09|'2024-07-05 13.05.09'
LC_ALL=C|09:03:07|'2024-07-05 09:03:07'
LC_ALL=C LC_TIME=fi_FI.UTF-8|09:03:07|'2024-07-05 09:03:07'
LANG=en_US.UTF-8 LC_TIME=fi_FI.UTF-8|09:03:07|'2024-07-05 09.03.07'
LANG=fi_FI.UTF-8 LC_TIME=C|09:03:07|'2024-07-05 09:03:07'
LC_TIME=fi_FI.UTF-8 LC_PAPER=zz_ZZ.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_AMPM.UTF-8|13:05:09|'2024-07-05 13.05.09'
LC_ALL=xx_WIDECOLON.EUC-JP|09:03:07|'2024-07-05 09：03：07'
LC_ALL=xx_DOTSPACE.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=xx_SPACE.UTF-8|09:03:07|'2024-07-05 09 03 07'
LC_ALL=xx_DIGIT.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_NINE.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_CAPITALA.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_CAPITALZ.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_SMALLA.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_TAB.UTF-8|09:03:07|'2024-07-05 09'#9'03'#9'07'
LC_ALL=xx_BEFORE.UTF-8|09:03:07|'2024-07-05 09-03-07'
LC_ALL=xx_ZONEFIRST.UTF-8|13:05:09|'2024-07-05 13-05-09'
LC_ALL=xx_AMPMFIRST.UTF-8|13:05:09|'2024-07-05 13.05.09'
LC_ALL=xx_TWOHOURS.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_LETTERSBEFORE.UTF-8|09:03:07|'2024-07-05 09.03.07'
LC_ALL=xx_TFIRST.UTF-8|09:03:07|'2024-07-05 09:03:07'
LC_ALL=xx_RFIRST.UTF-8|09:03:07|'2024-07-05 09:03:07'
EOF

# The system's error text comes in the locale's language and codeset, and the
# report line goes out in that codeset: the bytes must be the C library's own.
# The language (LC_MESSAGES) and the codeset (LC_CTYPE) may differ: the text
# comes in the language and goes out in the codeset, where a character that the
# codeset lacks is transliterated as the C library does it.
while IFS='|' read -r variables; do
  begin "the report with $variables"
  rm -rf "$DIR"
  # shellcheck disable=SC2086 # the row's variables, one word each
  run env -u LC_ALL LOCPATH="$LOCPATH" $variables "$BIN"
  # shellcheck disable=SC2086
  system_text=$(env -u LC_ALL LOCPATH="$LOCPATH" $variables ls "$DIR" 2>&1 | LC_ALL=C sed 's/.*: //')
  check "status 1" equals "$status" 1
  check "the system text is not English" test "$system_text" != "No such file or directory"
  check "the line as the C library words it" report_is "$(create_error_report "$system_text")"
done <<'EOF'
LC_ALL=ja_JP.UTF-8
LC_ALL=ja_JP.EUC-JP
LC_CTYPE=C.UTF-8 LC_MESSAGES=ja_JP.UTF-8
LC_CTYPE=ja_JP.EUC-JP LC_MESSAGES=ja_JP.UTF-8
LC_CTYPE=C LC_MESSAGES=fi_FI.UTF-8
LC_CTYPE=ja_JP.EUC-JP LC_MESSAGES=fi_FI.UTF-8
EOF

# A terminal takes the same bytes as a file: the locale's codeset, not UTF-8.
begin "the report in ja_JP.EUC-JP on a terminal"
rm -rf "$DIR"
system_text=$(env LOCPATH="$LOCPATH" LC_ALL=ja_JP.EUC-JP ls "$DIR" 2>&1 | LC_ALL=C sed 's/.*: //')
# The terminal shows the line end CR LF as CR CR LF.
env LOCPATH="$LOCPATH" LC_ALL=ja_JP.EUC-JP script --quiet --return --command "$BIN" /dev/null \
  2>&1 | tr -d '\r' >"$OUT"
check "status 1" equals "${PIPESTATUS[0]}" 1
check "the line in EUC-JP" same_bytes "$OUT" <(create_error_report "$system_text" && echo)

begin "a locale that is not installed"
run env LOCPATH="$LOCPATH" LC_ALL=zz_ZZ.UTF-8 faketime -f '2024-07-05 09:03:07' "$BIN"
check "status 0" equals "$status" 0
check "the C locale's separator" unit_matches "'2024-07-05 09:03:07'"

# --- A real consumer -----------------------------------------------------------

while IFS='|' read -r name expected; do
  begin "Free Pascal reads BUILD_DT in $name"
  run env LOCPATH="$LOCPATH" LC_ALL="$name" faketime -f '2024-07-05 09:03:07' "$BIN"
  check "the program prints the timestamp" consumer_prints_stamp "$(printf "$expected")"
done <<'EOF'
C.UTF-8|2024-07-05 09:03:07
xx_APOS.UTF-8|2024-07-05 09'03'07
xx_TAB.UTF-8|2024-07-05 09\t03\t07
EOF

finish
