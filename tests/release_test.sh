#!/usr/bin/env bash
# The release as scripts/release makes it: each archive holds the program, the
# README and the licence, and its program writes the unit under Wine; each Debian
# package (amd64, arm64) carries the licence, passes lintian, installs into a
# scratch root, and its program writes the unit there; the sums match. Runs in a private mount namespace with a tmpfs over /mnt.
# Usage: release_test.sh SOURCE_DIR   (as root)
set -u

HERE=$(dirname "$(realpath "$0")")
# shellcheck source=tests/e2e_lib.sh
source "$HERE/e2e_lib.sh"
enter_private_mount_namespace "$@"

SOURCE=$(realpath "$1")
mount -t tmpfs buildstamp-release /mnt || exit 1
WORK=$(mktemp -d)
PREFIX=$WORK/prefix
trap 'WINEPREFIX=$PREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null; rm -rf "$WORK"' EXIT
OUT=$WORK/stdout
ERR=$WORK/stderr
export LC_ALL=C.UTF-8 TZ=UTC

begin() { current=$1; }

begin "making the release"
run "$SOURCE/scripts/release" "$WORK/release"
check "scripts/release succeeds" equals "$status" 0
version=$(sed -n 's/^project(buildstamp VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")
cd "$WORK/release" || exit 1
check "exactly the five files" equals "$(ls | tr '\n' ' ')" \
  "SHA256SUMS buildstamp-$version-windows-x64.zip buildstamp-$version-windows-x86.zip \
buildstamp_${version}_amd64.deb buildstamp_${version}_arm64.deb "
check "the sums match" sha256sum --quiet -c SHA256SUMS

# The same sources make the same release, byte for byte, wherever they lie and
# whenever they are built.
begin "a second release from a copy of the sources"
copy=$WORK/copy
mkdir "$copy"
tar -C "$SOURCE" --exclude=./build --exclude=./release -cf - . | tar -C "$copy" -xf -
run "$copy/scripts/release" "$WORK/second-release"
check "scripts/release succeeds" equals "$status" 0
check "the same sums" same_bytes "$WORK/second-release/SHA256SUMS" SHA256SUMS

# Each archive's program, run from where it was unpacked, writes the unit.
DIR=$PREFIX/drive_c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
UNIT=$DIR/BuildInfo.pas
for target in windows-x86 windows-x64; do
  begin "the $target archive"
  archive=buildstamp-$version-$target.zip
  check "the program, the README and the licence" \
    equals "$(unzip -Z1 "$archive" | sort | tr '\n' ' ')" "LICENSE README.md buildstamp.exe "
  unzip -q -d "$WORK/$target" "$archive"
  for file in README.md LICENSE; do
    check "$file as it is in the sources" same_bytes "$WORK/$target/$file" "$SOURCE/$file"
  done
  rm -rf "$DIR"
  mkdir -p "$DIR"
  run "$HERE/wine_run.sh" "$PREFIX" "$WORK/$target/buildstamp.exe"
  check "status 0" equals "$status" 0
  check "nothing printed" bash -c '[[ ! -s $1 && ! -s $2 ]]' _ "$OUT" "$ERR"
  check "a whole unit" unit_matches "$(literal_in_unit)"
done

# Each package's program, installed into a scratch root, writes the unit; the
# arm64 one runs through qemu's user mode, with an arm64 system root of its own.
DIR=/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
UNIT=$DIR/BuildInfo.pas
for architecture in amd64 arm64; do
  begin "the $architecture package"
  package=$WORK/release/buildstamp_${version}_$architecture.deb
  run lintian --fail-on error "$package"
  check "lintian finds no error" equals "$status" 0
  check "its version" equals "$(dpkg-deb -f "$package" Version)" "$version"
  check "its architecture" equals "$(dpkg-deb -f "$package" Architecture)" "$architecture"
  check "the program's processor" \
    grep -q "$([[ $architecture == amd64 ]] && echo x86-64 || echo aarch64)" \
    <(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/bin/buildstamp | file -)
  copyright=$(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/share/doc/buildstamp/copyright)
  check "the MIT licence, as Expat" grep -qx 'License: Expat' <<<"$copyright"
  # The licence text of the package is the LICENSE file's, paragraph for paragraph.
  check "the licence text of LICENSE" equals \
    "$(sed -n '/^License: Expat$/,$p' <<<"$copyright" | sed '1,/^License: Expat$/d' |
      sed 's/^ //; s/^\.$//')" \
    "$(sed '1,/^Copyright/d' "$SOURCE/LICENSE" | sed '1{/^$/d}')"
  root=$WORK/root-$architecture
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  # The scratch root has no C library of its own: the machine's, or qemu's
  # system root, serves.
  run dpkg --root="$root" --force-depends --force-architecture -i "$package"
  check "installs into a scratch root" equals "$status" 0
  check "the program at /usr/bin/buildstamp" test -x "$root/usr/bin/buildstamp"
  rm -rf /mnt/c
  mkdir -p "$DIR"
  if [[ $architecture == amd64 ]]; then
    run "$root/usr/bin/buildstamp"
  else
    run "$HERE/arm64_run.sh" "$WORK/arm64-system" "$root/usr/bin/buildstamp"
  fi
  check "status 0" equals "$status" 0
  check "a whole unit under /mnt/c" unit_matches "$(literal_in_unit)"
done

finish
