# The library of the shell suites, tests/t*-*.sh. A suite is a list of cases:
#
#   test_case [--needs=PREREQ[,PREREQ...]] NAME <<'CASE'
#     ...setup, runs and checks...
#   CASE
#
# Each case runs alone in a subshell, with standard input /dev/null, from a
# fresh state of the program under test (its empty output folder); what it
# registers with when_finished runs when it ends, passed or failed. A case whose
# prerequisites are missing is skipped, and says why. The options:
#
#   --program=NAME   the program that the cases run (tests/programs.sh)
#   --list           print the cases' names, one a line, and run none
#   --run=PATTERN    run only the cases whose name the shell pattern matches;
#                    given again, the cases that any of them matches
#   --immediate      end at the first failed check
#
# The suite ends with finish, which prints the counts and fails if a check failed.
set -u

TESTS=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
SUITE=$(basename "$0" .sh)
PROGRAM=native
listing=
immediate=
patterns=()
for argument in "$@"; do
  case $argument in
    --program=*) PROGRAM=${argument#--program=} ;;
    --list) listing=1 ;;
    --run=*) patterns+=("${argument#--run=}") ;;
    --immediate) immediate=1 ;;
    *)
      echo "$SUITE: unknown option $argument" >&2
      exit 2
      ;;
  esac
done

# --- Prerequisites ---------------------------------------------------------------

declare -A prereq_test=() prereq_why=() prereq_result=()

# Names a prerequisite; its test runs once, when a case first needs it.
prereq() {  # prereq NAME WHY_MISSING COMMAND...
  prereq_why[$1]=$2
  prereq_test[$1]=$(printf '%q ' "${@:3}")
}

# True when the prerequisite holds; "!NAME" holds where NAME does not.
have_prereq() {  # have_prereq [!]NAME
  local lib_prereq=${1#!}
  if [[ -z ${prereq_result[$lib_prereq]:-} ]]; then
    if [[ -z ${prereq_test[$lib_prereq]:-} ]]; then
      echo "$SUITE: no prerequisite $lib_prereq" >&2
      exit 2
    fi
    if eval "${prereq_test[$lib_prereq]}" </dev/null >/dev/null 2>&1; then
      prereq_result[$lib_prereq]=yes
    else
      prereq_result[$lib_prereq]=no
    fi
  fi
  if [[ $1 == '!'* ]]; then
    [[ ${prereq_result[$lib_prereq]} == no ]]
  else
    [[ ${prereq_result[$lib_prereq]} == yes ]]
  fi
}

# The reason a missing prerequisite gives.
missing_reason() {  # missing_reason [!]NAME
  if [[ $1 == '!'* ]]; then
    echo "not run for ${prereq_why[${1#!}]#not }"
  else
    echo "${prereq_why[$1]}"
  fi
}

# --- Cases -----------------------------------------------------------------------

cases_passed=0
cases_failed=0
cases_skipped=0
checks_passed=0
checks_failed=0
declare -A case_names=()

selected() {  # selected NAME
  local lib_pattern
  [[ ${#patterns[@]} -eq 0 ]] && return
  for lib_pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053 # the pattern is a pattern
    [[ $1 == $lib_pattern ]] && return
  done
  return 1
}

test_case() {  # test_case [--needs=PREREQ,...] NAME <<'CASE' BODY CASE
  # The library's own names are kept apart from the suites', whose loops the
  # body sees.
  local lib_needs=() lib_name lib_body lib_need
  if [[ $1 == --needs=* ]]; then
    IFS=, read -r -a lib_needs <<<"${1#--needs=}"
    shift
  fi
  lib_name=$1
  lib_body=$(cat)
  if [[ -n ${case_names[$lib_name]:-} ]]; then
    echo "$SUITE: two cases named \"$lib_name\"" >&2
    exit 2
  fi
  case_names[$lib_name]=1
  if [[ -n $listing ]]; then
    printf '%s\n' "$lib_name"
    return
  fi
  selected "$lib_name" || return 0
  for lib_need in "${lib_needs[@]}"; do
    if ! have_prereq "$lib_need"; then
      echo "skip: $lib_name ($(missing_reason "$lib_need"))"
      cases_skipped=$((cases_skipped + 1))
      return
    fi
  done
  run_case "$lib_name" "$lib_body"
}

# Runs the body in a subshell, so that nothing it sets outlives it; the counts
# come back in a file.
run_case() {  # run_case NAME BODY
  local lib_counts=$WORK/counts lib_passed lib_failed
  : >"$lib_counts"
  (
    current=$1
    passed=0
    failed=0
    finishers=()
    trap 'run_finishers; echo "$passed $failed" >"$lib_counts"' EXIT
    start_case
    eval "$2"
  ) </dev/null
  if ! read -r lib_passed lib_failed <"$lib_counts"; then
    lib_passed=0 lib_failed=1
    echo "FAIL [$1] the case ended early" >&2
  fi
  checks_passed=$((checks_passed + lib_passed))
  checks_failed=$((checks_failed + lib_failed))
  if ((lib_failed > 0)); then
    cases_failed=$((cases_failed + 1))
    echo "not ok: $1"
    if [[ -n $immediate ]]; then
      finish
      exit 1
    fi
  else
    cases_passed=$((cases_passed + 1))
    echo "ok: $1"
  fi
}

# Registers a command to run when the case ends, passed or failed; the last
# registered runs first. One that fails is a failed check.
when_finished() {  # when_finished COMMAND...
  finishers=("$(printf '%q ' "$@")" "${finishers[@]}")
}
# For a teardown whose failure tells nothing: it may find its work done.
ignore_failure() { "$@" 2>/dev/null || true; }
run_finishers() {
  local lib_finisher
  for lib_finisher in "${finishers[@]}"; do
    eval "$lib_finisher" </dev/null >/dev/null 2>&1 || {
      failed=$((failed + 1))
      echo "FAIL [$current] its teardown: $lib_finisher" >&2
    }
  done
  finishers=()
}

finish() {
  [[ -z $listing ]] || exit 0
  if [[ ${#patterns[@]} -gt 0 && $((cases_passed + cases_failed + cases_skipped)) -eq 0 ]]; then
    echo "$SUITE: no case matches $(printf -- '--run=%q ' "${patterns[@]}")" >&2
    return 1
  fi
  echo "$SUITE ($PROGRAM): $cases_passed cases passed, $cases_failed failed, $cases_skipped skipped;" \
    "$checks_passed checks passed, $checks_failed failed"
  [[ $checks_failed -eq 0 ]]
}

# --- Checks ----------------------------------------------------------------------

# Runs a check; a failed one says what it got: the predicate's own account, or
# else the command and what it was given, and the last run's status and output.
check() {  # check DESCRIPTION COMMAND...
  local lib_why
  if lib_why=$("${@:2}" 2>&1); then
    passed=$((passed + 1))
    return
  fi
  failed=$((failed + 1))
  {
    echo "FAIL [$current] $1"
    if [[ -n $lib_why ]]; then
      sed 's/^/  /' <<<"$lib_why"
    else
      printf '  checked:'
      printf ' %q' "${@:2}"
      echo
    fi
    show_last_run
  } >&2
  [[ -z $immediate ]] || exit 1
  return 1
}

# Makes what the case takes from another case's making. Where it cannot be made,
# the case fails here, with what the making said, and goes no further (|| exit).
given() {  # given DESCRIPTION MAKER...
  "${@:2}" >"$WORK/given.log" 2>&1 && return
  check "$1" bash -c 'cat "$1" >&2; exit 1' _ "$WORK/given.log"
  return 1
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

# Runs the command with stdout and stderr captured; the status lands in $status.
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
is_between() {  # is_between VALUE LOW HIGH, compared as text
  [[ ! $1 < $2 && ! $1 > $3 ]] && return
  printf 'got %q, expected from %q to %q\n' "$1" "$2" "$3" >&2
  return 1
}

# The first code block of a Markdown file in the language given whose first
# line begins with the text given, as a reader copies it.
code_block() {  # code_block FILE LANGUAGE FIRST_LINE
  awk -v language="$2" -v first="$3" '
    $0 == "```" language { inside = 1; lines = ""; next }
    inside && $0 == "```" { inside = 0; if (index(lines, first) == 1) { printf "%s", lines; exit } next }
    inside { lines = lines $0 "\n" }' "$1"
}

# Prerequisites that any suite may name.
prereq PYTHON "python3 is missing" command -v python3
prereq FAKETIME "faketime is missing" command -v faketime
prereq FPC "Free Pascal is missing" command -v fpc

# shellcheck source=tests/programs.sh
source "$TESTS/programs.sh"
# shellcheck source=tests/unit_checks.sh
source "$TESTS/unit_checks.sh"
setup_program "$@"
