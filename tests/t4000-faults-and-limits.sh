#!/usr/bin/env bash
# Faults and limits: a full disk, a failed close, limits on the file's size and
# on memory, and signals that come from another process.
# Usage: t4000-faults-and-limits.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/fixtures.sh"
source "$TESTS/expected_output.sh"
source "$TESTS/documents.sh"
setup_program "$@"

test_case "the disk fills up" <<'CASE'
fill_the_disk
run "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the report line" report_is "EWriteError: Stream write error: $(text "disk full")"
check_documents_list_report
check "nothing on stderr" is_empty "$ERR"
check "an empty file is left" bash -c '[[ -f $1 && ! -s $1 ]]' _ "$UNIT"
check_remedy "Make room" make_room
CASE

# A disk that an earlier unit fills to its last block: the room that emptying
# the unit frees takes the new one, and nothing of the earlier one is left.
test_case "the disk is full, over an earlier unit" <<'CASE'
mount -t tmpfs -o size=4k buildstamp-full "$DIR"
when_finished umount "$DIR"
head -c 4096 /dev/urandom >"$UNIT"
check "nothing more fits" bash -c '! printf x 2>/dev/null >"$1/more"' _ "$DIR"
run "${TOOL[@]}"
check "status 0" equals "$status" 0
check "nothing on stderr" is_empty "$ERR"
check "the unit" unit_matches "$(literal_in_unit)"
CASE

# With no standard output, the unit may take its descriptor: the failure is
# reported on standard error alone, and nothing of the report reaches the unit.
test_case "the disk fills up, with no standard output" <<'CASE'
fill_the_disk
run_without_standard_output
check "status 1" equals "$status" 1
check_standard_error "I/O error 105."
check "an empty file is left" bash -c '[[ -f $1 && ! -s $1 ]]' _ "$UNIT"
CASE

# A file system that sends the data on at the close (NFS, SMB shares, FUSE)
# reports a failed write only there, and the unit it holds may be short: the run
# fails as for any failed write. After a failed write, that failure stands.
while IFS='|' read -r error text; do
  test_case --needs=STRACE "the close of the unit fails with $error" <<'CASE'
  run_traced -P "$UNIT" -e trace=close -e inject=close:error="$error" "${TOOL[@]}"
  check "status 1" equals "$status" 1
  check "the report line" report_is "EWriteError: Stream write error: $text"
  [[ $error != EIO ]] || check_documents_list_report
  check "nothing on stderr" is_empty "$ERR"
CASE
done <<'EOF'
EIO|Input/output error
ENOSPC|No space left on device
EDQUOT|Disk quota exceeded
EOF

test_case --needs=STRACE "the disk fills up and the close fails too" <<'CASE'
fill_the_disk
run_traced -P "$UNIT" -e trace=close -e inject=close:error=EIO "${TOOL[@]}"
check "status 1" equals "$status" 1
check "the write's report line" report_is "EWriteError: Stream write error: No space left on device"
CASE

# The write fails with EFBIG instead of a SIGXFSZ that would end the process.
# Standard output is a pipe, since the limit would cut a report in a file too.
# A coverage build writes its counters at exit, through the same limits.
# Every limit from none at all to one byte past the unit: below its 105 bytes
# the file holds the unit's first bytes up to the limit, at 105 and above the
# whole unit.
for limit in $(seq 0 106); do
  test_case --needs=FAKETIME,POSIX,!COVERAGE "a file-size limit of $limit bytes" <<'CASE'
  printf 'earlier unit' >"$UNIT"
  # The limit is set inside faketime, whose own start writes a file of its own.
  faketime -f '2024-05-17 14:03:09' prlimit --fsize="$limit" "${TOOL[@]}" 2>"$ERR" | cat >"$OUT"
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
CASE
done

# Limits that a run does not reach: a small stack, a second of processor time,
# no further process for the user (whom the limit counts; root is exempt from
# it). The run needs no depth, time or process beyond these, and writes the unit.
# Under qemu's user mode the emulator starts a thread of its own, which the
# limit on processes refuses (qemu_thread_create fails, and qemu aborts).
while IFS='|' read -r needs limit option; do
  test_case --needs="$needs" "$limit" <<'CASE'
  chown nobody "$DIR"
  # The leak checker of a sanitized build starts a process of its own at the end.
  ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 run as_user_limited nobody nogroup "$option" --
  check "status 0" equals "$status" 0
  check "nothing printed" is_empty "$OUT"
  check "nothing on stderr" is_empty "$ERR"
  check "the unit" unit_matches "$(literal_in_unit)"
CASE
done <<'EOF'
POSIX|a stack of 32 KiB|--stack=32768
POSIX|a second of processor time|--cpu=1
POSIX,!EMULATED|no further process|--nproc=0
EOF

# Between the limit at which the dynamic loader gives up and the one at which the
# run succeeds, every limit must end in one of the run's outcomes, exact to the
# byte: never by a signal or std::terminate. Below that window the loader fails
# on its own, first with a report of its own, lower down by a signal.

# Runs the tool under the limit and names its outcome: unit, report, out-of-memory,
# last-resort, notice, loader, signal, or "bad" for anything else.
limited_outcome() {  # limited_outcome as|data KIB
  if [[ $stdout_closed == yes ]]; then
    LC_ALL=$locale prlimit --"$1"=$(($2 * 1024)) "${TOOL[@]}" >&- 2>"$ERR"
    status=$?
    : >"$OUT"
  else
    LC_ALL=$locale prlimit --"$1"=$(($2 * 1024)) "${TOOL[@]}" >"$OUT" 2>"$ERR"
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

# The sanitizers' own start-up needs terabytes of address space, a coverage
# build's counters need memory at exit, and under qemu's user mode the limits
# fall on the emulator and its code buffer, not on the program.
test_case --needs=POSIX,!SANITIZED,!COVERAGE,!EMULATED "memory limits" <<'CASE'
declare -A seen=()
for kind in as data; do
  for locale in C C.UTF-8; do
    while IFS='|' read -r setup stdout_closed expected_report; do
      rm -rf "$DIR"
      mkdir -p "$DIR"
      [[ $setup == "folder present" ]] || rm -rf "$DIR"
      unlimited=$(limited_outcome "$kind" $((64 << 10)))
      check "--$kind, $locale, $setup: with 64 MiB: $unlimited" test "$unlimited" != bad
      top=$(lowest_limit "$kind" 0 $((64 << 10)) same_as_unlimited)
      bottom=$(lowest_limit "$kind" 0 "$top" past_the_loader)
      check "--$kind, $locale, $setup: the loader gives up at $((bottom - 8)) KiB" \
        equals "$(limited_outcome "$kind" $((bottom - 8)))" loader
      for ((limit = bottom; limit <= top; limit += 8)); do
        outcome=$(limited_outcome "$kind" "$limit")
        seen[$outcome]=1
        check "--$kind, $locale, $setup: $limit KiB: $outcome" test "$outcome" != bad -a "$outcome" != signal
      done
    done <<EOF
folder present|no|
folder missing|no|$(create_error_report "No such file or directory")
folder missing, standard output closed|yes|
EOF
  done
done
check "memory ran out inside the run" test -n "${seen[out-of-memory]:-}"
CASE

# A fault signal sent by another process, by kill or queued by sigqueue, is no
# fault of the tool's code: it keeps its default action, as do the signals that
# end a build (Ctrl-C, a CI's timeout, a closed terminal). The tool waits on a full
# pipe when the signal comes.
for signal in SEGV BUS FPE ILL TRAP SEGV/queued FPE/queued INT TERM HUP; do
  queue=()
  sender="sent by another process"
  if [[ $signal == */queued ]]; then
    queue=(--queue 7)
    sender="queued by another process (sigqueue)"
  fi
  signal=${signal%/queued}
  test_case --needs=POSIX,KILL "SIG$signal $sender" <<'CASE'
  ulimit -c 0
  rm -rf "$DIR"
  rm -f "$WORK/full"
  mkfifo "$WORK/full"
  exec 3<>"$WORK/full"
  head -c 65536 /dev/zero >&3
  # A shell starts a job in the background with SIGINT ignored; a build runs it
  # with the default action of every signal, as here.
  env --default-signal "${TOOL[@]}" >&3 2>"$ERR" &
  pid=$!
  check "blocked on the full pipe" wait_until_blocked_on_pipe "$pid"
  # The shell's own note of the signal, made when it reaps the tool, is no
  # finding: the checks tell.
  {
    /bin/kill "${queue[@]}" -s "$signal" "$pid"
    status_of wait "$pid"
  } 2>/dev/null
  exec 3>&-
  check "ended by the signal" equals "$status" $((128 + $(kill -l "$signal")))
  # Under qemu's user mode the emulator notes the signal on stderr itself.
  ! have_prereq EMULATED || sed -i '/^qemu: uncaught target signal /d' "$ERR"
  check "nothing on stderr" is_empty "$ERR"
CASE
done

# Waits, for a minute at most, until a process that has the pipe open is
# blocked writing to a pipe: under Wine the tool's process is no child of the
# shell, and its handle to the pipe lies at no fixed descriptor. fuser finds
# the processes that have it open.
wait_until_a_writer_blocks_on() {  # wait_until_a_writer_blocks_on PIPE
  local tries process
  for ((tries = 0; tries < 600; tries++)); do
    for process in $(fuser "$1" 2>/dev/null); do
      [[ $(cat "/proc/$process"/task/*/wchan 2>/dev/null) == *pipe_write* ]] && return 0
    done
    sleep 0.1
  done
  echo "no writer of $1 blocked on it within a minute" >&2
  return 1
}

# Ctrl-C in the tool's console ends it at once, as the system's default does
# for a program with no handler of its own: the bytes it still holds for
# standard output are lost, and nothing more is written anywhere. The tool waits
# on a full pipe with the first 128 bytes of a longer report line. Wine 8 ends
# the process with 0, Windows with STATUS_CONTROL_C_EXIT (0xC000013A, whose low
# byte the shell sees).
prereq CONSOLE_EVENTS "not run under qemu's user mode, where 32-bit Wine's processes crash on a console event" \
  test "$PROGRAM" != wine-x86
test_case --needs=WINDOWS,CONSOLE_EVENTS "Ctrl-C in the console while the report waits on a full pipe" <<'CASE'
ln -s BuildInfo.pas "$UNIT"
mkfifo "$WORK/full" "$WORK/press"
exec 3<>"$WORK/full"
head -c 65536 /dev/zero >&3
# The console that the helper makes is a window to Wine 10, whose Wayland
# driver complains on standard error where a session gives no runtime folder.
mkdir -p -m 700 "$WORK/runtime"
XDG_RUNTIME_DIR=$WORK/runtime wine "$HELPERS/console_interrupt.exe" "Z:${EXE//\//\\}" \
  <"$WORK/press" >&3 2>"$ERR" &
interrupter=$!
exec 4>"$WORK/press"
check "blocked on the full pipe" wait_until_a_writer_blocks_on "$WORK/full"
# The end of the helper's standard input presses Ctrl-C.
exec 4>&-
status_of wait "$interrupter"
check "ended by Ctrl-C, with the system's status" bash -c '[[ $1 == 0 || $1 == 58 ]]' _ "$status"
check "nothing on stderr" is_empty "$ERR"
check "nothing more on the pipe" equals "$(dd iflag=nonblock bs=128k count=1 <&3 2>/dev/null | wc -c)" 65536
exec 3>&-
check "the link untouched" equals "$(readlink "$UNIT")" BuildInfo.pas
CASE

finish
