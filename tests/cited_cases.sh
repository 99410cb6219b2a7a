#!/usr/bin/env bash
# Every case that tests/README.md cites exists: a shell case as
# SUITE "NAME" (t2000 "the disk fills up"), where a trailing "…" stands for
# the rest of the names of a family of cases, and a unit test as Suite.Name.
# A check of consistency: it counts nothing.
# Usage: cited_cases.sh [README]   (tests/README.md unless another is given)
set -u
readme=$(realpath "${1:-$(dirname "$0")/README.md}")
shown=${1:-tests/README.md}
cd "$(dirname "$0")"
missing=0
declare -A names=()
for suite in t[0-9]*-*.sh; do
  while IFS= read -r name; do
    names["${suite%%-*} $name"]=1
  done < <(bash "$suite" --list)
done
unit_tests=$(cat ./*_test.cpp | tr -d ' \n' | grep -oE 'TEST(_F|_P)?\([A-Za-z0-9_]+,[A-Za-z0-9_]+\)' |
  sed -E 's/^TEST(_F|_P)?\(([^,]+),([^)]+)\)$/\2.\3/')

cited=$(grep -oE 't[0-9]{4} "[^"]+"' "$readme" | sort -u)
while IFS= read -r citation; do
  [[ -n $citation ]] || continue
  suite=${citation%% *}
  name=${citation#* \"}
  name=${name%\"}
  if [[ $name == *… ]]; then
    found=
    for key in "${!names[@]}"; do
      [[ $key == "$suite ${name%…}"* ]] && found=1 && break
    done
  else
    found=${names["$suite $name"]:-}
  fi
  if [[ -z $found ]]; then
    echo "$shown cites $citation: no such case" >&2
    missing=$((missing + 1))
  fi
done <<<"$cited"
while IFS= read -r test; do
  [[ -n $test ]] || continue
  grep -qxF "$test" <<<"$unit_tests" && continue
  echo "$shown cites unit $test: no such test" >&2
  missing=$((missing + 1))
done < <(grep -oE '`[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9_]*`' "$readme" | tr -d '`' | sort -u)
[[ $missing -eq 0 ]] && echo "$shown: every case it cites exists"
[[ $missing -eq 0 ]]
