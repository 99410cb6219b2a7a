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
    MANWIDTH=250 LC_ALL=C.UTF-8 man -l "$TESTS/../packaging/buildstamp.1" >"$PAGE" 2>/dev/null
}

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
    check "the manual page says: $1" grep -qF -- "$1" "$PAGE"
  fi
  "${@:2}"
  run "${TOOL[@]}"
  check "after $1, status 0" equals "$status" 0
  check "after $1, the unit" unit_matches "$(literal_in_unit)"
}

