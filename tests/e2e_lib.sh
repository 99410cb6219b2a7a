# Checks shared by the end-to-end suites. The suite sets DIR (the output folder
# as this machine sees it), UNIT, WORK, OUT, ERR, WIN_PATH and MODULE (the
# program's file name) and defines begin.

# Runs the calling suite again, as root, in a private mount namespace, where the
# file systems it mounts are seen by nobody else. Its /dev/shm starts empty:
# faketime names its semaphore after its process id and will not start where one
# of that name is left, as a faketime killed in an earlier run leaves it.
enter_private_mount_namespace() {  # enter_private_mount_namespace SUITE_ARGUMENTS...
  if [[ -n "${BUILDSTAMP_E2E_INSIDE:-}" ]]; then
    mount -t tmpfs buildstamp-shm /dev/shm || exit 1
    return
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "end-to-end tests need root for their private mount namespace" >&2
    exit 1
  fi
  BUILDSTAMP_E2E_INSIDE=1 exec unshare --mount --propagation private bash "$0" "$@"
}

# Gives the suite an empty drive C: at ROOT that only its mount namespace sees.
# The folder that stands there, if any, is hidden, not touched; where it is
# missing, it is made in a layer over the nearest folder that exists, a layer
# that vanishes with the namespace.
private_drive_root() {  # private_drive_root ROOT
  local existing=$1
  while [[ ! -d $existing ]]; do existing=$(dirname "$existing"); done
  if [[ $existing != "$1" ]]; then
    local layer
    layer=$(mktemp -d)
    mount -t tmpfs buildstamp-layer "$layer" && mkdir "$layer/upper" "$layer/work" &&
      mount -t overlay buildstamp-layer \
        -o "lowerdir=$existing,upperdir=$layer/upper,workdir=$layer/work" "$existing" &&
      mkdir -p "$1" || return 1
  fi
  mount -t tmpfs buildstamp-drive-c "$1"
}

passed=0
failed=0
current=""

# Runs a check; a failed one says what it got: the predicate's own account, or
# else the command and what it was given, and the last run's status and output.
check() {  # check DESCRIPTION COMMAND...
  local why
  if why=$("${@:2}" 2>&1); then
    passed=$((passed + 1))
    return
  fi
  failed=$((failed + 1))
  {
    echo "FAIL [$current] $1"
    if [[ -n $why ]]; then
      sed 's/^/  /' <<<"$why"
    else
      printf '  checked:'
      printf ' %q' "${@:2}"
      echo
    fi
    show_last_run
  } >&2
  # A run that only asks whether any check fails (scripts/mutants) ends here.
  [[ -z ${BUILDSTAMP_FIRST_FAILURE_ENDS:-} ]] || exit 1
}

# Bytes as a reader compares them: offset, hexadecimal and printable characters.
show_bytes() { od -A x -t x1z -v "$1" | head -n 16 | sed 's/^/    /'; }

show_last_run() {
  [[ -n ${last_run:-} ]] && echo "  the last run (${last_run:0:100}): status $status"
  [[ ${status:-} == 125 ]] && echo "  status 125: the harness failed before the program started"
  local name stream
  for name in stdout stderr; do
    stream=$([[ $name == stdout ]] && echo "${OUT:-}" || echo "${ERR:-}")
    [[ -n $stream && -s $stream ]] || continue
    echo "  its $name:"
    show_bytes "$stream"
  done
}

# Runs the tool with stdout and stderr captured; the status lands in $status.
run() {
  last_run=$*
  "$@" >"$OUT" 2>"$ERR"
  status=$?
}

# run, under strace, which fails or answers the system calls its options name.
# The leak checker of a sanitized build cannot run under a tracer.
run_traced() {  # run_traced STRACE_OPTIONS... COMMAND...
  run env ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -o /dev/null "$@"
}

same_bytes() {  # same_bytes GOT EXPECTED; either may be a pipe, read once
  local got expected
  got=$(mktemp) expected=$(mktemp)
  cat "$1" >"$got" 2>/dev/null
  cat "$2" >"$expected"
  if ! cmp -s "$got" "$expected"; then
    echo "got the bytes:" >&2
    show_bytes "$got" >&2
    echo "expected:" >&2
    show_bytes "$expected" >&2
    rm -f "$got" "$expected"
    return 1
  fi
  rm -f "$got" "$expected"
}
# Predicates for check; a false one says on stderr what it got.
is_empty() {
  [[ ! -s $1 ]] && return
  echo "not empty: $1" >&2
  show_bytes "$1" >&2
  return 1
}
equals() {
  [[ $1 == "$2" ]] && return
  printf 'got %q, expected %q\n' "$1" "$2" >&2
  return 1
}

# The file as the unit must be for the timestamp literal given.
expected_unit() {
  printf '\xEF\xBB\xBFunit BuildInfo;\r\n\r\ninterface\r\n\r\nconst\r\n  BUILD_DT = %s;\r\n\r\nimplementation\r\n\r\nend.\r\n' "$1"
}

# The first code block of a Markdown file in the language given whose first
# line begins with the text given, as a reader copies it.
code_block() {  # code_block FILE LANGUAGE FIRST_LINE
  awk -v language="$2" -v first="$3" '
    $0 == "```" language { inside = 1; lines = ""; next }
    inside && $0 == "```" { inside = 0; if (index(lines, first) == 1) { printf "%s", lines; exit } next }
    inside { lines = lines $0 "\n" }' "$1"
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
# immutable: nobody, root included, may change it.
immutable_unit_setup() {
  truncate -s 4M "$WORK/ext4.img" &&
    mkfs.ext4 -q "$WORK/ext4.img" && mount -o loop "$WORK/ext4.img" "$DIR" &&
    printf 'earlier unit' >"$UNIT" && chattr +i "$UNIT"
}
immutable_unit_teardown() {
  chattr -i "$UNIT"
  umount "$DIR"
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

finish() {
  echo "${SUITE:-$(basename "$0" .sh)}: $passed passed, $failed failed"
  [[ $failed -eq 0 ]]
}
