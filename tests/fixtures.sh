# Fixtures: the surroundings that the cases set up around a run of the tool, and
# ways to hold it in the middle of its run. A disk that fills up, a holder of the
# unit, an immutable earlier unit, the tool stopped after its first write, a pipe
# that blocks or has no reader, faults that strace injects, and the locales that
# the cases make. Sourced by the suites after tests/programs.sh.

# Fills the disk that holds the output folder, to the last block.
fill_the_disk() {
  if [[ $PROGRAM == wsl-drive ]]; then
    head -c 2M /dev/zero >"$DRIVE/filler" 2>/dev/null
    when_finished rm -f "$DRIVE/filler"
  else
    mount -t tmpfs -o size=4k buildstamp-full "$DIR" || return
    when_finished umount "$DIR"
    head -c 4096 /dev/zero >"$DIR/filler"
  fi
}
make_room() { rm -f "$DIR/filler" "$DRIVE/filler"; }

# Holds the unit open, as another process that shares it with nobody, until
# the case ends: flock's lock on Linux, a handle without sharing on Windows, or
# there one with the access and sharing given (tests/win32/access_letters.h).
hold_the_unit() {  # hold_the_unit [ACCESS SHARING]
  local tries
  if [[ $SYSTEM == posix ]]; then
    bash -c 'exec 9>>"$1" && flock 9 && exec sleep 600' _ "$UNIT" &
    holder=$!
    when_finished let_go_of_the_unit
    for ((tries = 0; tries < 6000; tries++)); do
      flock --nonblock "$UNIT" true || return 0
      sleep 0.01
    done
  else
    mkfifo "$WORK/hold"
    wine "$HELPERS/hold_file.exe" "$WIN_PATH" "$@" <"$WORK/hold" >"$WORK/held" 2>/dev/null &
    holder=$!
    exec 4>"$WORK/hold"
    when_finished let_go_of_the_unit
    for ((tries = 0; tries < 600; tries++)); do
      grep -q held "$WORK/held" && return 0
      sleep 0.1
    done
  fi
  echo "the unit not held within a minute" >&2
  return 1
}
# Wine's server closes the holder's handle once it sees the process gone, which
# on a loaded machine can come after the wait: the case ends when it has.
let_go_of_the_unit() {
  local tries
  if [[ $SYSTEM == posix ]]; then
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    return 0
  fi
  exec 4>&-
  wait "$holder"
  rm -f "$WORK/hold" "$WORK/held"
  for ((tries = 0; tries < 600; tries++)); do
    [[ $(wine "$HELPERS/try_open.exe" "$WIN_PATH" | tr -d '\r') == opened ]] && return 0
    sleep 0.1
  done
  return 1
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
# it is stopped. $held is the process to wait for; its stdout and stderr go to
# $WORK/held.out. It sets variables: call it outside a check.
start_held_after_first_write() {  # start_held_after_first_write COMMAND...
  start_stopped_after write,pwrite64 1 "$@"
}

# Starts the command in the background and stops it right after its Nth call of
# the unit's among those named (the signal that strace injects comes as the call
# returns), until release_held; returns once it is stopped, as strace reports it
# (a process that strace holds at each of its system calls looks stopped too, so
# its state cannot tell). As start_held_after_first_write otherwise.
start_stopped_after() {  # start_stopped_after CALLS N COMMAND...
  local tries line
  : >"$WORK/held.trace"
  # The leak checker of a sanitized build cannot run under a tracer.
  ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 strace -f -o "$WORK/held.trace" -P "$UNIT" \
    -e trace="$1" -e inject="$1":signal=SIGSTOP:when="$2" "${@:3}" \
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
  echo "not stopped after call $2 of $1 within a minute" >&2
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

# Runs the command under a Landlock policy, a security module's that any process
# may put on itself and on what it starts: no file may be written or made,
# anywhere, by root too. Files opened before it (standard output) stay usable.
landlocked() {  # landlocked COMMAND...
  python3 -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
write_file, make_regular = 1 << 1, 1 << 8
handled = ctypes.c_uint64(write_file | make_regular)
create_ruleset, restrict_self, set_no_new_privs = 444, 446, 38
ruleset = libc.syscall(create_ruleset, ctypes.byref(handled), ctypes.sizeof(handled), 0)
if ruleset < 0 or libc.prctl(set_no_new_privs, 1, 0, 0, 0) != 0 or libc.syscall(restrict_self, ruleset, 0) != 0:
    sys.exit("no Landlock: " + os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[1], sys.argv[1:])' "$@"
}
# Runs the command with standard output one end of a Unix socket pair, a pipe
# set non-blocking, or such a pipe already full; what reached the other end once
# it has ended lands in $OUT (nothing, for the full pipe), its stderr in $ERR,
# and the status in $status.
run_with_standard_output() {  # run_with_standard_output socket|non-blocking|full COMMAND...
  last_run="${*:2} (standard output: $1)"
  python3 -c '
import fcntl, os, socket, subprocess, sys
kind = sys.argv[1]
if kind == "socket":
    reader, writer = socket.socketpair()
    reader, writer = reader.detach(), writer.detach()
else:
    reader, writer = os.pipe()
    fcntl.fcntl(writer, fcntl.F_SETFL, fcntl.fcntl(writer, fcntl.F_GETFL) | os.O_NONBLOCK)
    if kind == "full":
        try:
            while True:
                os.write(writer, bytes(4096))
        except BlockingIOError:
            pass
status = subprocess.run(sys.argv[2:], stdout=writer).returncode
os.close(writer)
if kind != "full":
    with os.fdopen(reader, "rb") as received:
        sys.stdout.buffer.write(received.read())
sys.exit(128 - status if status < 0 else status)' "$@" >"$OUT" 2>"$ERR"
  status=$?
}

# run, under strace, which fails or answers the system calls its options name.
# The leak checker of a sanitized build cannot run under a tracer.
run_traced() {  # run_traced STRACE_OPTIONS... COMMAND...
  run env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -o /dev/null "$@"
}

# --- Locales -----------------------------------------------------------------------

# The C library loads the locale of $LOCPATH named, whole. A locale written
# short (its folder out of room, say) would leave every case that uses it
# running in the C locale, whose answers some cases expect of others.
locale_loads() {  # locale_loads NAME
  local complaint
  complaint=$(LOCPATH=$LOCPATH LC_ALL=$1 locale 2>&1 >/dev/null)
  [[ -z $complaint ]] && return
  echo "$1: $complaint" >&2
  return 1
}

# Compiles a locale into $LOCPATH, where an earlier case may have made it. Making
# the locales takes a minute for each program; scripts/test, which runs the
# suites for six programs, and scripts/mutants, which runs them once for each
# change it tries, give a folder (BUILDSTAMP_LOCALE_CACHE) where those made stay
# for the next suite. With a time format (and a 12-hour one), the locale is
# SOURCE with those formats in place of its own.
make_locale() {  # make_locale NAME SOURCE CHARMAP [T_FMT [T_FMT_AMPM]]
  local source=$2 cached="" made
  [[ -d $LOCPATH/$1 ]] && return
  if [[ -n ${BUILDSTAMP_LOCALE_CACHE:-} ]]; then
    cached=$BUILDSTAMP_LOCALE_CACHE/$(printf '%s|' "$@" | sha256sum | cut -c1-32)
    if [[ -d $cached ]]; then
      cp -r "$cached" "$LOCPATH/$1" && locale_loads "$1"
      return
    fi
  fi
  if [[ $# -ge 4 ]]; then
    source=$WORK/$1.src
    sed "s|^t_fmt .*|t_fmt \"$4\"|; s|^t_fmt\t.*|t_fmt \"$4\"|" "/usr/share/i18n/locales/$2" >"$source"
  fi
  if [[ $# -eq 5 ]]; then
    sed -i "s|^t_fmt_ampm .*|t_fmt_ampm \"$5\"|; s|^t_fmt_ampm\t.*|t_fmt_ampm \"$5\"|" "$source"
  fi
  localedef --no-archive -c -i "$source" -f "$3" "$LOCPATH/$1" 2>/dev/null
  locale_loads "$1" || return
  if [[ -n $cached ]]; then
    # Made aside and then moved into place, for another run may be making it too.
    made=$(mktemp -d "$BUILDSTAMP_LOCALE_CACHE/made.XXXXXX")
    cp -r "$LOCPATH/$1/." "$made" && mv -T "$made" "$cached" 2>/dev/null || rm -rf "$made"
  fi
}

