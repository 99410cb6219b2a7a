#!/usr/bin/env bash
# The examples on fresh amd64 Debian systems, 12 and 13: the release's package
# installed as README says, the packages that examples/README.md names for each
# engine taken from the Debian archive, and each example, as the package
# installs it, built with its command there; its program shows the unit's
# stamp.
# Usage: t5020-examples-on-fresh-systems.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/expected_output.sh"
source "$TESTS/fresh_systems.sh"
setup_program "$@"

# The last text in backquotes of each row of a table of examples/README.md whose
# header begins as given: its first cell, "|", and that text.
examples_table() {  # examples_table HEADER
  sed -n "/^| $1/,/^\$/p" "$SOURCE/examples/README.md" | sed '1,2d; /^$/d' |
    awk -F '|' '{ n = split($3, parts, "`"); print $2 "|" parts[n - 1] }' | sed 's/ *| */|/; s/^ *//'
}


for codename in bookworm trixie; do
  test_case --needs=NATIVE,MIRROR "the examples on a fresh Debian $codename, from the archive" <<'CASE'
  given "the releases are made" releases_made
  fresh_system_from_the_archive "$codename"
  run as_readme_says "$root" "$install_file"
  check "README's install of the package file" equals "$status" 0
  run as_readme_says "$root" "$(code_block "$SOURCE/README.md" sh "mkdir -p /mnt/c")"
  check "README's folder" equals "$status" 0
  DIR=$root/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  UNIT=$DIR/BuildInfo.pas
  engines=0
  while IFS='|' read -r engine packages; do
    engines=$((engines + 1))
    run in_system "$root" bash -c 'apt install -y $1' _ "$packages"
    check "the packages for $engine, $packages" equals "$status" 0
  done < <(examples_table "engine | packages")
  check "examples/README.md names each engine's packages" test "$engines" -eq 4
  # Each example as the package installs it, copied, built with its command in
  # examples/README.md, as shipped: the program shows the unit's stamp.
  while IFS='|' read -r folder command; do
    folder=${folder//\`/}
    in_system "$root" cp -r "/usr/share/doc/buildstamp/examples/$folder" "/root/$folder"
    run in_system "$root" bash -c 'cd "/root/$1" && eval "$2"' _ "$folder" "$command"
    check "$folder, built with $command" equals "$status" 0
    case $folder in
      cmake/) program=cmake/build/app ;;
      msbuild/) program=msbuild/bin/app ;;
      *) program=${folder}app ;;
    esac
    check "$folder: the program shows its build's stamp" \
      equals "$(in_system "$root" "/root/$program")" "Built $(literal_in_unit | tr -d "'")"
  done < <(examples_table "folder | build it with")
  check "the shared folder holds the unit alone" equals "$(ls -A "$DIR")" BuildInfo.pas
  # README's folder made again where it stands, as a runner's job that keeps
  # the machine does at each build: nothing of it changes.
  stamp=$(literal_in_unit)
  run as_readme_says "$root" "$(code_block "$SOURCE/README.md" sh "mkdir -p /mnt/c")"
  check "README's folder again, where it stands" equals "$status" 0
  check "the unit kept" unit_matches "$stamp"
CASE
done

finish
