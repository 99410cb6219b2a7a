#!/usr/bin/env bash
# The copy-ready build files of examples/ (GNU make, CMake, Lazarus, MSBuild),
# each built as shipped with its real engine (make, cmake, lazbuild, mono's
# xbuild), Free Pascal and the real tool: the program built prints the time that
# its build stamped, a second build stamps anew, the shared folder keeps the unit
# alone, and a failed stamp stops the build with the tool's own line shown. Only
# the folder and the tool's name are overridden, where a file offers it; the
# Windows branch of each file runs as far as this system can take it. Runs in a
# private mount namespace with a tmpfs at the drive root that the tool was built
# with, which /mnt/c shows too, as the files' Linux defaults name it.
# Usage: recipes.sh SOURCE_DIR buildstamp DRIVE_ROOT   (as root)
set -u

# shellcheck source=tests/e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
enter_private_mount_namespace "$@"

EXAMPLES=$(realpath "$1")/examples
BIN=$(realpath "$2")
private_drive_root "$3" || exit 1
# The Lazarus project offers no override of its folder: the tool's drive root
# stands at WSL's /mnt/c as well, where the project's default looks.
if [[ $(realpath -m "$3") != /mnt/c ]]; then
  private_drive_root /mnt/c && mount --bind "$3" /mnt/c || exit 1
fi
DIR=$3/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
UNIT=$DIR/BuildInfo.pas
WIN_PATH='C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora\BuildInfo.pas'
WINDOWS_DIR=C:/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
OUT=$WORK/stdout
ERR=$WORK/stderr
mkdir -p "$WORK/bin"
# The tool under the name that the Linux defaults find on the PATH.
ln -s "$BIN" "$WORK/bin/buildstamp"
# Free Pascal, watched: each call's arguments go to $WORK/compiles.
cat >"$WORK/bin/fpc" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$WORK/compiles"
exec $(command -v fpc) "\$@"
EOF
# A stand-in for the Windows program, which the Windows branches name: it
# records that it ran and writes nothing.
cat >"$WORK/bin/buildstamp.exe" <<EOF
#!/bin/sh
echo ran >>"$WORK/windows-stamps"
EOF
chmod +x "$WORK/bin/fpc" "$WORK/bin/buildstamp.exe"
export PATH=$WORK/bin:$PATH LC_ALL=C.UTF-8 HOME=$WORK/home

# How each example is built, from its copy in $WORK/ENGINE, and where its program
# lands. lazbuild keeps its settings apart, and names its compiler itself
# rather than through the PATH: given here, to be watched too.
build_make() { make -C "$WORK/make" BUILDINFO_DIR="$DIR" BUILDSTAMP="$BIN"; }
build_cmake() {
  cmake -S "$WORK/cmake" -B "$WORK/cmake/build" -DBUILDINFO_DIR="$DIR" -DBUILDSTAMP="$BIN" &&
    cmake --build "$WORK/cmake/build"
}
lazbuild_example() {
  lazbuild --primary-config-path="$WORK/lazarus-settings" --compiler="$WORK/bin/fpc" "$@" \
    "$WORK/lazarus/app.lpi"
}
build_lazarus() { lazbuild_example; }
# At xbuild's default verbosity, without /v:
build_msbuild() {
  xbuild /nologo /p:BuildInfoDir="$DIR" /p:BuildStamp="$BIN" "$@" "$WORK/msbuild/app.proj"
}
program_of() {  # program_of ENGINE
  case $1 in
    cmake) echo "$WORK/cmake/build/app" ;;
    msbuild) echo "$WORK/msbuild/bin/app" ;;
    *) echo "$WORK/$1/app" ;;
  esac
}

# Each branch for Windows, run here with the stand-in for buildstamp.exe: what
# selects it is set from outside (make's OS, CMake's host, lazbuild's target,
# MSBuild's OS). Free Pascal for Windows is missing, so the compile fails.
windows_make() { make -C "$WORK/make" OS=Windows_NT; }
windows_cmake() {
  cmake -S "$WORK/cmake" -B "$WORK/cmake/windows" -DCMAKE_HOST_WIN32=ON &&
    cmake --build "$WORK/cmake/windows"
}
windows_lazarus() { lazbuild_example --os=win32 --cpu=i386; }
windows_msbuild() { xbuild /nologo /p:OS=Windows_NT "$WORK/msbuild/app.proj"; }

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
  ! grep -E ' app\.(pas|lpr)$' "$WORK/compiles" >&2 2>/dev/null
}
# The compiler was given the Windows folder, in either separator.
given_windows_folder() {
  tr '\\' / <"$WORK/compiles" | grep -qF -- "$WINDOWS_DIR" && return
  echo "the compiler's calls:" >&2
  cat "$WORK/compiles" >&2
  return 1
}

# Each case starts from an empty folder and an empty record of compiles.
begin() {
  current=$1
  mkdir -p "$DIR"
  rm -f "$DIR"/* "$WORK/compiles" "$WORK/windows-stamps"
}

for engine in make cmake lazarus msbuild; do
  begin "the $engine example, as shipped"
  cp -r "$EXAMPLES/$engine" "$WORK/$engine"
  program=$(program_of "$engine")
  run "build_$engine"
  check "the build succeeds" equals "$status" 0
  check "the program prints its build's time" prints_its_build "$program"
  check "the shared folder holds the unit alone" equals "$(folder_listing)" "BuildInfo.pas "
  first=$(literal_in_unit)
  sleep 1.1
  run "build_$engine"
  check "a second build stamps anew" test "$(literal_in_unit)" != "$first"
  check "and the program shows it" prints_its_build "$program"

  begin "the $engine example, its folder missing"
  rm -rf "$DIR"
  rm -f "$program"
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

  begin "the $engine example, its Windows defaults"
  run "windows_$engine"
  check "the compiler is given the Windows folder" given_windows_folder
  # CMake's find_program adds .exe itself on Windows; the others name it.
  [[ $engine == cmake ]] || check "buildstamp.exe stamps" test -s "$WORK/windows-stamps"
done

begin "each example's program is README's"
readme_program=$(code_block "$(dirname "$EXAMPLES")/README.md" pascal "program App;")
for program in "$EXAMPLES"/{make,cmake,msbuild}/app.pas "$EXAMPLES"/lazarus/app.lpr; do
  check "${program#"$EXAMPLES"/}" equals "$(cat "$program")" "$readme_program"
done

finish
