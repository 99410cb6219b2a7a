# The case library of the shell suites, tests/t*-*.sh: options, prerequisites,
# cases and their teardown, checks and the predicates they use, and the counts.
# It knows nothing of the program under test: the layers that do are sourced by
# each suite after it. A suite is a list of cases:
#
#   test_case [--needs=PREREQ[,PREREQ...]] NAME <<'CASE'
#     ...setup, runs and checks...
#   CASE
#
# Each case runs alone in a subshell, with standard input /dev/null, after the
# hook start_case where a layer defines one; what it registers with
# when_finished runs when it ends, however it ends. The rules:
#
# - A case passes when it reaches the end of its body, has run a check and has
#   failed none. A failed check is counted, says what it got, and the case goes
#   on.
# - Every other command of the body must succeed: one that ends with a status
#   other than 0, outside a condition (if, while, ||, &&, !), fails the case and
#   ends it there. A failure on purpose goes through run or status_of, which
#   keep the status in $status for a check.
# - A case that ends before the end of its body (exit, whatever its status;
#   return; a signal) fails, and says at which line and with what status.
# - A case whose prerequisites are missing is skipped, and says why; where the
#   run requires the prerequisite (require_prereqs), that is a failure instead.
#
# The options:
#
#   --list           print the cases' names, one a line, and run none
#   --run=PATTERN    run only the cases whose name the shell pattern matches;
#                    given again, the cases that any of them matches
#   --immediate      end at the first failed check
#   --program=NAME   the program that the layers run the cases on
#
# The suite ends with finish, which prints the counts and fails if a case did.
set -u

TESTS=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
SUITE=$(basename "$0" .sh)
PROGRAM=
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

declare -A prereq_test=() prereq_why=() prereq_result=() prereq_required=()

# Names a prerequisite; its test runs once, when a case first needs it.
prereq() {  # prereq NAME WHY_MISSING COMMAND...
  prereq_why[$1]=$2
  prereq_test[$1]=$(printf '%q ' "${@:3}")
}

# The prerequisites that this run must meet: a case skipped for one of them
# fails instead.
require_prereqs() {  # require_prereqs NAME...
  local lib_prereq
  for lib_prereq in "$@"; do prereq_required[$lib_prereq]=1; done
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
  local lib_needs=() lib_name lib_body lib_need lib_missing=() lib_skip_for=
  local lib_first_line=$((BASH_LINENO[0] + 1))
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
  # Skipped for a missing prerequisite that the run does not require; failed
  # where each missing one is required.
  for lib_need in "${lib_needs[@]}"; do
    have_prereq "$lib_need" && continue
    lib_missing+=("$lib_need")
    [[ -n ${prereq_required[$lib_need]:-} ]] || lib_skip_for=${lib_skip_for:-$lib_need}
  done
  if [[ -n $lib_skip_for ]]; then
    echo "skip: $lib_name ($(missing_reason "$lib_skip_for"))"
    cases_skipped=$((cases_skipped + 1))
    return
  elif [[ ${#lib_missing[@]} -gt 0 ]]; then
    echo "FAIL [$lib_name] skipped, though this run requires ${lib_missing[0]}:" \
      "$(missing_reason "${lib_missing[0]}")" >&2
    case_ended "$lib_name" 0 1
    return
  fi
  run_case "$lib_name" "$lib_body" "$lib_first_line"
}

# The suite's scratch folder, WORK, where run keeps a command's output (OUT,
# ERR); a layer that makes its own sets these before the first case.
make_work_folder() {
  WORK=$(mktemp -d)
  OUT=$WORK/stdout
  ERR=$WORK/stderr
  trap 'rm -rf "$WORK"' EXIT
}

# Runs the body in a subshell, so that nothing it sets outlives it. Its account
# comes back in a file: the checks passed and failed, and the line it had
# reached if it ended before its end without saying why.
run_case() {  # run_case NAME BODY FIRST_LINE
  [[ -n ${WORK:-} ]] || make_work_folder
  local lib_account=$WORK/account lib_status lib_passed lib_failed lib_ended_at
  : >"$lib_account"
  (
    # The case's own state is global in the subshell: a fatal error of the
    # shell (a bad substitution, say) unwinds the functions' variables before
    # the EXIT trap runs.
    current=$1
    passed=0
    failed=0
    finishers=()
    lib_case_account=$lib_account
    lib_body=$2
    lib_first_line=$3
    lib_body_line=0
    lib_reached_end=
    lib_said_why=
    lib_line=0
    lib_line_before=0
    trap 'end_of_case' EXIT
    if declare -F start_case >/dev/null && ! start_case; then
      failed=1
      lib_said_why=1
      echo "FAIL [$current] the case could not start (start_case failed)" >&2
      exit 1
    fi
    # The line each command of the body starts at, kept one command behind:
    # the trap runs for the EXIT trap's own command too.
    trap 'lib_line_before=$lib_line lib_line=$LINENO' DEBUG
    trap 'command_failed $? $LINENO' ERR
    lib_body_line=$((LINENO + 1))
    eval "$2"
    lib_reached_end=1
  ) </dev/null
  lib_status=$?
  lib_ended_at=
  if ! read -r lib_passed lib_failed lib_ended_at <"$lib_account"; then
    lib_passed=0 lib_failed=1
    echo "FAIL [$1] the case ended early, with status $lib_status, before it could say where" >&2
  elif [[ -n $lib_ended_at ]]; then
    echo "FAIL [$1] the case ended early, with status $lib_status, at $lib_ended_at" >&2
  fi
  case_ended "$1" "$lib_passed" "$lib_failed"
}

# Counts a case that has ended.
case_ended() {  # case_ended NAME CHECKS_PASSED CHECKS_FAILED
  checks_passed=$((checks_passed + $2))
  checks_failed=$((checks_failed + $3))
  if (($3 > 0)); then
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

# Where a line of the body stands: the suite, its line and its text.
place_of() {  # place_of LINENO_IN_BODY
  local line=$(($1 - lib_body_line + 1))
  printf '%s line %s: %s' "$SUITE.sh" $((lib_first_line + line - 1)) \
    "$(sed -n "${line}{s/^ *//;p}" <<<"$lib_body")"
}

# The ERR trap of a case: a command of its body failed.
command_failed() {  # command_failed STATUS LINENO
  failed=$((failed + 1))
  lib_said_why=1
  echo "FAIL [$current] a command failed, with status $1, at $(place_of "$2")" >&2
  exit "$1"
}

# Ends a case on purpose, after a failure it has reported.
stop_case() {
  lib_said_why=1
  exit 1
}

# The EXIT trap of a case: its teardown, then its account.
end_of_case() {
  trap - DEBUG ERR
  local lib_ended_at=
  if [[ -z $lib_reached_end && -z $lib_said_why ]]; then
    if ((lib_body_line > 0)); then
      lib_ended_at=$(place_of "$lib_line_before")
    else
      lib_ended_at="its start (start_case)"
    fi
    failed=$((failed + 1))
  fi
  run_finishers
  if ((passed + failed == 0)); then
    failed=1
    echo "FAIL [$current] checked nothing" >&2
  fi
  echo "$passed $failed $lib_ended_at" >"$lib_case_account"
}

# Registers a command to run when the case ends, passed or failed; the last
# registered runs first. One that fails is a failed check.
when_finished() {  # when_finished COMMAND...
  finishers=("$(printf '%q ' "$@")" "${finishers[@]}")
}
# A folder of the case's own, $here, in the suite's folder, gone when the case
# ends.
case_folder() {
  here=$(mktemp -d "$WORK/case.XXXXXX")
  when_finished rm -rf "$here"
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
  echo "$SUITE${PROGRAM:+ ($PROGRAM)}: $cases_passed cases passed, $cases_failed failed, $cases_skipped skipped;" \
    "$checks_passed checks passed, $checks_failed failed"
  [[ $cases_failed -eq 0 ]]
}

# --- Checks ----------------------------------------------------------------------

# Runs a check; a failed one says what it got: the predicate's own account, or
# else the command and what it was given, and the last run's status and output.
# The case goes on after it, but with --immediate.
check() {  # check DESCRIPTION COMMAND...
  local lib_why
  if lib_why=$("${@:2}" 2>&1); then
    passed=$((passed + 1))
    return 0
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
  [[ -z $immediate ]] || stop_case
  return 0
}

# Makes what the case takes from another case's making. Where it cannot be made,
# the case fails here, with what the making said, and goes no further.
given() {  # given DESCRIPTION MAKER...
  "${@:2}" >"$WORK/given.log" 2>&1 && return
  check "$1" bash -c 'cat "$1" >&2; exit 1' _ "$WORK/given.log"
  stop_case
}

# Bytes as a reader compares them: offset, hexadecimal and printable characters.
show_bytes() { od -A x -t x1z -v "$1" | head -n 16 | sed 's/^/    /'; }

show_last_run() {
  [[ -n ${last_run:-} ]] || return 0
  echo "  the last run (${last_run:0:100}): status $status"
  [[ $status != 125 ]] || echo "  status 125: the harness failed before the program started"
  local name stream
  for name in stdout stderr; do
    stream=$([[ $name == stdout ]] && echo "$OUT" || echo "$ERR")
    [[ -s $stream ]] || continue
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

# Runs the command as it stands, with what redirections the caller gives it;
# the status lands in $status.
status_of() {
  last_run=$*
  "$@"
  status=$?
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

# shellcheck source=tests/markdown.sh
source "$TESTS/markdown.sh"

# Prerequisites that any suite may name.
prereq PYTHON "python3 is missing" command -v python3
prereq FAKETIME "faketime is missing" command -v faketime
prereq FPC "Free Pascal is missing" command -v fpc
