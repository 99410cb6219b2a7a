#!/usr/bin/env bash
# The unit file: its bytes, what stands at its path or on the way to it, its
# permissions and links, and who else holds it while a run writes it.
# Usage: t2000-unit-file.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/fixtures.sh"
source "$TESTS/expected_output.sh"
source "$TESTS/documents.sh"
setup_program "$@"

# --- A successful run ---------------------------------------------------------

test_case --needs=FAKETIME,POSIX "the unit, byte for byte" <<'CASE'
run faketime -f '2024-05-17 14:03:09' "${TOOL[@]}"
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
CASE

test_case "a run with the real clock" <<'CASE'
run "${TOOL[@]}"
check "status 0" equals "$status" 0
check "nothing on stdout" is_empty "$OUT"
check "nothing on stderr" is_empty "$ERR"
check "the exact bytes" unit_matches "$(literal_in_unit)"
check "105 bytes" equals "$(stat -c %s "$UNIT")" 105
CASE

test_case --needs=FPC "Free Pascal compiles against the unit" <<'CASE'
run "${TOOL[@]}"
check "status 0" equals "$status" 0
check "the program prints the timestamp" consumer_prints_stamp "$(literal_in_unit | tr -d "'")"
CASE

# A read-only unit would stop every later build on Windows, where even the
# file's owner may not replace it (Wine lets root do so).
test_case --needs=WINDOWS "the unit is not read-only" <<'CASE'
run "${TOOL[@]}"
check "status 0" equals "$status" 0
check "its attributes are A" equals "$(attributes_of "$WIN_PATH")" A
CASE

test_case "arguments are ignored" <<'CASE'
cd "$WORK"
run "${TOOL[@]}" --version --help -o "$WORK/elsewhere" /o 'C:\elsewhere.pas' "" "a b"
check "status 0" equals "$status" 0
check "nothing on stdout" is_empty "$OUT"
check "nothing on stderr" is_empty "$ERR"
check "a whole unit" unit_matches "$(literal_in_unit)"
check "nothing elsewhere" bash -c '[[ ! -e $1/elsewhere && ! -e $1/C:\\elsewhere.pas && ! -e $2/elsewhere.pas ]]' \
  _ "$WORK" "$DRIVE"
CASE

# With standard input closed the unit takes its descriptor, 0, as any other,
# and is the run's own file whatever the umask leaves of its mode.
for umask in 0022 0777; do
  test_case --needs=POSIX "standard input closed, umask $umask" <<'CASE'
  before=$(date '+%Y-%m-%d %H:%M:%S')
  run bash -c 'umask "$1" && exec "$0" <&-' "$BIN" "$umask"
  after=$(date '+%Y-%m-%d %H:%M:%S')
  check "status 0" equals "$status" 0
  check "nothing on stderr" is_empty "$ERR"
  check_stamped_between "$before" "$after"
CASE
done

# The descriptor that standard input leaves is the lowest free one, which the
# unit's open takes: the unit is written and closed through descriptor 0.
test_case --needs=STRACE "standard input closed, the unit takes descriptor 0" <<'CASE'
trace=$(mktemp "$WORK/trace.XXXXXX")
run_traced -o "$trace" -P "$UNIT" -e trace=openat,write,close bash -c 'exec "$0" <&-' "$BIN"
check "status 0" equals "$status" 0
check "the unit" unit_matches "$(literal_in_unit)"
check "opened as descriptor 0" grep -qE 'BuildInfo\.pas", O_RDWR\|O_CREAT\|O_EXCL\|O_CLOEXEC, 0666\) = 0$' "$trace"
check "written through it" grep -qE '(^| )write\(0, ' "$trace"
check "closed" grep -qE '(^| )close\(0\) += 0$' "$trace"
CASE

test_case "an existing longer file is replaced whole" <<'CASE'
head -c 5000 /dev/urandom >"$UNIT"
run "${TOOL[@]}"
check "status 0" equals "$status" 0
check "only the new bytes" unit_matches "$(literal_in_unit)"
CASE

# --- What stands at the unit's path, or on the way to it ------------------------

test_case "a folder named BuildInfo.pas" <<'CASE'
mkdir "$UNIT"
touch "$UNIT/inside"
run "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "$(text "a folder")")"
check "nothing on stderr" is_empty "$ERR"
check "the folder untouched" test -d "$UNIT" -a -e "$UNIT/inside"
CASE

# Other kinds of file at the unit's path are no unit to replace: the create
# fails, and the file stays as it was. A FIFO without write bits is refused for
# being no regular file, not for being read-only.
while IFS='|' read -r kind needs make error; do
  test_case --needs="$needs" "a $kind named BuildInfo.pas" <<'CASE'
  eval "$make"
  before=$(stat -c '%F %a %t:%T' "$UNIT")
  run "${TOOL[@]}"
  check "status 1" equals "$status" 1
  check "the report line" report_is "$(create_error_report "$error")"
  check "nothing on stderr" is_empty "$ERR"
  check "left as it was" equals "$(stat -c '%F %a %t:%T' "$UNIT")" "$before"
CASE
done <<'EOF'
FIFO|POSIX|mkfifo -m 444 "$UNIT"|Invalid argument
socket|POSIX,PYTHON|python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$UNIT"|No such device or address
character device|POSIX|mknod -m 666 "$UNIT" c 1 3|Invalid argument
EOF

# What stands on the way to the unit: a file where the folder should be, a link
# to a folder, a link into a folder that is missing; and a file system mounted
# read-only. The create fails with the system's own reason, and nothing is made.
while IFS='|' read -r what make error; do
  test_case --needs=POSIX "$what" <<'CASE'
  eval "$make"
  before=$(find "$DRIVE" -printf '%p %y %s\n' | sort)
  run "${TOOL[@]}"
  check "status 1" equals "$status" 1
  check "the report line" report_is "$(create_error_report "$error")"
  check "nothing on stderr" is_empty "$ERR"
  check "nothing made or changed" equals "$(find "$DRIVE" -printf '%p %y %s\n' | sort)" "$before"
CASE
done <<'EOF'
a file where the output folder should be|rmdir "$DIR" && printf 'a file' >"$DIR"|Not a directory
a link to a folder|mkdir -p "$DRIVE/elsewhere" && ln -s "$DRIVE/elsewhere" "$UNIT"|Is a directory
a link into a folder that is missing|ln -s "$DRIVE/elsewhere/unit" "$UNIT"|No such file or directory
a read-only file system|printf 'earlier unit' >"$UNIT" && mount --bind "$DIR" "$DIR" && when_finished umount "$DIR" && mount -o remount,bind,ro "$DIR"|Read-only file system
a read-only file system, over no unit|mount --bind "$DIR" "$DIR" && when_finished umount "$DIR" && mount -o remount,bind,ro "$DIR"|Read-only file system
EOF

# overlayfs, the root file system of many containers and CI runners: a unit of
# the lower layer is copied up and replaced there, the lower layer left as it
# was; a unit made anew is the upper layer's. A hold works there as anywhere.
mount_overlay_on_the_folder() {
  layers=$(mktemp -d "$WORK/layers.XXXXXX")
  mkdir "$layers/lower" "$layers/upper" "$layers/work"
  # Longer than the unit, so that a part of it left behind shows; kept apart.
  if [[ $1 != "no unit" ]]; then
    head -c 5000 /dev/urandom >"$layers/earlier"
    cp "$layers/earlier" "$layers/lower/BuildInfo.pas"
  fi
  mount -t overlay buildstamp-overlay \
    -o "lowerdir=$layers/lower,upperdir=$layers/upper,workdir=$layers/work" "$DIR" || return
  when_finished umount "$DIR"
}
for start in "an earlier unit in the lower layer" "no unit"; do
  test_case --needs=POSIX,OVERLAYFS "on overlayfs, over $start" <<'CASE'
  mount_overlay_on_the_folder "$start"
  run "${TOOL[@]}"
  check "status 0" equals "$status" 0
  check "the unit" unit_matches "$(literal_in_unit)"
  check "in the upper layer" same_bytes "$layers/upper/BuildInfo.pas" "$UNIT"
  if [[ $start != "no unit" ]]; then
    check "the lower layer's unchanged" same_bytes "$layers/lower/BuildInfo.pas" "$layers/earlier"
  fi
CASE
done

test_case --needs=POSIX,OVERLAYFS "on overlayfs, the file is held by another process" <<'CASE'
mount_overlay_on_the_folder "an earlier unit in the lower layer"
hold_the_unit
run "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "$(text held)")"
check "the file unchanged" same_bytes "$UNIT" "$layers/earlier"
CASE

# --- Permissions ---------------------------------------------------------------

# The same refusal for root and for another user.
test_case --needs=POSIX "a read-only file, run as root" <<'CASE'
printf 'earlier unit' >"$UNIT"
chmod 444 "$UNIT"
run "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Permission denied")"
check_documents_list_report
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
check "still read-only" equals "$(stat -c %a "$UNIT")" 444
check_remedy "chmod u+w" chmod u+w "$UNIT"
CASE

test_case --needs=POSIX "a read-only file, run as an unprivileged user" <<'CASE'
printf 'earlier unit' >"$UNIT"
chmod 444 "$UNIT"
run as_user nobody nogroup
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Permission denied")"
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
CASE

# The read-only attribute refuses every user on Windows, administrators too. Wine
# keeps it as a file without write bits and lets root pass its permission check,
# but no other user, all of whom its token counts among the Administrators: the
# run is a user's own, in a prefix of theirs, over a unit of theirs.
test_case --needs=WINDOWS "the read-only attribute, run as a user who is not root" <<'CASE'
given "a Wine prefix of nobody's own" make_user_prefix nobody nogroup
user_unit=$USER_PREFIX/${UNIT#"$PREFIX"/}
wine_as_user_attributes() { wine() { wine_as_user nobody nogroup "$@"; } && attributes_of "$WIN_PATH"; }
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  bash -c 'mkdir -p "${1%/*}" && printf "earlier unit" >"$1"' _ "$user_unit"
wine_as_user nobody nogroup attrib +R "$WIN_PATH"
check "read-only" equals "$(wine_as_user_attributes)" AR
run wine_as_user nobody nogroup "$USER_EXE"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "$(text read-only)")"
check "nothing on stderr" is_empty "$ERR"
check "the file unchanged" same_bytes "$user_unit" <(printf 'earlier unit')
check "still read-only" equals "$(wine_as_user_attributes)" AR
CASE

# No unit, in a folder that is not the user's to write: the manual page's chown
# of the folder, typed as it stands, gives it to them, and their next run writes
# the unit.
test_case --needs=POSIX "a folder not the user's" <<'CASE'
run as_user nobody nogroup
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Permission denied")"
check "nothing made" test ! -e "$UNIT"
check_documents_list_report
check_typed_remedy "a folder of root's" chown nobody "$DIR"
CASE

# A unit that an earlier run as root left (sudo buildstamp, sudo make) is root's:
# the user who builds, whose folder it is, may not write it, nor make it
# writable; the manual page's chown of the unit, typed as it stands, gives it
# back to them.
test_case --needs=POSIX "a unit left by a run as root" <<'CASE'
chown nobody "$DIR"
run "${TOOL[@]}"
check "the run as root writes the unit" equals "$status" 0
run as_user nobody nogroup
check "the user's run: status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Permission denied")"
check_documents_list_report
# The last run stays the tool's, whose line the remedy is found by.
status_of setpriv --reuid=nobody --regid=nogroup --clear-groups chmod u+w "$UNIT" 2>/dev/null
check "the user may not make it writable" test "$status" -ne 0
check_typed_remedy "a unit of root's" chown nobody "$UNIT"
CASE

# An ACL refuses the user what the mode bits let everybody do, an existing unit
# or a new one in the folder; the refusal is the system's own, with its text, and
# nothing is changed. One that gives the user what the bits refuse lets the run
# make the unit.
prereq ACL "setfacl is missing, or the drive holds no ACLs" \
  bash -c 'command -v setfacl && setfacl -m u:nobody:r "$1" && setfacl -x u:nobody "$1"' _ "${DRIVE:-}"
# What the folder holds, with the unit's bytes.
folder_state() { find "$DIR" -printf '%p %y %s\n' | sort && if [[ -f $UNIT ]]; then cat "$UNIT"; fi; }
while IFS='|' read -r what make report; do
  test_case --needs=POSIX,ACL "$what" <<'CASE'
  eval "$make"
  before=$(folder_state)
  run as_user nobody nogroup
  if [[ -n $report ]]; then
    check "status 1" equals "$status" 1
    check "the report line" report_is "$(create_error_report "$report")"
    check "nothing made or changed" equals "$(folder_state)" "$before"
  else
    check "status 0" equals "$status" 0
    check "nothing printed" is_empty "$OUT"
    check "a whole unit" unit_matches "$(literal_in_unit)"
  fi
  check "nothing on stderr" is_empty "$ERR"
CASE
done <<'EOF'
an ACL that refuses the user an existing unit|printf 'earlier unit' >"$UNIT" && chmod 666 "$UNIT" && setfacl -m u:nobody:r "$UNIT"|Permission denied
an ACL on the folder that refuses the user a new unit|chmod 777 "$DIR" && setfacl -m u:nobody:rx "$DIR"|Permission denied
an ACL on the folder that gives the user a new unit|setfacl -m u:nobody:rwx "$DIR"|
EOF

# A security module's policy that refuses writing files (Landlock's, which
# needs no administrator) refuses the unit to root too, with the system's text,
# and nothing is changed.
prereq LANDLOCK "python3 is missing, or the kernel offers no Landlock" \
  bash -c "$(declare -f landlocked); landlocked true"
for start in "an earlier unit" "no unit"; do
  test_case --needs=POSIX,LANDLOCK "a security module's policy that refuses writing files, over $start" <<'CASE'
  [[ $start == "no unit" ]] || printf 'earlier unit' >"$UNIT"
  before=$(folder_state)
  run landlocked "${TOOL[@]}"
  check "status 1" equals "$status" 1
  check "the report line" report_is "$(create_error_report "Permission denied")"
  check "nothing on stderr" is_empty "$ERR"
  check "nothing made or changed" equals "$(folder_state)" "$before"
CASE
done

# A new file takes the permissions that the umask leaves of 0666, as any file a
# build makes: a group that shares the build folder (umask 0002) may write it.
# The run writes it whatever the umask gives it.
while IFS='|' read -r umask mode; do
  test_case --needs=POSIX "a file the run creates, umask $umask" <<'CASE'
  run bash -c 'umask "$1" && exec "$0"' "$BIN" "$umask"
  check "status 0" equals "$status" 0
  check "nothing printed" is_empty "$OUT"
  check "a whole unit" unit_matches "$(literal_in_unit)"
  check "mode $mode" equals "$(stat -c %a "$UNIT")" "$mode"
CASE
done <<'EOF'
0002|664
0022|644
0777|0
EOF

# Root passes Wine's permission check on a read-only file; an immutable one
# stops everybody, on either system.
test_case --needs=EXT4 "an immutable file" <<'CASE'
immutable_unit_setup || check "an immutable unit on ext4" false
run "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "$(text "not permitted")")"
check_documents_list_report
check "nothing on stderr" is_empty "$ERR"
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
check_remedy "sudo chattr -i" chattr -i "$UNIT"
CASE

# --- Links ---------------------------------------------------------------------

# A file that the run brings into being through a link is its own, written whole
# whatever the umask; a second run finds it there like any earlier file, and a
# file that was there before the run is judged by its own mode.
while IFS='|' read -r target way link umask second; do
  test_case --needs=POSIX "a link to $target, $way, umask $umask" <<'CASE'
  link=${link//'$DRIVE'/$DRIVE}
  mkdir -p "$DRIVE/elsewhere/folder"
  [[ $target == "a missing file" ]] || printf 'earlier unit' >"$DRIVE/elsewhere/folder/unit"
  ln -s "$link" "$UNIT"
  run bash -c 'umask "$1" && exec "$0"' "$BIN" "$umask"
  first=$(literal_in_unit)
  check "status 0" equals "$status" 0
  check "nothing printed" is_empty "$OUT"
  check "a whole unit at the link's target" unit_matches "$first"
  check "the link kept" test -L "$UNIT" -a -f "$DRIVE/elsewhere/folder/unit"
  # A second apart, so that the second run's unit is told from the first's.
  sleep 1.1
  run "${TOOL[@]}"
  if [[ $second == written ]]; then
    check "second run: status 0" equals "$status" 0
    check "second run: its own unit" bash -c '[[ $1 > $2 ]]' _ "$(literal_in_unit)" "$first"
    check "second run: a whole unit" unit_matches "$(literal_in_unit)"
  else
    check "second run: status 1" equals "$status" 1
    check "second run: the report line" report_is "$(create_error_report "Permission denied")"
    check "second run: the first unit kept" unit_matches "$first"
  fi
CASE
done <<'EOF'
a missing file|absolute|$DRIVE/elsewhere/folder/unit|0222|refused as read-only
a missing file|absolute|$DRIVE/elsewhere/folder/unit|0022|written
a missing file|relative|../../../../../elsewhere/folder/unit|0222|refused as read-only
a missing file|relative, through ..|../../../../../elsewhere/folder/../folder/unit|0022|written
an existing file|absolute|$DRIVE/elsewhere/folder/unit|0222|written
an existing file|relative|../../../../../elsewhere/folder/unit|0022|written
EOF

# A chain of links to a file, missing or there, is followed as far as the
# system's own open follows links (40 on Linux), and the target is made or
# replaced; one link more is a loop, and the target is left as it was.
for count in 40 41; do
  for target in "a missing file" "an existing file"; do
    test_case --needs=POSIX "a chain of $count links to $target" <<'CASE'
    mkdir "$DRIVE/chain"
    [[ $target == "a missing file" ]] || printf 'earlier unit' >"$DRIVE/chain/target"
    ln -s "$DRIVE/chain/1" "$UNIT"
    for ((link = 1; link < count - 1; link++)); do ln -s "$DRIVE/chain/$((link + 1))" "$DRIVE/chain/$link"; done
    ln -s "$DRIVE/chain/target" "$DRIVE/chain/$((count - 1))"
    run "${TOOL[@]}"
    if ((count == 40)); then
      check "status 0" equals "$status" 0
      check "a whole unit at the end of the chain" unit_matches "$(literal_in_unit)"
    else
      check "status 1" equals "$status" 1
      check "the report line" report_is "$(create_error_report "Too many levels of symbolic links")"
      if [[ $target == "a missing file" ]]; then
        check "nothing made" test ! -e "$DRIVE/chain/target"
      else
        check "the target unchanged" same_bytes "$DRIVE/chain/target" <(printf 'earlier unit')
      fi
    fi
CASE
  done
done

# A name that another process keeps changing, so that every open finds nothing
# and every create finds a link (to itself here): the tool gives up after as many
# links as the system's own open follows, and does not spin. strace fails every
# first open of the name.
test_case --needs=STRACE "the name changes under every attempt" <<'CASE'
ln -s BuildInfo.pas "$UNIT"
run_traced -P "$UNIT" -e trace=openat -e inject=openat:error=ENOENT:when=1+2 "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "Too many levels of symbolic links")"
CASE

# A link to a missing file whose target is as long as a path can be, 4095 bytes
# (PATH_MAX less its NUL): followed whole, and the target made.
test_case --needs=POSIX "a link whose target is 4095 bytes long" <<'CASE'
printf -v folder '%*s' 254 ''
target=$DRIVE/long
while ((4095 - ${#target} - 1 > 255)); do target+=/${folder// /d}; done
printf -v name '%*s' $((4095 - ${#target} - 1)) ''
target+=/${name// /u}
mkdir -p "${target%/*}"
ln -s "$target" "$UNIT"
run "${TOOL[@]}"
check "status 0" equals "$status" 0
check "a target of 4095 bytes" equals "${#target}" 4095
check "a whole unit at the link's target" unit_matches "$(literal_in_unit)"
check "the target made" test -f "$target"
CASE

# A link target that fills the whole room may have been cut short (a network or
# FUSE file system can hold one longer than a path): it is refused as too long,
# not followed in part. strace gives readlink that answer.
test_case --needs=STRACE "a link whose target fills the room of 4096 bytes" <<'CASE'
ln -s "$DRIVE/missing" "$UNIT"
run_traced -P "$UNIT" -e trace=readlink,readlinkat -e inject=readlink,readlinkat:retval=4096 \
  "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "File name too long")"
check "nothing made" test ! -e "$DRIVE/missing"
CASE

# A name that another process makes between the tool's first open, which finds
# nothing, and its create, which finds the name taken: the tool opens what is
# there as an earlier file, judged by its own mode, and writes the whole unit or
# refuses a read-only one.
while IFS='|' read -r mode report; do
  test_case --needs=STRACE,FAKETIME "the name is made between the two opens, mode $mode" <<'CASE'
  printf 'earlier unit' >"$UNIT"
  chmod "$mode" "$UNIT"
  run_traced -P "$UNIT" -e trace=openat -e inject=openat:error=ENOENT:when=1 \
    faketime -f '2024-05-17 14:03:09' "${TOOL[@]}"
  check "nothing on stderr" is_empty "$ERR"
  check_unit_or_report "$([[ -n $report ]] || echo "'2024-05-17 14:03:09'")" \
    "$(create_error_report "$report")"
CASE
done <<'EOF'
644|
444|Permission denied
EOF

# --- Who else holds the file ------------------------------------------------------

test_case "the file is held by another process" <<'CASE'
printf 'earlier unit' >"$UNIT"
hold_the_unit
run "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "$(create_error_report "$(text held)")"
check_documents_list_report
check "nothing on stderr" is_empty "$ERR"
check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
CASE

# On Linux only a lock holds the unit: a process that has it open for reading
# and writing, as an editor or a compiler may, without a lock, does not stop the
# run, and the documents say so of the held line.
test_case --needs=POSIX "the unit open in another process, without a lock" <<'CASE'
printf 'earlier unit' >"$UNIT"
bash -c 'exec 9<>"$1" && exec sleep 600' _ "$UNIT" &
opener=$!
when_finished kill "$opener"
for ((tries = 0; tries < 6000; tries++)); do
  [[ $(readlink "/proc/$opener/fd/9") != "$UNIT" ]] || break
  sleep 0.01
done
check "the other process has it open" equals "$(readlink "/proc/$opener/fd/9")" "$UNIT"
run "${TOOL[@]}"
check "status 0" equals "$status" 0
check "nothing printed" is_empty "$OUT"
check "the unit replaced whole" unit_matches "$(literal_in_unit)"
if have_prereq DOCUMENTS; then
  manual_page
  check "the manual page: an open without a lock does not hold it" \
    grep -qF "open, for reading or writing but without a lock, does not stop the run" \
    <(page_entry "EFCreateError: ... $(text held)" | tr -s ' \n' ' ')
  check "README's row of the held line: an open without a lock does not hold it" \
    grep -qF "merely has it open, without a lock, does not" \
    <(grep -F "| \`EFCreateError: … $(text held)\` " "$README")
fi
CASE

# On Windows another program's handle holds the file whatever that program
# shares, for the tool's open shares nothing: a compiler that reads the unit and
# lets others read it, an editor that reads and writes it and lets others do
# both. A handle for the attributes alone takes part in no sharing: the run
# writes the unit.
while IFS='|' read -r name access sharing; do
  test_case --needs=WINDOWS "$name" <<'CASE'
  printf 'earlier unit' >"$UNIT"
  hold_the_unit "$access" "$sharing"
  run "${TOOL[@]}"
  check "nothing on stderr" is_empty "$ERR"
  if [[ $access == a ]]; then
    check "status 0" equals "$status" 0
    check "nothing printed" is_empty "$OUT"
    check "the unit replaced whole" unit_matches "$(literal_in_unit)"
  else
    check "status 1" equals "$status" 1
    check "the report line" report_is "$(create_error_report "$(text held)")"
    check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
  fi
CASE
done <<'EOF'
the file is held by a reader that shares reading|r|r
the file is held by a writer that shares writing|w|w
the file is held by an editor that shares reading and writing|rw|rw
the file is held by a reader that shares everything, deleting too|r|rwd
the file open in another process for its attributes alone, shared with nobody|a|-
EOF

# With no standard output the unit's open takes its descriptor on Linux, and
# gives it back at the close.
test_case "a run with no standard output" <<'CASE'
run_without_standard_output
check "status 0" equals "$status" 0
check "nothing on stderr" is_empty "$ERR"
check "the unit" unit_matches "$(literal_in_unit)"
CASE

# With no standard output, the unit's open may take its descriptor on Linux: the
# failed create closes it before the report, which then finds no standard output
# and goes to standard error, and nothing of it reaches the file.
while IFS='|' read -r what needs refusal; do
  test_case ${needs:+--needs=$needs} "$what, with no standard output" <<'CASE'
  printf 'earlier unit' >"$UNIT"
  eval "$refusal"
  run_without_standard_output
  check "status 1" equals "$status" 1
  check_standard_error "I/O error 105."
  check "the file unchanged" same_bytes "$UNIT" <(printf 'earlier unit')
CASE
done <<'EOF'
the file is held by another process||hold_the_unit
a read-only file, run as root|POSIX|chmod 444 "$UNIT"
EOF

# The manual page's way with a held unit: fuser -v names the holder, and once
# the holder is done the next run writes the unit.
test_case --needs=DOCUMENTS "a held unit, as the manual page says to meet it" <<'CASE'
printf 'earlier unit' >"$UNIT"
hold_the_unit
run "${TOOL[@]}"
check "the report line" report_is "$(create_error_report "Resource temporarily unavailable")"
manual_page
check "the manual page says: fuser -v" grep -qF "fuser -v" "$PAGE"
check "fuser -v names the holder" grep -qw "$holder" <(fuser -v "$UNIT" 2>/dev/null)
let_go_of_the_unit
check_remedy "Let it finish and build again" true
CASE

# A file system that offers no locks at all (NFS without its lock service, some
# FUSE and network file systems): the unit is written without the hold. A hold
# by another process still stops the run, and the file stays as it was.
# Over an earlier unit or none: where the failed hold stops the run, nothing of
# the unit is written.
while IFS='|' read -r error report; do
  for start in "an earlier unit" "no unit"; do
    test_case --needs=STRACE "the hold fails with $error, over $start" <<'CASE'
    [[ $start == "no unit" ]] || printf 'earlier unit' >"$UNIT"
    run_traced -e trace=flock -e inject=flock:error="$error" "${TOOL[@]}"
    check "nothing on stderr" is_empty "$ERR"
    if [[ $start == "no unit" && -n $report ]]; then
      check "status 1" equals "$status" 1
      check "the report line" report_is "$(create_error_report "$report")"
      check "no unit written" is_empty "$UNIT"
    else
      check_unit_or_report "$([[ -n $report ]] || literal_in_unit)" "$(create_error_report "$report")"
    fi
CASE
  done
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
# file, and the first run's unit is what the file holds afterwards; whether the
# first run found an earlier unit or made the file.
for start in "an earlier unit" "no unit"; do
  test_case "a second run while the first holds the file, over $start" <<'CASE'
  [[ $start == "no unit" ]] || printf 'earlier unit' >"$UNIT"
  start_held_after_first_write "${TOOL[@]}"
  when_finished ignore_failure kill -CONT "$stopped"
  # A second apart, so that the second run's unit is told from the first's.
  sleep 1.1
  second_run_starts=$(date '+%Y-%m-%d %H:%M:%S')
  run "${TOOL[@]}"
  second_run_status=$status
  release_held
  status_of wait "$held"
  check "the first run: status 0" equals "$status" 0
  check "the first run: nothing printed" is_empty "$WORK/held.out"
  check "the second run: status 1" equals "$second_run_status" 1
  check "the second run: the report line" report_is "$(create_error_report "$(text held)")"
  check "the first run's whole unit" unit_matches "$(literal_in_unit)"
  check "not the second run's" bash -c '[[ $1 < $2 ]]' _ "$(literal_in_unit | tr -d "'")" \
    "$second_run_starts"
CASE
done

# Between the open and the hold the file is not yet the run's: a second run that
# starts while the first is stopped there takes the file and writes its unit;
# then the first takes it in turn, empties it and writes its own. Both succeed,
# and the file is always one run's whole unit. The first run opens an earlier
# unit at its first open, and makes the file at its second.
while IFS='|' read -r start open; do
  test_case --needs=STRACE "a second run between the first's open and its hold, over $start" <<'CASE'
  [[ $start == "no unit" ]] || printf 'earlier unit' >"$UNIT"
  start_stopped_after openat "$open" "${TOOL[@]}"
  when_finished ignore_failure kill -CONT "$stopped"
  check "the first run has it open" grep -qE "openat\(.*BuildInfo\.pas\", O_RDWR.* = [0-9]+$" \
    "$WORK/held.trace"
  # A second apart, so that the second run's unit is told from the first's.
  sleep 1.1
  second_run_starts=$(date '+%Y-%m-%d %H:%M:%S')
  run "${TOOL[@]}"
  check "the second run: status 0" equals "$status" 0
  check "the second run: nothing printed" is_empty "$OUT"
  check "the second run's whole unit, while the first waits" unit_matches "$(literal_in_unit)"
  check "the second run's stamp" bash -c '[[ ! $1 < $2 ]]' _ "$(literal_in_unit | tr -d "'")" \
    "$second_run_starts"
  release_held
  status_of wait "$held"
  check "the first run: status 0" equals "$status" 0
  check "the first run: nothing printed" is_empty "$WORK/held.out"
  check "the first run's whole unit at the end" unit_matches "$(literal_in_unit)"
  check "the first run's stamp" bash -c '[[ $1 < $2 ]]' _ "$(literal_in_unit | tr -d "'")" \
    "$second_run_starts"
CASE
done <<'EOF'
an earlier unit|1
no unit|2
EOF

# While the tool holds the file, from its open to its close, nobody else may open
# it for its data or to delete it, not even an opener that allows every other
# opener; an open for the attributes alone (a file manager's, an indexer's)
# takes part in no sharing, and is let through.
while IFS='|' read -r opener access result; do
  test_case --needs=WINDOWS "$opener, while the tool holds the file" <<'CASE'
  printf 'earlier unit' >"$UNIT"
  start_held_after_first_write "${TOOL[@]}"
  run wine "$HELPERS/try_open.exe" "$WIN_PATH" "$access"
  release_held
  status_of wait "$held"
  check "the tool: status 0" equals "$status" 0
  check "the tool: nothing printed" is_empty "$WORK/held.out"
  check "the other open: $result" equals "$(tr -d '\r' <"$OUT")" "$result"
  check "the tool's whole unit" unit_matches "$(literal_in_unit)"
CASE
done <<'EOF'
a reader that shares everything|r|error 32
a writer that shares everything|w|error 32
an open for deleting that shares everything|d|error 32
an open for the attributes alone|a|opened
EOF

# However the runs meet, the file ends as one run's whole unit, and every run
# either wrote it or says that another held it; over an earlier unit too.
for start in "no unit" "an earlier unit"; do
  test_case "20 runs at once, over $start" <<'CASE'
  [[ $start == "no unit" ]] || printf 'earlier unit' >"$UNIT"
  for run in $(seq 20); do
    { "${TOOL[@]}" >"$WORK/parallel.$run" 2>&1; echo $? >"$WORK/parallel.$run.status"; } &
  done
  wait
  check "a whole unit" unit_matches "$(literal_in_unit)"
  # Status 0 and nothing printed, or status 1 and the report that another held it.
  wrote_or_found_held() {
    local run output
    for run in $(seq 20); do
      output=$WORK/parallel.$run
      if [[ ! -s $output ]]; then
        equals "$(cat "$output.status")" 0 || { echo "run $run printed nothing" >&2 && return 1; }
      else
        equals "$(cat "$output.status")" 1 &&
          OUT=$output report_is "$(create_error_report "$(text held)")" ||
          { echo "run $run printed that" >&2 && return 1; }
      fi
    done
  }
  check "each run wrote it or found it held" wrote_or_found_held
  rm -f "$WORK"/parallel.*
CASE
done

finish
