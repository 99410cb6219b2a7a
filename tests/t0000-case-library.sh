#!/usr/bin/env bash
# The case library itself, tested as the product is: each case writes a small
# suite, runs it through the real library and compares its whole output and
# status. Then every predicate and helper that the suites decide by, each seen
# holding and failing with what it got, and the summary that scripts/test
# prints of the ctest runs. It needs no build and no root, and takes seconds.
# Usage: t0000-case-library.sh [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/expected_output.sh"
source "$TESTS/documents.sh"

# The suite that a case writes: the library, then the lines given on standard
# input, then finish. Its first case stands at line 3.
write_suite() {
  mkdir -p "$WORK/suite"
  rm -f "$WORK/marks"
  SUB=$WORK/suite/t9000-sub.sh
  {
    printf '#!/usr/bin/env bash\nsource %q\n' "$TESTS/test_lib.sh"
    cat
    printf 'finish\n'
  } >"$SUB"
}
# Runs the suite with the options given, as a user would: its stdout and stderr
# in $OUT and $ERR, its status in $status. What its commands note lands in the
# file $MARKS names.
run_suite() { run env -u BUILDSTAMP_REQUIRE_PREREQUISITES MARKS="$WORK/marks" bash "$SUB" "$@"; }
# A suite on the layers given whose one case checks that each prerequisite
# that $PREREQUISITES names fails.
prerequisites_suite() {  # prerequisites_suite LAYER...
  local layer
  write_suite < <(
    for layer in "$@"; do printf 'source %q\n' "$TESTS/$layer"; done
    cat <<'SUITE'
start_case() { :; }
test_case "each" <<'BODY'
for prerequisite in $PREREQUISITES; do
  check "$prerequisite fails" eval "! have_prereq $prerequisite"
done
BODY
SUITE
  )
}
stdout_is() { same_bytes "$OUT" <(cat); }
stderr_is() { same_bytes "$ERR" <(cat); }

# --- Cases and checks --------------------------------------------------------------

test_case "a passing case" <<'CASE'
write_suite <<'SUITE'
test_case "one is one" <<'BODY'
check "one is one" equals 1 1
BODY
SUITE
run_suite
check "status 0" equals "$status" 0
check "its output" stdout_is <<'EOF'
ok: one is one
t9000-sub: 1 cases passed, 0 failed, 0 skipped; 1 checks passed, 0 failed
EOF
check "nothing on stderr" is_empty "$ERR"
CASE

test_case "a failing check shows what it got, and the case goes on" <<'CASE'
write_suite <<'SUITE'
test_case "arithmetic" <<'BODY'
check "one is two" equals 1 2
check "two is two" equals 2 2
BODY
test_case "after it" <<'BODY'
check "three is three" equals 3 3
BODY
SUITE
run_suite
check "status 1" equals "$status" 1
check "its output" stdout_is <<'EOF'
not ok: arithmetic
ok: after it
t9000-sub: 1 cases passed, 1 failed, 0 skipped; 2 checks passed, 1 failed
EOF
check "what it got" stderr_is <<'EOF'
FAIL [arithmetic] one is two
  got 1, expected 2
EOF
CASE

# A predicate that says nothing of what it got: the check names the command,
# and the last run's status and output.
test_case "a failing check of a silent predicate names it and the last run" <<'CASE'
write_suite <<'SUITE'
test_case "silent" <<'BODY'
run bash -c 'echo out; echo err >&2; exit 3'
check "the status is 0" test "$status" = 0
BODY
SUITE
run_suite
check "status 1" equals "$status" 1
check "what it got" stderr_is <<'EOF'
FAIL [silent] the status is 0
  checked: test 3 = 0
  the last run (bash -c echo out; echo err >&2; exit 3): status 3
  its stdout:
    000000 6f 75 74 0a                                      >out.<
    000004
  its stderr:
    000000 65 72 72 0a                                      >err.<
    000004
EOF
CASE

# Each way a body can end before its end fails the case, which says where and
# with what status; the check after it never runs.
while IFS=@ read -r ending early ended_with; do
  test_case "a case that ends early: $ending" <<'CASE'
  write_suite <<SUITE
test_case "early" <<'BODY'
check "one is one" equals 1 1
$early
check "never reached" equals 1 2
BODY
SUITE
  run_suite
  check "status 1" equals "$status" 1
  check "its output" stdout_is <<'EOF'
not ok: early
t9000-sub: 0 cases passed, 1 failed, 0 skipped; 1 checks passed, 1 failed
EOF
  # The shell says so itself of a case that a signal ended.
  check "where it ended" same_bytes "$ERR" <(
    [[ $ended_with != 143 ]] || echo Terminated
    echo "FAIL [early] the case ended early, with status $ended_with, at t9000-sub.sh line 5: $early")
CASE
done <<'EOF'
exit 0@exit 0@0
exit 3@exit 3@3
return@return 4@4
a failed cd then exit@cd /nonexistent-folder 2>/dev/null || exit@1
a signal@kill -TERM $BASHPID@143
EOF

# A signal that leaves no trap a chance: the case fails all the same.
test_case "a case that ends early: SIGKILL" <<'CASE'
write_suite <<'SUITE'
test_case "killed" <<'BODY'
check "one is one" equals 1 1
kill -KILL $BASHPID
BODY
SUITE
run_suite
check "status 1" equals "$status" 1
check "its output" stdout_is <<'EOF'
not ok: killed
t9000-sub: 0 cases passed, 1 failed, 0 skipped; 0 checks passed, 1 failed
EOF
check "it says it could not say where" \
  grep -qxF "FAIL [killed] the case ended early, with status 137, before it could say where" "$ERR"
CASE

test_case "a case with no check" <<'CASE'
write_suite <<'SUITE'
test_case "idle" <<'BODY'
true
BODY
SUITE
run_suite
check "status 1" equals "$status" 1
check "its output" stdout_is <<'EOF'
not ok: idle
t9000-sub: 0 cases passed, 1 failed, 0 skipped; 0 checks passed, 1 failed
EOF
check "it checked nothing" stderr_is <<'EOF'
FAIL [idle] checked nothing
EOF
CASE

# A command that fails outside a condition ends the case there, whether it
# stands in the body, in a function the body calls, or in a command
# substitution that an assignment keeps; in a condition it may fail.
while IFS='|' read -r kind command; do
  test_case "a failing setup command: $kind" <<'CASE'
  write_suite <<SUITE
helper() { false; echo "a helper goes on after its own failures"; return 2; }
test_case "setup" <<'BODY'
if false; then :; fi
false || true
! true
check "one is one" equals 1 1
$command
check "never reached" equals 1 2
BODY
SUITE
  run_suite
  check "status 1" equals "$status" 1
  check "its output" same_bytes "$OUT" <(
    [[ $kind != "a function" ]] || echo "a helper goes on after its own failures"
    printf 'not ok: setup\nt9000-sub: 0 cases passed, 1 failed, 0 skipped; 1 checks passed, 1 failed\n')
  check "where it failed" stderr_is <<EOF
FAIL [setup] a command failed, with status $([[ $kind == "a function" ]] && echo 2 || echo 1), at t9000-sub.sh line 9: $command
EOF
CASE
done <<'EOF'
a command|mkdir /nonexistent-folder/x 2>/dev/null
a function|helper
an assignment|value=$(false)
EOF

# The hook that each case starts with: a failure of it fails the case before
# its body runs, whether it returns one or the shell gives up on it.
while IFS=@ read -r kind hook said; do
  test_case "a start that fails: $kind" <<'CASE'
  write_suite <<SUITE
start_case() { $hook; }
test_case "started" <<'BODY'
touch "\$MARKS"
check "one is one" equals 1 1
BODY
SUITE
  run_suite
  check "status 1" equals "$status" 1
  check "its verdict" grep -qxF "not ok: started" "$OUT"
  check "why" grep -qxF "$said" "$ERR"
  check "the body never ran" test ! -e "$WORK/marks"
CASE
done <<'EOF'
a status@return 1@FAIL [started] the case could not start (start_case failed)
an error of the shell@: "${NOT_SET:?}"@FAIL [started] the case ended early, with status 1, at its start (start_case)
EOF

test_case "a deliberate failure through run or status_of" <<'CASE'
write_suite <<'SUITE'
test_case "deliberate" <<'BODY'
run bash -c 'exit 3'
check "run keeps status 3" equals "$status" 3
status_of bash -c 'exit 4' >/dev/null
check "status_of keeps status 4" equals "$status" 4
BODY
SUITE
run_suite
check "status 0" equals "$status" 0
check "its output" stdout_is <<'EOF'
ok: deliberate
t9000-sub: 1 cases passed, 0 failed, 0 skipped; 2 checks passed, 0 failed
EOF
check "nothing on stderr" is_empty "$ERR"
CASE

# --- Teardown ----------------------------------------------------------------------

# Teardown runs however the case ends, the last registered first.
while IFS='|' read -r ending last_line verdict; do
  test_case "teardown after $ending" <<'CASE'
  write_suite <<SUITE
test_case "torn down" <<'BODY'
when_finished bash -c 'echo first registered >>"\$MARKS"'
when_finished bash -c 'echo last registered >>"\$MARKS"'
$last_line
BODY
SUITE
  run_suite
  check "its verdict" grep -qxF "$verdict: torn down" "$OUT"
  check "the last registered first" same_bytes "$WORK/marks" <(printf 'last registered\nfirst registered\n')
CASE
done <<'EOF'
a pass|check "one is one" equals 1 1|ok
a failed check|check "one is two" equals 1 2|not ok
an early end|exit 0|not ok
a failed command|false|not ok
EOF

test_case "a case's own folder, gone when the case ends, passed or failed" <<'CASE'
write_suite <<'SUITE'
for ending in 'check "one is one" equals 1 1' 'check "one is two" equals 1 2' false; do
  test_case "with a folder, then $ending" <<'BODY'
if [[ -s $MARKS && -e $(tail -n 1 "$MARKS") ]]; then echo "$(tail -n 1 "$MARKS")" >>"$MARKS.left"; fi
case_folder
touch "$here/made"
echo "$here" >>"$MARKS"
eval "$ending"
BODY
done
test_case "after them" <<'BODY'
if [[ -e $(tail -n 1 "$MARKS") ]]; then echo "$(tail -n 1 "$MARKS")" >>"$MARKS.left"; fi
check "one is one" equals 1 1
BODY
SUITE
run_suite
check "status 1" equals "$status" 1
check "three folders, each its own" equals "$(sort -u "$WORK/marks" | wc -l)" 3
check "each in the suite's folder" bash -c '! grep -v "/case\.[^/]*$" "$1"' _ "$WORK/marks"
check "none left after its case" test ! -e "$WORK/marks.left"
CASE

test_case "a failing teardown fails its case" <<'CASE'
write_suite <<'SUITE'
test_case "bad teardown" <<'BODY'
when_finished false
when_finished ignore_failure false
check "one is one" equals 1 1
BODY
SUITE
run_suite
check "status 1" equals "$status" 1
check "its output" stdout_is <<'EOF'
not ok: bad teardown
t9000-sub: 0 cases passed, 1 failed, 0 skipped; 1 checks passed, 1 failed
EOF
check "the teardown named" stderr_is <<'EOF'
FAIL [bad teardown] its teardown: false 
EOF
CASE

# --- Prerequisites -----------------------------------------------------------------

test_case "prerequisites that hold, that do not, and their negation" <<'CASE'
write_suite <<'SUITE'
prereq HOLDS "it should hold" true
prereq MISSING "the thing is missing" false
prereq LAZY "never tested" bash -c 'echo LAZY >>"$MARKS"'
test_case --needs=HOLDS "needs what holds" <<'BODY'
check "ran" equals 1 1
BODY
test_case --needs=HOLDS,MISSING "needs what is missing" <<'BODY'
check "ran" equals 1 1
BODY
test_case --needs=!MISSING "needs the missing one missing" <<'BODY'
check "ran" equals 1 1
BODY
test_case --needs=!HOLDS "needs what holds missing" <<'BODY'
check "ran" equals 1 1
BODY
test_case --needs=MISSING "needs what is missing, again" <<'BODY'
check "ran" equals 1 1
BODY
SUITE
run_suite
check "status 0" equals "$status" 0
check "its output" stdout_is <<'EOF'
ok: needs what holds
skip: needs what is missing (the thing is missing)
ok: needs the missing one missing
skip: needs what holds missing (not run for it should hold)
skip: needs what is missing, again (the thing is missing)
t9000-sub: 2 cases passed, 0 failed, 3 skipped; 2 checks passed, 0 failed
EOF
check "a prerequisite no case needs is not tested" test ! -e "$WORK/marks"
CASE

test_case "a prerequisite tested once" <<'CASE'
write_suite <<'SUITE'
prereq COUNTED "never" bash -c 'echo COUNTED >>"$MARKS"'
test_case --needs=COUNTED "first" <<'BODY'
check "ran" equals 1 1
BODY
test_case --needs=COUNTED "second" <<'BODY'
check "ran" equals 1 1
BODY
SUITE
run_suite
check "status 0" equals "$status" 0
check "tested once" same_bytes "$WORK/marks" <(echo COUNTED)
CASE

test_case "an unknown prerequisite is an error" <<'CASE'
write_suite <<'SUITE'
test_case --needs=NO_SUCH "needs it" <<'BODY'
check "ran" equals 1 1
BODY
SUITE
run_suite
check "status 2" equals "$status" 2
check "nothing ran" is_empty "$OUT"
check "the error" stderr_is <<'EOF'
t9000-sub: no prerequisite NO_SUCH
EOF
CASE

# Where the run requires a prerequisite, a case skipped for it fails; one
# skipped for another that the run does not require is still a skip.
test_case "a required prerequisite that is missing" <<'CASE'
write_suite <<'SUITE'
prereq PROVIDED "the tool is missing" false
prereq ELSEWHERE "not this program" false
require_prereqs PROVIDED
test_case --needs=PROVIDED "needs the provided tool" <<'BODY'
check "ran" equals 1 1
BODY
test_case --needs=PROVIDED,ELSEWHERE "needs it on another program" <<'BODY'
check "ran" equals 1 1
BODY
SUITE
run_suite
check "status 1" equals "$status" 1
check "its output" stdout_is <<'EOF'
not ok: needs the provided tool
skip: needs it on another program (not this program)
t9000-sub: 0 cases passed, 1 failed, 1 skipped; 0 checks passed, 1 failed
EOF
check "why" stderr_is <<'EOF'
FAIL [needs the provided tool] skipped, though this run requires PROVIDED: the tool is missing
EOF
CASE

# --- Options -----------------------------------------------------------------------

# The three cases that the option rows select from.
three_cases() {
  write_suite <<'SUITE'
test_case "alpha one" <<'BODY'
check "one is two" equals 1 2
check "one is three" equals 1 3
BODY
test_case "alpha two" <<'BODY'
check "one is one" equals 1 1
BODY
test_case "beta" <<'BODY'
check "one is one" equals 1 1
BODY
test_case "beta max" <<'BODY'
check "one is one" equals 1 1
BODY
SUITE
}

test_case "--list" <<'CASE'
three_cases
run_suite --list
check "status 0" equals "$status" 0
check "the names, and nothing run" stdout_is <<'EOF'
alpha one
alpha two
beta
beta max
EOF
check "nothing on stderr" is_empty "$ERR"
CASE

while IFS='|' read -r options expected; do
  test_case "--run: $options" <<'CASE'
  three_cases
  eval "run_suite $options"
  check "the cases run" same_bytes <(grep '^ok\|^not ok' "$OUT") <(printf '%b' "$expected")
CASE
done <<'EOF'
--run=beta|ok: beta\n
--run='alpha *'|not ok: alpha one\nok: alpha two\n
--run=beta --run='alpha t*'|ok: alpha two\nok: beta\n
--run='beta*'|ok: beta\nok: beta max\n
EOF

test_case "--run that matches no case fails" <<'CASE'
three_cases
run_suite --run=gamma
check "status 1" equals "$status" 1
check "nothing ran" is_empty "$OUT"
check "the error" stderr_is <<'EOF'
t9000-sub: no case matches --run=gamma 
EOF
CASE

test_case "--immediate ends at the first failed check" <<'CASE'
three_cases
run_suite --immediate
check "status 1" equals "$status" 1
check "its output" stdout_is <<'EOF'
not ok: alpha one
t9000-sub: 0 cases passed, 1 failed, 0 skipped; 0 checks passed, 1 failed
EOF
check "the first failed check alone" stderr_is <<'EOF'
FAIL [alpha one] one is two
  got 1, expected 2
EOF
CASE

test_case "an unknown option is an error" <<'CASE'
three_cases
run_suite --frobnicate
check "status 2" equals "$status" 2
check "nothing ran" is_empty "$OUT"
check "the error" stderr_is <<'EOF'
t9000-sub: unknown option --frobnicate
EOF
CASE

test_case "two cases of one name are an error" <<'CASE'
write_suite <<'SUITE'
test_case "twice" <<'BODY'
check "one is one" equals 1 1
BODY
test_case "twice" <<'BODY'
check "one is one" equals 1 1
BODY
SUITE
run_suite --list
check "status 2" equals "$status" 2
check "the error" stderr_is <<'EOF'
t9000-sub: two cases named "twice"
EOF
CASE

# A case sees the suite's variables, and what it sets does not outlive it; its
# standard input is empty.
test_case "a case runs apart" <<'CASE'
write_suite <<'SUITE'
outer=suite
test_case "sets" <<'BODY'
check "it sees the suite's variable" equals "$outer" suite
outer=case
check "its standard input is empty" equals "$(cat)" ""
BODY
test_case "sees" <<'BODY'
check "the variable as the suite set it" equals "$outer" suite
BODY
SUITE
run_suite </dev/zero
check "status 0" equals "$status" 0
check "nothing on stderr" is_empty "$ERR"
CASE

# --- given -------------------------------------------------------------------------

test_case "given makes what a case takes, or ends the case with what it said" <<'CASE'
write_suite <<'SUITE'
test_case "made" <<'BODY'
given "a file" touch "$MARKS"
check "it is there" test -e "$MARKS"
BODY
test_case "not made" <<'BODY'
given "a file" bash -c 'echo "cannot make it"; exit 1'
check "never reached" equals 1 2
BODY
SUITE
run_suite
check "status 1" equals "$status" 1
check "its output" stdout_is <<'EOF'
ok: made
not ok: not made
t9000-sub: 1 cases passed, 1 failed, 0 skipped; 1 checks passed, 1 failed
EOF
check "what the making said" stderr_is <<'EOF'
FAIL [not made] a file
  cannot make it
EOF
CASE

# --- The predicates, each on both sides --------------------------------------------

# For check: the command holds and says nothing.
holds() {
  local said
  said=$("$@" 2>&1 >/dev/null) && [[ -z $said ]] && return
  printf 'did not hold, or not silently: %s\n' "$said" >&2
  return 1
}
# For check: the command fails, and what it says matches the pattern.
fails_saying() {  # fails_saying PATTERN COMMAND...
  local said
  if said=$("${@:2}" 2>&1 >/dev/null); then
    echo "held: ${*:2}" >&2
    return 1
  fi
  grep -qE -- "$1" <<<"$said" && return
  printf 'failed, but said: %s\n' "$said" >&2
  return 1
}

test_case "the library's predicates" <<'CASE'
printf 'abc' >"$WORK/abc"
: >"$WORK/empty"
check "equals holds" holds equals a a
check "equals fails" fails_saying "^got a, expected b$" equals a b
check "is_empty holds" holds is_empty "$WORK/empty"
check "is_empty holds for a missing file" holds is_empty "$WORK/missing"
check "is_empty fails" fails_saying "not empty: .*abc|61 62 63" is_empty "$WORK/abc"
check "is_between holds, at either end" holds is_between 2024-01-01 2024-01-01 2024-12-31
check "is_between holds at the high end" holds is_between 2024-12-31 2024-01-01 2024-12-31
check "is_between fails above" fails_saying "got 2025-01-01, expected from 2024-01-01 to 2024-12-31" \
  is_between 2025-01-01 2024-01-01 2024-12-31
check "is_between fails below" fails_saying "got 2023-12-31" is_between 2023-12-31 2024-01-01 2024-12-31
check "same_bytes holds" holds same_bytes "$WORK/abc" <(printf abc)
check "same_bytes fails, with both dumps" fails_saying "61 62 63.*|expected:" same_bytes "$WORK/abc" <(printf abd)
check "same_bytes fails for a missing file" fails_saying "got the bytes" same_bytes "$WORK/missing" "$WORK/abc"
CASE

test_case "show_bytes shows offsets, bytes and characters" <<'CASE'
printf 'A\r\n\xEF' >"$WORK/bytes"
check "the dump" same_bytes <(show_bytes "$WORK/bytes") <(cat <<'EOF'
    000000 41 0d 0a ef                                      >A...<
    000004
EOF
)
CASE

test_case "code_block finds the block whose first line it is given" <<'CASE'
printf '%s\n' text '```sh' first block '```' '```sh' second '```' '```pascal' third '```' >"$WORK/doc.md"
check "the second block" equals "$(code_block "$WORK/doc.md" sh second)" second
check "the first block whole" same_bytes <(code_block "$WORK/doc.md" sh first) <(printf 'first\nblock\n')
check "none in another language" equals "$(code_block "$WORK/doc.md" pascal first)" ""
CASE

test_case "ignore_failure" <<'CASE'
status_of ignore_failure bash -c 'echo said >&2; exit 1' 2>"$WORK/said"
check "ends with status 0" equals "$status" 0
check "keeps the command quiet" is_empty "$WORK/said"
CASE

# --- The checks of the tool's output, each on both sides ----------------------------

# A unit and a report as the tool writes them, in files of the case's own.
output_fixture() {
  UNIT=$WORK/BuildInfo.pas
  WIN_PATH='C:\out\BuildInfo.pas'
  MODULE=buildstamp
  OUT=$WORK/report
  ERR=$WORK/report-stderr
  expected_unit "'2024-05-17 14:03:09'" >"$UNIT"
}

test_case "the unit's predicates" <<'CASE'
output_fixture
check "expected_unit: the worked example's bytes" same_bytes "$UNIT" <(xxd -r -p <<'HEX'
EFBBBF756E6974204275696C64496E666F3B0D0A0D0A696E746572666163650D
0A0D0A636F6E73740D0A20204255494C445F4454203D2027323032342D30352D
31372031343A30333A3039273B0D0A0D0A696D706C656D656E746174696F6E0D
0A0D0A656E642E0D0A
HEX
)
check "literal_in_unit" equals "$(literal_in_unit)" "'2024-05-17 14:03:09'"
check "unit_matches holds" holds unit_matches "'2024-05-17 14:03:09'"
check "unit_matches fails" fails_saying "31 30 27 3b" unit_matches "'2024-05-17 14:03:10'"
check "stamp_separator_is holds" holds stamp_separator_is :
check "stamp_separator_is fails" fails_saying "" stamp_separator_is .
CASE

test_case "the report's predicates" <<'CASE'
output_fixture
printf 'EFCreateError: Cannot create file "C:\\out\\BuildInfo.pas". Path not found\r\n' >"$OUT"
check "create_error_report" equals "$(create_error_report "Path not found")" \
  'EFCreateError: Cannot create file "C:\out\BuildInfo.pas". Path not found'
check "report_is holds" holds report_is "$(create_error_report "Path not found")"
check "report_is fails" fails_saying "expected:" report_is "$(create_error_report "Access denied")"
printf 'EFCreateError: Cannot create file "C:\\out\\BuildInfo.pas". Acc\xE8s refus\xE9\r\n' >"$OUT"
check "report_in_code_page_is holds" holds report_in_code_page_is CP1252 \
  "$(create_error_report "Accès refusé")"
check "report_in_code_page_is fails" fails_saying "expected:" report_in_code_page_is CP850 \
  "$(create_error_report "Accès refusé")"
CASE

test_case "the last-resort report's predicates" <<'CASE'
output_fixture
printf 'Exception EInOutError in module buildstamp at 0040A1B2.\r\nDisk full.\r\n\r\n' >"$ERR"
check "is_code_position holds" holds is_code_position 0040A1B2
check "is_code_position fails for lower case" fails_saying "" is_code_position 0040a1b2
check "is_code_position fails for seven digits" fails_saying "" is_code_position 040A1B2
check "last_resort_for holds" holds last_resort_for EInOutError "Disk full."
check "last_resort_for fails for another message" fails_saying "expected:" last_resort_for EInOutError "I/O error 105."
check "last_resort_for fails for another class" fails_saying "" last_resort_for EOutOfMemory "Disk full."
MODULE=buildstamp.exe
check "last_resort_for fails for another module" fails_saying "" last_resort_for EInOutError "Disk full."
CASE

test_case "offered_to_the_filter" <<'CASE'
output_fixture
printf 'wine: Unhandled exception 0xe0425354 in thread 24 at address 0040A1B2 (thread 0024), starting debugger...\nrest\n' >"$ERR"
check "holds" holds offered_to_the_filter
check "and takes the line away" same_bytes "$ERR" <(echo rest)
check "fails where no offer stands first, showing stderr" fails_saying "no offer.*|72 65 73 74" offered_to_the_filter
CASE

# The documents' lists of the report lines, from a page and a README of the
# case's own.
test_case "the documents' predicates" <<'CASE'
output_fixture
PAGE=$WORK/page
README=$WORK/README.md
printf '       EFCreateError: ... Path not found\n' >"$PAGE"
printf '| `EFCreateError: … Path not found` | the folder is missing |\n' >"$README"
printf 'EFCreateError: Cannot create file "C:\\out\\BuildInfo.pas". Path not found\r\n' >"$OUT"
check "short_report" equals "$(short_report ...)" "EFCreateError: ... Path not found"
check "page_lists_report holds" holds page_lists_report
check "readme_lists_report holds" holds readme_lists_report
printf 'EFCreateError: Cannot create file "C:\\out\\BuildInfo.pas". Access denied\r\n' >"$OUT"
check "page_lists_report fails" fails_saying "the manual page lists no line: EFCreateError: ... Access denied" \
  page_lists_report
check "readme_lists_report fails" fails_saying "README's table lists no line: EFCreateError: … Access denied" \
  readme_lists_report
printf '       EFCreateError: ... Access denied, unless\n' >"$PAGE"
printf '| `EFCreateError: … Access denied, unless` | |\n' >"$README"
check "page_lists_report fails for a longer line" fails_saying "lists no line" page_lists_report
check "readme_lists_report fails for a longer line" fails_saying "lists no line" readme_lists_report
# An entry of the page with its remedies, and README's block of them.
printf '%s\n' '       EFCreateError: ... Path not found' '              Make it:' '' \
  '              cd /mnt/c/x' '              ls -ld .' '              sudo mkdir y    # a fix' \
  '              chmod u+w z     # another' '' '       EFCreateError: ... Access denied' \
  '              Not this.' >"$PAGE"
check "page_entry: its lines, up to the next tag" equals \
  "$(page_entry "EFCreateError: ... Path not found" | tr '\n' '|')" \
  "Make it:|cd /mnt/c/x|ls -ld .|sudo mkdir y    # a fix|chmod u+w z     # another|"
check "page_entry of the last tag" equals "$(page_entry "EFCreateError: ... Access denied")" "Not this."
printf 'EFCreateError: Cannot create file "C:\\out\\BuildInfo.pas". Path not found\r\n' >"$OUT"
check "page_remedy: the way to the folder and the remedy of that comment" equals \
  "$(page_remedy "a fix" | tr '\n' '|')" "cd /mnt/c/x|ls -ld .|sudo mkdir y    # a fix|"
printf '%s\n' '```sh' 'cd /mnt/c/x' 'ls -ld .' 'sudo mkdir y    # a fix' 'chmod u+w z     # another' '```' \
  >"$README"
check "readme_gives_the_page_remedies holds" holds readme_gives_the_page_remedies
printf '%s\n' '```sh' 'cd /mnt/c/x' 'ls -ld .' 'sudo mkdir y    # a fix' '```' >"$README"
check "readme_gives_the_page_remedies fails for a remedy missing" fails_saying "^README:" \
  readme_gives_the_page_remedies
CASE

# The documents' helpers that run checks of their own, in a suite of their own,
# with a page and a README of its own.
test_case "the documents' checks of the last-resort report and of a lost line" <<'CASE'
write_suite <<SUITE
source "\$TESTS/documents.sh"
make_work_folder
PAGE=\$WORK/page README=\$WORK/README.md
have_prereq() { return 0; }
printf '%s\\n' '       I/O error 105.' 'into a pipe whose reader has gone, a short line is lost and nothing is' \
  'printed' >"\$PAGE"
printf '%s\\n' '\`I/O error 105.\`: closed. Into a pipe, a line shorter than 128 bytes is lost' \
  'without a word: status 1, nothing printed.' >"\$README"
test_case "listed" <<'BODY'
check_documents_list_last_resort "I/O error 105."
BODY
test_case "not listed" <<'BODY'
check_documents_list_last_resort "Disk full."
BODY
test_case "a lost line, told" <<'BODY'
check_documents_tell_a_lost_line
BODY
test_case "a lost line, not told" <<'BODY'
: >"\$PAGE"
: >"\$README"
check_documents_tell_a_lost_line
BODY
SUITE
run_suite
check "the passing ones pass, the failing ones fail" same_bytes <(grep '^ok\|^not ok' "$OUT") \
  <(printf 'ok: listed\nnot ok: not listed\nok: a lost line, told\nnot ok: a lost line, not told\n')
check "what the failing ones got" grep -qF "README says what Disk full. tells" "$ERR"
CASE

test_case --needs=FPC "consumer_prints_stamp" <<'CASE'
output_fixture
DIR=$WORK
check "holds for the stamp" holds consumer_prints_stamp "2024-05-17 14:03:09"
check "fails for another" fails_saying "" consumer_prints_stamp "2024-05-17 14:03:10"
CASE

# The helpers that run checks of their own, in a suite of their own: the case
# passes where the output is as expected and fails, naming what it got, where
# it is not.
while IFS='|' read -r helper passing failing said; do
  test_case "$helper, passing and failing" <<'CASE'
  write_suite <<SUITE
source "$TESTS/expected_output.sh"
make_work_folder
UNIT=\$WORK/BuildInfo.pas WIN_PATH='C:\\out\\BuildInfo.pas' MODULE=buildstamp OUT=\$WORK/out ERR=\$WORK/err
have_prereq() { return 1; }
test_case "passing" <<'BODY'
$passing
BODY
test_case "failing" <<'BODY'
$failing
BODY
SUITE
  run_suite
  check "the passing one passes, the failing one fails" same_bytes <(grep '^ok\|^not ok' "$OUT") \
    <(printf 'ok: passing\nnot ok: failing\n')
  check "what the failing one got" grep -qE -- "$said" "$ERR"
CASE
done <<'EOF'
check_stamped_between|expected_unit "'2024-05-17 14:03:09'" >"$UNIT"; check_stamped_between "2024-05-17 14:03:09" "2024-05-17 14:03:09"|expected_unit "'2024-05-17 14:03:09'" >"$UNIT"; check_stamped_between "2024-05-17 14:03:10" "2024-05-17 14:04:00"|got 2024-05-17\\ 14:03:09, expected from
check_unit_or_report|expected_unit "'2024-05-17 14:03:09'" >"$UNIT"; : >"$OUT"; status=0; check_unit_or_report "'2024-05-17 14:03:09'"|printf 'earlier unit' >"$UNIT"; : >"$OUT"; status=1; check_unit_or_report "" "$(create_error_report "Disk full")"|FAIL \[failing\] the report line
check_standard_error|: >"$ERR"; check_standard_error ""|echo said >"$ERR"; check_standard_error ""|not empty
EOF

# The program layer's prerequisites, without the tools they stand for (a PATH
# of every program of the machine's but those) and for the other system's
# program: each fails.
test_case "the program layer's prerequisites fail where their tool or system is missing" <<'CASE'
mkdir -p "$WORK/without-tools"
for program in /usr/bin/* /bin/*; do
  case ${program##*/} in
    python3 | faketime | fpc | strace | man) ;;
    *) ln -sf "$program" "$WORK/without-tools/" ;;
  esac
done
prerequisites_suite programs.sh documents.sh
run env PATH="$WORK/without-tools" PREREQUISITES="PYTHON FAKETIME FPC STRACE DOCUMENTS" \
  bash "$SUB" --program=native
check "each fails without its tool" equals "$status" 0
run env PREREQUISITES="POSIX STRACE DOCUMENTS SANITIZED EMULATED" bash "$SUB" --program=wine-x64
check "each fails for a Windows program" equals "$status" 0
run env PREREQUISITES="WINDOWS WINE_ANNOUNCES_OFFERS" bash "$SUB" --program=native
check "each fails for a Linux program" equals "$status" 0
CASE

prereq USER_NAMESPACES "no user namespace for a user without root here" \
  unshare --user --map-root-user --mount true

# The suites' own prerequisites, each a test of the machine's files: each holds
# where the files are, and fails in a mount namespace where they are hidden (a
# tmpfs over the zones, /bin/kill an empty file, a list of file systems without
# overlayfs) and off the PATH (ext4's tools).
test_case --needs=USER_NAMESPACES "the suites' own prerequisites hold where the machine's files are, and fail where they are missing" <<'CASE'
mkdir -p "$WORK/without-ext4"
for program in /usr/bin/* /bin/* /usr/sbin/* /sbin/*; do
  case ${program##*/} in
    mkfs.ext4 | chattr) ;;
    *) ln -sf "$program" "$WORK/without-ext4/" ;;
  esac
done
: >"$WORK/no-program"
grep -vw overlay /proc/filesystems >"$WORK/filesystems"
prerequisites_suite programs.sh
prerequisites="ZONES LEAP_SECONDS EXT4 KILL OVERLAYFS"
# With root's PATH, as the suites run, which holds mkfs.ext4.
run env PATH="/usr/sbin:/sbin:$PATH" PREREQUISITES="!${prerequisites// / !}" bash "$SUB" --program=native
check "each holds where its files are" equals "$status" 0
run env PATH="$WORK/without-ext4" PREREQUISITES="$prerequisites" \
  unshare --user --map-root-user --mount bash -c '
    mount -t tmpfs hidden /usr/share/zoneinfo && mount --bind "$1/no-program" /bin/kill &&
      mount --bind "$1/filesystems" /proc/filesystems && exec bash "$2" --program=native' _ "$WORK" "$SUB"
check "each fails where its files are missing" equals "$status" 0
CASE

# --- What scripts/test checks and reports of its own --------------------------------

prereq CLANG_FORMAT "clang-format is missing" command -v clang-format

# A ctest log of two presets' worth: a test that passed at once, one that failed
# and then passed, one whose guest booted twice, and suites that skipped cases,
# one of them run twice.
test_case "the summary of a ctest run" <<'CASE'
cat >"$WORK/LastTest.log" <<'EOF'
1/4 Testing: t1000-clock.wine-x64
1/4 Test: t1000-clock.wine-x64
Output:
----------------------------------------------------------
ok: the local time in UTC
skip: two runs in a row, at the times given (not run for a Windows program)
skip: the clock reads 14:03:09.9996 (faketime is missing)
<end of output>
Test Passed.
----------------------------------------------------------
2/4 Testing: t2000-unit-file.wine-x64
2/4 Test: t2000-unit-file.wine-x64
skip: a link to a missing file, absolute (not run for a Windows program)
not ok: a held unit
Test Failed.
----------------------------------------------------------
2/4 Testing: t2000-unit-file.wine-x64
2/4 Test: t2000-unit-file.wine-x64
skip: a link to a missing file, absolute (not run for a Windows program)
ok: a held unit
Test Passed.
----------------------------------------------------------
3/4 Testing: unit_tests_in_i386_guest
3/4 Test: unit_tests_in_i386_guest
the guest's kernel panicked: booting it once more
Test Passed.
----------------------------------------------------------
4/4 Testing: t3000-output-channel.wine-x64
4/4 Test: t3000-output-channel.wine-x64
ok: no standard output at all
Test Passed.
----------------------------------------------------------
5/5 Testing: PosixPlatformTest.AFileSystemThatTakesNothingAndFailsItsFlush
5/5 Test: PosixPlatformTest.AFileSystemThatTakesNothingAndFailsItsFlush
[  SKIPPED ] PosixPlatformTest.AFileSystemThatTakesNothingAndFailsItsFlush (0 ms)
Test Pass Reason:
Skip regular expression found in output. Regex=[\[  SKIPPED \]]
EOF
run "$TESTS/ctest_summary.sh" windows-x64 "$WORK/LastTest.log"
check "status 0" equals "$status" 0
check "each repeat and each skip, once" stdout_is <<'EOF'
repeated: t2000-unit-file.wine-x64 (windows-x64)
repeated: unit_tests_in_i386_guest, whose guest booted twice (windows-x64)
skipped: t1000-clock.wine-x64 (windows-x64): two runs in a row, at the times given (not run for a Windows program)
skipped: t1000-clock.wine-x64 (windows-x64): the clock reads 14:03:09.9996 (faketime is missing)
skipped: t2000-unit-file.wine-x64 (windows-x64): a link to a missing file, absolute (not run for a Windows program)
skipped: PosixPlatformTest.AFileSystemThatTakesNothingAndFailsItsFlush (windows-x64): the whole test, as it says in its output
EOF
printf '1/1 Test: unit_tests\nTest Passed.\n' >"$WORK/LastTest.log"
run "$TESTS/ctest_summary.sh" linux "$WORK/LastTest.log"
check "nothing for a run with nothing to report" is_empty "$OUT"
CASE

test_case "the check of the cases that tests/README.md cites" <<'CASE'
printf '| a class | t2000 "the unit, byte for byte", t2000 "a link to a missing file, …", unit `Now.ChecksTheDateBeforeTheTime` |\n' \
  >"$WORK/cites.md"
run "$TESTS/cited_cases.sh" "$WORK/cites.md"
check "status 0 where each exists" equals "$status" 0
printf '| a class | t2000 "no such case", t2000 "no such family …", unit `Now.NoSuchTest` |\n' >"$WORK/cites.md"
run "$TESTS/cited_cases.sh" "$WORK/cites.md"
check "status 1 where none does" equals "$status" 1
check "each one named" same_bytes <(sort "$ERR") <(sort <<EOF
$WORK/cites.md cites t2000 "no such case": no such case
$WORK/cites.md cites t2000 "no such family …": no such case
$WORK/cites.md cites unit Now.NoSuchTest: no such test
EOF
)
CASE

test_case --needs=CLANG_FORMAT "the formatting check" <<'CASE'
printf 'int main() { return 0; }\n' >"$WORK/formatted.cpp"
run "$TESTS/formatting.sh" "$WORK/formatted.cpp"
check "holds for a formatted file" equals "$status" 0
printf 'int  main( ){return 0;}\n' >"$WORK/unformatted.cpp"
run "$TESTS/formatting.sh" "$WORK/unformatted.cpp"
check "fails for another" equals "$status" 1
check "and names it" grep -q "unformatted.cpp:1:4: error: code should be clang-formatted" "$ERR"
CASE

finish
