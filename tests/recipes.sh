#!/usr/bin/env bash
# The README's Makefile, CMake, Lazarus and MSBuild recipes, as written: each is
# copied into a scratch project with the README's program, built with Free Pascal
# and the real tool, and the program built must print the time that its build
# stamped. The MSBuild one runs in mono's MSBuild engine, xbuild: its pre-build
# event and the unit search path, not an IDE's own build targets. Runs in a
# private mount namespace with a tmpfs at the drive root that the tool was built with.
# Usage: recipes.sh README buildstamp DRIVE_ROOT   (as root)
set -u

# shellcheck source=tests/e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
enter_private_mount_namespace "$@"

README=$(realpath "$1")
BIN=$(realpath "$2")
private_drive_root "$3" || exit 1
DIR=$3/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
UNIT=$DIR/BuildInfo.pas
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
OUT=$WORK/stdout
ERR=$WORK/stderr
mkdir -p "$DIR" "$WORK/bin"
# The tool under the name that the recipes find on the PATH.
ln -s "$BIN" "$WORK/bin/buildstamp"
export PATH=$WORK/bin:$PATH LC_ALL=C.UTF-8

# The README's first code block of a language whose first line matches.
code_block() {  # code_block LANGUAGE FIRST_LINE_PATTERN
  awk -v language="$1" -v first="$2" '
    $0 == "```" language { inside = 1; lines = ""; next }
    inside && $0 == "```" { inside = 0; if (lines ~ "^" first) { printf "%s", lines; exit } next }
    inside { lines = lines $0 "\n" }' "$README"
}

new_project() {  # new_project NAME; a folder with the README's program
  project=$WORK/$1
  mkdir -p "$project"
  code_block pascal "program App;" >"$project/app.pas"
}

# The program prints "Built " and the literal that its build's unit holds.
prints_its_build() {  # prints_its_build PROGRAM
  local stamp
  stamp=$(literal_in_unit | tr -d "'")
  [[ -n $stamp && $("$1") == "Built $stamp" ]]
}

# The folder is shared by every build that stamps: the compiled unit belongs in
# the build's own output.
folder_listing() { ls -A "$DIR" | tr '\n' ' '; }

# Each recipe starts from an empty folder: no unit, and none compiled by another.
begin() { current=$1; rm -f "$DIR"/*; }

begin "the Makefile recipe"
new_project make
code_block make "# Where buildstamp" >"$project/Makefile"
check "the recipe is in the README" grep -q '^app:' "$project/Makefile"
run make -C "$project" BUILDSTAMP=buildstamp BUILDINFO_DIR="$DIR"
check "make succeeds" equals "$status" 0
check "the unit was written" test -s "$UNIT"
check "the program prints its build's time" prints_its_build "$project/app"
check "the shared folder holds the unit alone" equals "$(folder_listing)" "BuildInfo.pas "
first=$(literal_in_unit)
sleep 1.1
run make -C "$project" BUILDSTAMP=buildstamp BUILDINFO_DIR="$DIR"
check "a second build stamps anew" test "$(literal_in_unit)" != "$first"
check "and the program shows it" prints_its_build "$project/app"

begin "the CMake recipe"
new_project cmake
code_block cmake "cmake_minimum_required" >"$project/CMakeLists.txt"
check "the recipe is in the README" grep -q 'add_custom_target(app' "$project/CMakeLists.txt"
run cmake -S "$project" -B "$project/build" -DBUILDINFO_DIR="$DIR"
check "configures" equals "$status" 0
run cmake --build "$project/build"
check "builds" equals "$status" 0
check "the program prints its build's time" prints_its_build "$project/build/app"
check "the shared folder holds the unit alone" equals "$(folder_listing)" "BuildInfo.pas "

# The README's part of a Lazarus project file, in a project file of its own, with
# this system's folder and program names; lazbuild keeps its settings apart.
lazbuild_project() { lazbuild --primary-config-path="$WORK/lazarus-settings" "$@"; }
begin "the Lazarus recipe"
new_project lazarus
mv "$project/app.pas" "$project/app.lpr"
options=$(code_block xml "<CompilerOptions>")
options=${options//'C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora'/$DIR}
options=${options//buildstamp.exe/buildstamp}
cat >"$project/app.lpi" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<CONFIG>
  <ProjectOptions>
    <Version Value="12"/>
    <Units>
      <Unit>
        <Filename Value="app.lpr"/>
        <IsPartOfProject Value="True"/>
      </Unit>
    </Units>
  </ProjectOptions>
$options
</CONFIG>
EOF
check "the recipe is in the README" grep -q "<Command Value=\"buildstamp\"/>" "$project/app.lpi"
run lazbuild_project "$project/app.lpi"
check "lazbuild succeeds" equals "$status" 0
check "the program prints its build's time" prints_its_build "$project/app"
check "the shared folder holds the unit alone" equals "$(folder_listing)" "BuildInfo.pas "
first=$(literal_in_unit)
sleep 1.1
run lazbuild_project "$project/app.lpi"
check "a second build stamps anew" test "$(literal_in_unit)" != "$first"
check "and the program shows it" prints_its_build "$project/app"

# The README's part of an MSBuild project, with this system's folder and program
# names, in a project whose compile step is Free Pascal's: the common targets run
# the pre-build event before it.
begin "the MSBuild recipe"
new_project msbuild
properties=$(code_block xml "<PropertyGroup>")
properties=${properties//'C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora'/$DIR}
properties=${properties//buildstamp.exe/buildstamp}
cat >"$project/app.proj" <<EOF
<Project xmlns="http://schemas.microsoft.com/developer/msbuild/2003" DefaultTargets="Build">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <AssemblyName>app</AssemblyName>
    <OutputPath>bin/</OutputPath>
  </PropertyGroup>
$properties
  <Import Project="\$(MSBuildToolsPath)/Microsoft.Common.targets"/>
  <Target Name="CreateManifestResourceNames"/>
  <Target Name="CoreCompile">
    <Exec Command="fpc -v0 -Fu&quot;\$(DCC_UnitSearchPath)&quot; -FE\$(MSBuildProjectDirectory) app.pas"/>
  </Target>
</Project>
EOF
check "the recipe is in the README" grep -q "<PreBuildEvent>buildstamp</PreBuildEvent>" \
  "$project/app.proj"
check "the folder on the unit search path" grep -qF "<DCC_UnitSearchPath>$DIR;" "$project/app.proj"
xbuild_project() { HOME=$WORK/home xbuild /nologo /v:normal "$@"; }
run xbuild_project "$project/app.proj"
check "xbuild succeeds" equals "$status" 0
check "the program prints its build's time" prints_its_build "$project/app"
first=$(literal_in_unit)
sleep 1.1
run xbuild_project "$project/app.proj"
check "a second build stamps anew" test "$(literal_in_unit)" != "$first"
check "and the program shows it" prints_its_build "$project/app"

begin "a build whose stamp fails stops"
rm -rf "$DIR"
run make -C "$WORK/make" BUILDSTAMP=buildstamp BUILDINFO_DIR="$DIR"
check "make fails" test "$status" -ne 0
check "the tool's report is shown" grep -q "EFCreateError" "$OUT"
run lazbuild_project "$WORK/lazarus/app.lpi"
check "lazbuild fails" test "$status" -ne 0
check "the tool's report is shown" grep -q "EFCreateError" "$OUT"
rm -f "$WORK/msbuild/app"
run xbuild_project "$WORK/msbuild/app.proj"
check "xbuild fails" test "$status" -ne 0
check "the tool's report is shown" grep -q "EFCreateError" "$OUT"
check "nothing compiled" test ! -e "$WORK/msbuild/app"

finish
