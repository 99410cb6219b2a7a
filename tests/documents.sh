# What the documents say of a failure: that the manual page and README list the
# report line of the last run, and that the remedy the page gives works. Sourced
# by the suites after tests/programs.sh.

README=$TESTS/../README.md
prereq DOCUMENTS "README and man are not at hand" \
  bash -c '[[ $1 == posix && -f $2 ]] && command -v man' _ "${SYSTEM:-}" "$README"

# The manual page as man shows it, each of its lines whole.
manual_page() {
  PAGE=$WORK/manual-page
  [[ -s $PAGE ]] ||
    MANWIDTH=250 LC_ALL=C.UTF-8 man --no-justification --no-hyphenation \
      -l "$TESTS/../packaging/buildstamp.1" >"$PAGE" 2>/dev/null
}
# The manual page's text as one line, each run of spaces and line ends one
# space: a phrase as the page says it, wherever man breaks its lines.
page_text() { tr -s ' \n' ' ' <"$PAGE"; }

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
# Where the documents are at hand, that both list the last run's failure line.
check_documents_list_report() {
  have_prereq DOCUMENTS || return 0
  manual_page
  check "the manual page lists it" page_lists_report
  check "README lists it" readme_lists_report
}

# The remedy for the last run's failure, done as the manual page says where it
# is at hand: the next run writes the unit.
check_remedy() {  # check_remedy REMEDY COMMAND...
  if have_prereq DOCUMENTS; then
    manual_page
    check "the manual page says: $1" grep -qF -- "$1" <(page_text)
  fi
  "${@:2}"
  run "${TOOL[@]}"
  check "after $1, status 0" equals "$status" 0
  check "after $1, the unit" unit_matches "$(literal_in_unit)"
}

# The lines of the manual page's entry for the tag given, as man shows it
# (manual_page): the paragraph under the tag, each line without its indent, up to
# the next tag.
page_entry() {  # page_entry TAG
  awk -v tag="       $1" '
    $0 == tag { inside = 1; next }
    inside && NF && match($0, /^ */) && RLENGTH < 8 { exit }
    inside && NF { sub(/^ +/, ""); print }' "$PAGE"
}

# The remedy of the manual page's entry for the last run's failure line that
# carries the comment given, with the lines before it that move to the unit's
# folder and look at it; README's block of the same remedies must be the page's.
page_remedy() {  # page_remedy COMMENT
  local entry
  entry=$(page_entry "$(short_report ...)")
  sed -n '/^cd /,$p' <<<"$entry" | grep -E '^(cd |ls )|  # '"$1"'$'
}
readme_gives_the_page_remedies() {
  local page readme
  page=$(page_entry "$(short_report ...)" | sed -n '/^cd /,$p' | grep -E '^(cd |ls |sudo |chmod )')
  readme=$(code_block "$README" sh "$(head -n 1 <<<"$page")")
  [[ -n $page && $readme == "$page" ]] && return
  printf 'the manual page:\n%s\nREADME:\n%s\n' "$page" "$readme" >&2
  return 1
}

# Lines typed one after another in a shell of the user given, whose $USER is
# their name: cd moves the shell, a line with sudo runs as root, every other as
# that user. A line that fails does not stop the next (an ls that finds no unit
# tells the user what they need to know); the status is the last line's. The
# drive root of the page's paths, /mnt/c, is the suite's.
as_typed() {  # as_typed USER GROUP LINE...
  local folder=$PWD line status=0
  for line in "${@:3}"; do
    line=${line//\/mnt\/c\//$DRIVE/}
    case $line in
      "cd "*) folder=${line#cd }; [[ -d $folder ]]; status=$? ;;
      "sudo "*) (cd "$folder" && USER=$1 && eval "${line#sudo }"); status=$? ;;
      *)
        (cd "$folder" && setpriv --reuid="$1" --regid="$2" --clear-groups env USER="$1" \
          bash -c "$line")
        status=$?
        ;;
    esac
  done
  return "$status"
}

# The remedy that the manual page gives for the last run's failure under the
# comment given, typed as written by the user who builds (nobody), and their next
# run writes the unit. Where the page is not at hand, the command given stands
# in for it.
check_typed_remedy() {  # check_typed_remedy COMMENT COMMAND...
  if have_prereq DOCUMENTS; then
    local lines=()
    manual_page
    mapfile -t lines < <(page_remedy "$1")
    check "the manual page gives a remedy: $1" test "${#lines[@]}" -ge 3
    check "README gives the manual page's remedies" readme_gives_the_page_remedies
    run as_typed nobody nogroup "${lines[@]}"
    check "the remedy, typed as the page gives it" equals "$status" 0
  else
    "${@:2}"
  fi
  run as_user nobody nogroup
  check "after the remedy for $1, status 0" equals "$status" 0
  check "after the remedy for $1, the unit" unit_matches "$(literal_in_unit)"
}

# Where the documents are at hand, that both name the last-resort report's
# message line and say what it tells.
check_documents_list_last_resort() {  # check_documents_list_last_resort MESSAGE_LINE
  have_prereq DOCUMENTS || return 0
  manual_page
  check "the manual page says what $1 tells" grep -qxF -- "       $1" "$PAGE"
  check "README says what $1 tells" grep -qF -- "\`$1\`: " "$README"
}

# Where the documents are at hand, that both say that a short line into a pipe
# whose reader has gone is lost, with status 1 and nothing printed.
check_documents_tell_a_lost_line() {
  have_prereq DOCUMENTS || return 0
  manual_page
  check "the manual page: a short line into a pipe without a reader is lost" \
    grep -qF "a pipe whose reader has gone, a short line is lost and nothing is printed" <(page_text)
  check "README: a short line into a pipe without a reader is lost" \
    grep -qF "a line shorter than 128 bytes is lost without a word: status 1, nothing printed" \
    <(tr '\n' ' ' <"$README")
}
