#!/usr/bin/env bash
# What the documents give a user to copy, run as written: the build files of
# examples/, each built as shipped with its real engine, in a folder whose path
# has a space, and with the tool and the folder in paths with a space; the
# Makefile's stamp in a Makefile of one's own; two builds at once under
# README's lock; README's scripts/run, as a newcomer who is not root; and the
# manual page as man shows it.
#
# They build the tool and the examples themselves, on this machine, so their
# cases run for the Linux build alone.
# Usage: t5100-documentation.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/expected_output.sh"
setup_program "$@"

prereq NATIVE "only for the Linux build" test "$PROGRAM" = native

SOURCE=$(realpath "$TESTS/..")
EXAMPLES=$SOURCE/examples

# --- The build files of examples/ -----------------------------------------------
#
# GNU make, CMake, Lazarus and MSBuild, each built as shipped with its real
# engine (make, cmake, lazbuild, mono's xbuild), Free Pascal and the real tool:
# the program built prints the time that its build stamped, a second build
# stamps anew, the shared folder keeps the unit alone, and a failed stamp stops
# the build with the tool's own line shown. Only the folder and the tool's name
# are overridden, where a file offers it; the Windows branch of each file runs
# as far as this system can take it.

WINDOWS_DIR=C:/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora

# The Lazarus project offers no override of its folder: the tool's drive root
# stands at WSL's /mnt/c as well, where the project's default looks. Made once,
# for the suite's mount namespace.
drive_root_at_mnt_c() {
  [[ $(realpath -m "$DRIVE") == /mnt/c || -e $WORK/drive-root-at-mnt-c ]] && return
  private_drive_root /mnt/c && mount --bind "$DRIVE" /mnt/c && touch "$WORK/drive-root-at-mnt-c"
}

# Each case builds a copy of its example, $here/ENGINE, in a folder of its own
# ($here, whose path has a space, as a project's often has), with these on the
# PATH: the tool under the name that the Linux defaults find; Free Pascal,
# watched, each call's arguments going to $here/compiles; and a stand-in for the
# Windows program, which the Windows branches name: it records that it ran, in
# $here/windows-stamps, and writes nothing. $program is where the example's
# program lands.
recipe_setup() {  # recipe_setup ENGINE
  mkdir -p "$WORK/my projects"
  here=$(mktemp -d "$WORK/my projects/recipe.XXXXXX")
  when_finished rm -rf "$here"
  given "the drive root at /mnt/c too" drive_root_at_mnt_c
  cp -r "$EXAMPLES/$1" "$here/$1"
  mkdir -p "$here/bin" "$here/home"
  ln -s "$BIN" "$here/bin/buildstamp"
  cat >"$here/bin/fpc" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$here/compiles"
exec $(command -v fpc) "\$@"
EOF
  cat >"$here/bin/buildstamp.exe" <<EOF
#!/bin/sh
echo ran >>"$here/windows-stamps"
EOF
  chmod +x "$here/bin/fpc" "$here/bin/buildstamp.exe"
  export PATH=$here/bin:$PATH HOME=$here/home
  case $1 in
    cmake) program=$here/cmake/build/app ;;
    msbuild) program=$here/msbuild/bin/app ;;
    *) program=$here/$1/app ;;
  esac
}

# How each example is built, from its copy. lazbuild keeps its settings apart,
# and names its compiler itself rather than through the PATH: given here, to be
# watched too.
build_make() { make -C "$here/make" BUILDINFO_DIR="$DIR" BUILDSTAMP="$BIN"; }
build_cmake() {
  cmake -S "$here/cmake" -B "$here/cmake/build" -DBUILDINFO_DIR="$DIR" -DBUILDSTAMP="$BIN" &&
    cmake --build "$here/cmake/build"
}
lazbuild_example() {
  lazbuild --primary-config-path="$here/lazarus-settings" --compiler="$here/bin/fpc" "$@" \
    "$here/lazarus/app.lpi"
}
build_lazarus() { lazbuild_example; }
# At xbuild's default verbosity, without /v:
build_msbuild() {
  xbuild /nologo /p:BuildInfoDir="$DIR" /p:BuildStamp="$BIN" "$@" "$here/msbuild/app.proj"
}

# Each branch for Windows, run here with the stand-in for buildstamp.exe: what
# selects it is set from outside (make's OS, CMake's host, lazbuild's target,
# MSBuild's OS). Free Pascal for Windows is missing, so the compile fails.
windows_make() { make -C "$here/make" OS=Windows_NT; }
windows_cmake() {
  cmake -S "$here/cmake" -B "$here/cmake/windows" -DCMAKE_HOST_WIN32=ON &&
    cmake --build "$here/cmake/windows"
}
windows_lazarus() { lazbuild_example --os=win32 --cpu=i386; }
windows_msbuild() { xbuild /nologo /p:OS=Windows_NT "$here/msbuild/app.proj"; }

# The program prints "Built " and the literal that its build's unit holds.
prints_its_build() {  # prints_its_build PROGRAM
  local stamp printed
  stamp=$(literal_in_unit | tr -d "'")
  printed=$("$1")
  [[ -n $stamp && $printed == "Built $stamp" ]] && return
  printf 'printed %q, the unit holds %q\n' "$printed" "$stamp" >&2
  return 1
}

# The folder is shared by every build that stamps: the compiled unit belongs in
# the build's own output.
folder_listing() { ls -A "$DIR" | tr '\n' ' '; }

# The tool's report line, as it printed it, in what the build printed.
shows_report() {
  local line
  line=$(create_error_report "No such file or directory")
  grep -qF -- "$line" "$OUT" "$ERR" && return
  echo "no line: $line" >&2
  return 1
}
# MSBuild logs it as the build's error, not as a command's output.
reports_as_error() { grep -qF -- ": error : $(create_error_report "No such file or directory")" "$OUT"; }

# The compiler did not run on the example's program.
not_compiled() {
  ! grep -E ' app\.(pas|lpr)$' "$here/compiles" >&2 2>/dev/null
}
# The compiler was given the Windows folder, in either separator.
given_windows_folder() {
  tr '\\' / <"$here/compiles" | grep -qF -- "$WINDOWS_DIR" && return
  echo "the compiler's calls:" >&2
  cat "$here/compiles" >&2
  return 1
}

for engine in make cmake lazarus msbuild; do
  test_case --needs=NATIVE "the $engine example, as shipped" <<'CASE'
  recipe_setup "$engine"
  run "build_$engine"
  check "the build succeeds" equals "$status" 0
  check "the program prints its build's time" prints_its_build "$program"
  check "the shared folder holds the unit alone" equals "$(folder_listing)" "BuildInfo.pas "
  first=$(literal_in_unit)
  sleep 1.1
  run "build_$engine"
  check "a second build stamps anew" test "$(literal_in_unit)" != "$first"
  check "and the program shows it" prints_its_build "$program"
  # lazbuild -B builds everything anew, which Lazarus runs the command for as
  # another reason ("Build") than a plain lazbuild's ("Compile").
  if [[ $engine == lazarus ]]; then
    second=$(literal_in_unit)
    sleep 1.1
    run lazbuild_example -B
    check "lazbuild -B succeeds" equals "$status" 0
    check "and stamps anew" test "$(literal_in_unit)" != "$second"
    check "and its program shows it" prints_its_build "$program"
  fi
CASE

  # A copy that has built before, as a developer's has, whose shared folder is
  # then gone: the stamp fails, and no program of the earlier build is left to
  # pass for this one's.
  test_case --needs=NATIVE "the $engine example, its folder missing" <<'CASE'
  recipe_setup "$engine"
  given "a build before, with the folder there" "build_$engine"
  rm -rf "$DIR"
  rm -f "$program" "$here/compiles"
  run "build_$engine"
  check "the build fails" test "$status" -ne 0
  check "the tool's own line is shown" shows_report
  check "nothing is compiled" not_compiled
  check "no program" test ! -e "$program"
  if [[ $engine == msbuild ]]; then
    check "the line is the build's error" reports_as_error
    # The verbosity of Visual Studio's and dotnet's console, where a command's
    # own output is not shown.
    run build_msbuild /v:minimal
    check "the line is the build's error at /v:minimal" reports_as_error
  fi
CASE

  test_case --needs=NATIVE "the $engine example, its Windows defaults" <<'CASE'
  recipe_setup "$engine"
  run "windows_$engine"
  check "the compiler is given the Windows folder" given_windows_folder
  # CMake's find_program adds .exe itself on Windows; the others name it.
  [[ $engine == cmake ]] || check "buildstamp.exe stamps" test -s "$here/windows-stamps"
CASE
done

# The tool where a Windows user has it, in a folder whose name has a space
# (Program Files), and the unit's folder reached by a path with a space too, each
# given as the example offers it.
for engine in make cmake msbuild; do
  test_case --needs=NATIVE "the $engine example, the tool and the folder in paths with a space" <<'CASE'
  recipe_setup "$engine"
  mkdir -p "$here/my tools"
  ln -s "$BIN" "$here/my tools/buildstamp"
  ln -s "$DIR" "$here/build info"
  BIN="$here/my tools/buildstamp" DIR="$here/build info" run "build_$engine"
  check "the build succeeds" equals "$status" 0
  check "the program prints its build's time" prints_its_build "$program"
CASE
done

# A project of one's own, whose program is a file that make remakes when it is
# older than its source, takes the Makefile's stamp as the Makefile says: its
# defaults and its rule buildinfo, with its .PHONY line, copied below the
# program's rule; buildinfo named first among the program's prerequisites, and
# the folder on the compiler's unit path. Each build stamps anew, also where a
# file named buildinfo stands beside the Makefile, and the program shows it.
test_case --needs=NATIVE "the make example's stamp in a Makefile of one's own" <<'CASE'
recipe_setup make
mkdir "$here/own"
cp "$EXAMPLES/make/app.pas" "$here/own/hello.pas"
defaults=$(sed -n '/^ifeq /,/^endif$/p' "$EXAMPLES/make/Makefile")
rule=$(sed -n '/^\.PHONY: buildinfo$/,$p' "$EXAMPLES/make/Makefile")
check "the Makefile has the defaults to copy" grep -q 'BUILDSTAMP ?=' <<<"$defaults"
check "the Makefile has the rule to copy" grep -qx 'buildinfo:' <<<"$rule"
printf '%s\n' 'hello: buildinfo hello.pas' "$(printf '\t')fpc \"-Fu\$(BUILDINFO_DIR)\" -FU. -FE. hello.pas" \
  '' "$defaults" '' "$rule" >"$here/own/Makefile"
program=$here/own/hello
run make -C "$here/own"
check "the build succeeds" equals "$status" 0
check "the program prints its build's time" prints_its_build "$program"
first=$(literal_in_unit)
sleep 1.1
# A file that the phony rule's name names, as a project may hold one: the rule
# runs all the same.
touch "$here/own/buildinfo"
run make -C "$here/own"
check "a second build stamps anew, a file buildinfo there" test "$(literal_in_unit)" != "$first"
check "and the program shows it" prints_its_build "$program"
CASE

# Two builds of the make example at once on one machine, as CI jobs run, each
# under README's lock on the unit's folder: each stamps and compiles before the
# other stamps, so each program holds its own build's stamp. The compiler takes
# more than a second, so that without the lock the second stamp would fall
# between the first one and its compile, and the two stamps differ.
test_case --needs=NATIVE "two builds at once, each under README's lock" <<'CASE'
recipe_setup make
command=$(code_block "$SOURCE/README.md" sh "flock /mnt/c/")
check "README gives the lock" test -n "$command"
cp -r "$here/make" "$here/second"
rm "$here/bin/buildstamp"
cat >"$here/bin/buildstamp" <<EOF
#!/bin/sh
"$BIN" || exit
echo "stamp \$(sed -n "6{s/^  BUILD_DT = '//;s/';\r\$//;p}" "$UNIT")" >>"$here/events"
EOF
mv "$here/bin/fpc" "$here/bin/fpc-watched"
cat >"$here/bin/fpc" <<EOF
#!/bin/sh
echo compile >>"$here/events"
sleep 1.1
exec "$here/bin/fpc-watched" "\$@"
EOF
chmod +x "$here/bin/buildstamp" "$here/bin/fpc"
(cd "$here/make" && eval "$command") >"$here/first.log" 2>&1 &
first=$!
(cd "$here/second" && eval "$command") >"$here/second.log" 2>&1 &
second=$!
# The build's status, and what it printed where it failed.
build_succeeded() {  # build_succeeded LOG
  [[ $status -eq 0 ]] && return
  cat "$1" >&2
  return 1
}
status_of wait "$first"
check "the first build succeeds" build_succeeded "$here/first.log"
status_of wait "$second"
check "the second build succeeds" build_succeeded "$here/second.log"
check "each stamp followed by its compile" equals "$(cut -d ' ' -f 1 "$here/events" | tr '\n' ' ')" \
  "stamp compile stamp compile "
stamps=$(grep '^stamp ' "$here/events" | cut -d ' ' -f 2- | sort | tr '\n' '|')
check "two stamps apart" test "$(tr '|' '\n' <<<"$stamps" | sort -u | grep -c .)" -eq 2
check "each program its own build's stamp" equals \
  "$({ "$here/make/app"; "$here/second/app"; } | sed 's/^Built //' | sort | tr '\n' '|')" "$stamps"
CASE

test_case --needs=NATIVE "each example's program is README's" <<'CASE'
readme_program=$(code_block "$SOURCE/README.md" pascal "program App;")
for program in "$EXAMPLES"/{make,cmake,msbuild}/app.pas "$EXAMPLES"/lazarus/app.lpr; do
  check "${program#"$EXAMPLES"/}" equals "$(cat "$program")" "$readme_program"
done
CASE

# --- README's scripts/run ---------------------------------------------------------
#
# scripts/run as a newcomer who is not root: where the output folder cannot be
# made or written, it says what the run needs and how to get it, and fails; the
# way it names then works.

TREE=${WORK:-}/tree

# A copy of the sources that the unprivileged user owns, as a clone would be,
# and a home of theirs: made once, for each case's build goes on from the last.
newcomer_tree() {
  [[ -d $TREE ]] && return
  chmod 755 "$WORK" &&
    mkdir -p "$TREE.partial" "$WORK/home" &&
    cp -r "$SOURCE"/{CMakeLists.txt,CMakePresets.json,cmake,scripts,src,tests} "$TREE.partial" &&
    chown -R nobody:nogroup "$TREE.partial" "$WORK/home" &&
    mv "$TREE.partial" "$TREE"
}

as_newcomer() {
  (cd "$TREE" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH="$PATH" HOME="$WORK/home" LC_ALL=C.UTF-8 bash -c "$1")
}

# The newcomer's tree, and /mnt on a file system of the case's own, with nothing
# in it; DIR is the folder that scripts/run's build writes to.
newcomer_setup() {
  given "the newcomer's copy of the sources" newcomer_tree
  given "a file system of the case's own over /mnt" mount -t tmpfs buildstamp-run /mnt
  when_finished umount /mnt
  DIR=/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
}

while IFS='|' read -r what setup; do
  test_case --needs=NATIVE "scripts/run, $what" <<'CASE'
  newcomer_setup
  eval "$setup"
  run as_newcomer scripts/run
  check "status 1" equals "$status" 1
  check "names the folder" grep -qxF "  $DIR" "$ERR"
  check "names the drive root" grep -qF "Drive C: is the folder /mnt/c here" "$ERR"
  check "the way with the folder" \
    grep -qxF "  sudo mkdir -p $DIR && sudo chown nobody $DIR" "$ERR"
  check "README's way, for the user nobody" equals "sudo mkdir -p $DIR && sudo chown nobody $DIR" \
    "$(code_block "$SOURCE/README.md" sh "sudo mkdir -p $DIR && " | sed 's/\$USER/nobody/')"
  check "no bare error of mkdir" bash -c '! grep -q "^mkdir" "$1"' _ "$ERR"
  check "no unit" test ! -e "$DIR/BuildInfo.pas"
CASE
done <<'CASES'
/mnt is not writable|chmod 755 /mnt
the folder is there but not writable|mkdir -p "$DIR"
CASES

# The other way that the message names: a drive root in the newcomer's home, for
# which the tool is built in a build folder of its own.
test_case --needs=NATIVE "scripts/run, the drive root that the message names" <<'CASE'
newcomer_setup
mkdir -p "$DIR"
when_finished rm -rf "$WORK/home/drive-c"
run as_newcomer scripts/run
command=$(sed -n 's/^  \(scripts\/run .*\)$/\1/p' "$ERR")
check "the message names the command" equals "$command" "scripts/run $WORK/home/drive-c"
check "README's command, in the newcomer's home" equals "$command" \
  "$(code_block "$SOURCE/README.md" sh "scripts/run ~" | sed "s|~|$WORK/home|")"
run as_newcomer "$command"
check "status 0" equals "$status" 0
check "the unit under that root" \
  test -s "$WORK/home/drive-c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora/BuildInfo.pas"
check "shown" grep -q "BuildInfo.pas holds:" "$OUT"
check "in a build folder of its own" \
  grep -qx "BUILDSTAMP_DRIVE_ROOT:STRING=/mnt/c" "$TREE/build/linux/CMakeCache.txt"
CASE

# Given the folder, from the newcomer's clone, and from a clone of theirs under a
# folder whose path has a space, as a projects folder's often has: built there,
# from there.
while IFS='|' read -r what clone; do
  test_case --needs=NATIVE "scripts/run, $what" <<'CASE'
  [[ -z $clone ]] || TREE=$WORK/$clone
  newcomer_setup
  mkdir -p "$DIR"
  chown nobody "$DIR"
  run as_newcomer scripts/run
  check "status 0" equals "$status" 0
  check "the unit in the folder" test -s "$DIR/BuildInfo.pas"
  check "shown" grep -qxF "$DIR/BuildInfo.pas holds:" "$OUT"
  check "nothing on stderr" is_empty "$ERR"
  check "built in the clone" test -x "$TREE/build/linux/buildstamp"
CASE
done <<'CASES'
a folder the user may write|
a folder the user may write, from a clone under a folder with a space|my projects/buildstamp
CASES

# --- The manual page --------------------------------------------------------------

# As man shows it at 80 columns: every path whole, so that a copied path is
# right, every exit status and the sections a user looks for, and no complaint
# from the formatter.
test_case --needs=NATIVE "the manual page at 80 columns" <<'CASE'
run env MANWIDTH=80 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man -l "$SOURCE/packaging/buildstamp.1"
check "man renders it" equals "$status" 0
check "no warning from the formatter" is_empty "$ERR"
check "no line beyond 80 columns" bash -c '! grep -n ".\{81\}" "$1"' _ "$OUT"
for path in /mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora/BuildInfo.pas \
  'C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora\BuildInfo.pas' \
  'mkdir -p /mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora' \
  'sudo chown $USER /mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora'; do
  check "whole: $path" grep -qF -- "$path" "$OUT"
done
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS FILES ENVIRONMENT EXAMPLE "SEE ALSO"; do
  check "a section $section" grep -qx "$section" "$OUT"
done
for code in 0 1 217; do
  check "exit status $code" grep -qE "^ {7}$code +[A-Z]" "$OUT"
done
for variable in LC_ALL LC_TIME LC_MESSAGES LANG TZ; do
  check "the variable $variable" grep -qw "$variable" "$OUT"
done
CASE

finish
