#!/usr/bin/env bash
# The release as scripts/release makes it, signed with throwaway keys: each
# archive holds the program, the README, the licence and the build files of
# examples/, as the sources have them; each program carries an
# Authenticode signature that osslsigncode verifies against the test CA, keeps
# its header, and writes the unit under Wine; each Debian package (amd64, arm64)
# carries the licence and the examples (listed in its md5sums), passes lintian,
# installs into a scratch root, and its
# program writes the unit there; the sums match and their OpenPGP signature too;
# apt on a fresh Debian 12 and 13 installs the package from the release's
# repository and refuses an altered one. The same sources make the same signed
# release, and a timestamped one is made again from its detached signatures.
# Runs in a private mount namespace with a tmpfs over /mnt. The fresh Debian
# systems are made once, into BUILDSTAMP_DEBIAN_CACHE (/var/tmp/buildstamp-debian).
# Usage: release_test.sh SOURCE_DIR   (as root)
set -u

HERE=$(dirname "$(realpath "$0")")
# shellcheck source=tests/e2e_lib.sh
source "$HERE/e2e_lib.sh"
# shellcheck source=tests/release_keys.sh
source "$HERE/release_keys.sh"
enter_private_mount_namespace "$@"

SOURCE=$(realpath "$1")
mount -t tmpfs buildstamp-release /mnt || exit 1
WORK=$(mktemp -d)
PREFIX=$WORK/prefix
KEYS=$WORK/keys
export GNUPGHOME=$KEYS/gnupg
trap 'WINEPREFIX=$PREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null
  [[ -n ${timestamp_pid:-} ]] && kill "$timestamp_pid"
  gpgconf --kill gpg-agent 2>/dev/null; rm -rf "$WORK"' EXIT
OUT=$WORK/stdout
ERR=$WORK/stderr
export LC_ALL=C.UTF-8 TZ=UTC

begin() { current=$1; }

# Predicates on a Windows program's signature, as osslsigncode verifies it
# against the test CA; a timestamped one must carry the authority's timestamp.
signed_by_test_ca() {  # signed_by_test_ca PROGRAM [timestamped]
  local report
  report=$(osslsigncode verify -CAfile "$KEYS/ca.crt" -TSA-CAfile "$KEYS/ca.crt" -in "$1" 2>&1) &&
    { [[ -z ${2:-} ]] || grep -q 'Timestamp Server Signature verification: ok' <<<"$report"; } &&
    return
  echo "$report" >&2
  return 1
}
refused_by_osslsigncode() {  # refused_by_osslsigncode PROGRAM
  local report
  report=$(osslsigncode verify -CAfile "$KEYS/ca.crt" -TSA-CAfile "$KEYS/ca.crt" -in "$1" 2>&1) || return 0
  echo "verified:" >&2
  echo "$report" >&2
  return 1
}
# The files of a release folder, in order, separated by spaces.
files_of() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' '); }
# The files of examples/ in the sources, as an archive names them, with PREFIX.
examples_of_sources() {  # examples_of_sources [PREFIX]
  (cd "$SOURCE" && find examples -type f | sed "s|^|${1:-}|" | LC_ALL=C sort)
}
# The package's entries under its examples folder whose mode is not 644 for a
# file or 755 for a folder, as lintian and a reader of /usr/share/doc expect.
examples_modes_are_plain() {  # examples_modes_are_plain PACKAGE
  local others
  others=$(dpkg-deb -c "$1" | grep ' \./usr/share/doc/buildstamp/examples/' |
    grep -Ev '^(-rw-r--r--|drwxr-xr-x) ')
  [[ -z $others ]] && return
  echo "$others" >&2
  return 1
}
# Each file of the release GOT is the same bytes as that of the release EXPECTED.
same_files() {  # same_files GOT EXPECTED
  local file failed=0
  for file in $(files_of "$1"); do
    same_bytes "$1/$file" "$2/$file" 2>/dev/null || { echo "$file differs" >&2; failed=1; }
  done
  return $failed
}

begin "the throwaway keys"
make_release_keys "$KEYS" >"$OUT" 2>"$ERR"
check "made" equals "$?" 0
start_timestamp_authority "$KEYS"
check "the timestamp authority listens" test -s "$KEYS/tsa.port"
signing=(--sign "$KEYS/signer.p12" --password-file "$KEYS/password")
version=$(sed -n 's/^project(buildstamp VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")
zips="buildstamp-$version-windows-x64.zip buildstamp-$version-windows-x86.zip"
debs="buildstamp_${version}_amd64.deb buildstamp_${version}_arm64.deb"
signatures="signatures/buildstamp-$version-windows-x64.p7s signatures/buildstamp-$version-windows-x86.p7s"

begin "making the signed release"
run "$SOURCE/scripts/release" "${signing[@]}" --openpgp "$openpgp_key" "$WORK/release"
check "scripts/release succeeds" equals "$status" 0
check "it says nothing is unsigned" bash -c '! grep "^unsigned:" "$1"' _ "$OUT"
cd "$WORK/release" || exit 1
check "exactly these files" equals "$(files_of .)" "SHA256SUMS SHA256SUMS.asc apt/InRelease \
apt/Packages apt/Release apt/buildstamp.asc apt/$(sed 's| | apt/|' <<<"$debs") $zips $debs $signatures "
check "the sums match" sha256sum --quiet -c SHA256SUMS
check "the sums of the four" equals "$(cut -d ' ' -f 3 SHA256SUMS | LC_ALL=C sort | tr '\n' ' ')" "$zips $debs "
gpg --dearmor <apt/buildstamp.asc >"$WORK/buildstamp.gpg"
check "gpgv verifies SHA256SUMS.asc" gpgv --keyring "$WORK/buildstamp.gpg" SHA256SUMS.asc SHA256SUMS
sed 's/^./0/' SHA256SUMS >"$WORK/SHA256SUMS.altered"
check "gpgv refuses SHA256SUMS altered" \
  bash -c '! gpgv --keyring "$1" SHA256SUMS.asc "$2"' _ "$WORK/buildstamp.gpg" "$WORK/SHA256SUMS.altered"

# README's commands that check a download, as a reader copies them, in a copy of
# the release and with a GnuPG home of no keys: gpgv trusts the key file alone.
begin "README's check of a download"
mkdir "$WORK/download" "$WORK/no-keys"
cp -r "$WORK/release/." "$WORK/download/"
run env GNUPGHOME="$WORK/no-keys" bash -ec 'cd "$1"; eval "$2"' _ "$WORK/download" \
  "$(code_block "$SOURCE/README.md" sh "gpg --dearmor")"
check "the commands succeed" equals "$status" 0
check "gpgv: \"Good signature from\"" grep -q '^gpgv: Good signature from ' "$ERR"
check "an OK for each of the four" equals "$(grep -c ': OK$' "$OUT")" 4
rm -rf "$WORK/download"

# The same sources make the same release, byte for byte, wherever they lie and
# whenever they are built; a signature without a timestamp is made the same too.
begin "a second signed release from a copy of the sources"
copy=$WORK/copy
mkdir "$copy"
tar -C "$SOURCE" --exclude=./build --exclude=./release -cf - . | tar -C "$copy" -xf -
run "$copy/scripts/release" "${signing[@]}" "$WORK/second-release"
check "scripts/release succeeds" equals "$status" 0
check "it says, in one line, that SHA256SUMS is unsigned" \
  equals "$(grep "^unsigned:" "$OUT")" "unsigned: SHA256SUMS, with no APT repository (no --openpgp)"
check "the sums, the archives, the packages and the signatures" \
  equals "$(files_of "$WORK/second-release")" "SHA256SUMS $zips $debs $signatures "
check "each the same bytes as in the first" same_files "$WORK/second-release" .

# A timestamp differs each time: the release is made again from its detached
# signatures, attached to programs built anew without any key.
begin "a timestamped release, made again from its signatures"
run "$copy/scripts/release" "${signing[@]}" --timestamp "$timestamp_url" "$WORK/stamped"
check "scripts/release succeeds" equals "$status" 0
for target in windows-x86 windows-x64; do
  unzip -q -d "$WORK/stamped-$target" "$WORK/stamped/buildstamp-$version-$target.zip"
  check "the $target program verified, with its timestamp" \
    signed_by_test_ca "$WORK/stamped-$target/buildstamp.exe" timestamped
done
run "$SOURCE/scripts/release" --signatures "$WORK/stamped/signatures" "$WORK/reproduced"
check "scripts/release --signatures succeeds" equals "$status" 0
check "the same files" equals "$(files_of "$WORK/reproduced")" "$(files_of "$WORK/stamped")"
check "each the same bytes" same_files "$WORK/reproduced" "$WORK/stamped"
# Each program's signature given for the other program.
mkdir "$WORK/swapped"
for target in windows-x86 windows-x64; do
  other=$([[ $target == windows-x86 ]] && echo windows-x64 || echo windows-x86)
  cp "$WORK/stamped/signatures/buildstamp-$version-$other.p7s" \
    "$WORK/swapped/buildstamp-$version-$target.p7s"
done
run "$SOURCE/scripts/release" --signatures "$WORK/swapped" "$WORK/swapped-release"
check "signatures of other programs refused" \
  bash -c '[[ $1 -ne 0 ]] && grep -q "does not sign this windows-x86 program" "$2"' _ "$status" "$ERR"

begin "a release without keys"
run "$copy/scripts/release" "$WORK/unsigned"
check "scripts/release succeeds" equals "$status" 0
check "exactly the five files" equals "$(files_of "$WORK/unsigned")" "SHA256SUMS $zips $debs "
check "it says so in one line" equals "$(grep "^unsigned:" "$OUT")" \
  "unsigned: the Windows programs (no --sign); SHA256SUMS, with no APT repository (no --openpgp)"

# Each archive's program, run from where it was unpacked, writes the unit.
DIR=$PREFIX/drive_c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
UNIT=$DIR/BuildInfo.pas
for target in windows-x86 windows-x64; do
  begin "the $target archive"
  archive=buildstamp-$version-$target.zip
  check "the program, the README, the licence and the examples" \
    equals "$(unzip -Z1 "$archive" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')" \
    "$({ printf '%s\n' LICENSE README.md buildstamp.exe; examples_of_sources; } | LC_ALL=C sort |
      tr '\n' ' ')"
  unzip -q -d "$WORK/$target" "$archive"
  check "the examples as they are in the sources" same_files "$WORK/$target/examples" "$SOURCE/examples"
  for file in README.md LICENSE; do
    check "$file as it is in the sources" same_bytes "$WORK/$target/$file" "$SOURCE/$file"
  done
  program=$WORK/$target/buildstamp.exe
  check "its program verified against the test CA" signed_by_test_ca "$program"
  # One byte of the code, which the signature covers, changed.
  cp "$program" "$WORK/altered.exe"
  printf '\xcc' | dd of="$WORK/altered.exe" bs=1 seek=1100 conv=notrunc status=none
  check "one byte changed, refused" refused_by_osslsigncode "$WORK/altered.exe"
  # Signing adds the signature and nothing else.
  unzip -q -d "$WORK/unsigned-$target" "$WORK/unsigned/$archive"
  osslsigncode remove-signature -in "$program" -out "$WORK/$target/without-signature.exe" >/dev/null
  check "without its signature, the unsigned release's program" \
    same_bytes "$WORK/$target/without-signature.exe" "$WORK/unsigned-$target/buildstamp.exe"
  if [[ $target == windows-x86 ]]; then
    header=(i686-w64-mingw32-objdump "$program" pei-i386 010b)
  else
    header=(x86_64-w64-mingw32-objdump "$program" pei-x86-64 020b)
  fi
  run bash "$HERE/check_pe_header.sh" "${header[@]}"
  check "its header: a console program that imports system DLLs only" equals "$status" 0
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
  # The examples, byte for byte, plain modes, and each in the package's md5sums.
  examples=usr/share/doc/buildstamp/examples
  unpacked=$WORK/unpacked-$architecture
  dpkg-deb -x "$package" "$unpacked"
  check "the examples of the sources" \
    equals "$(files_of "$unpacked/$examples")" "$(files_of "$SOURCE/examples")"
  check "the examples as they are in the sources" same_files "$unpacked/$examples" "$SOURCE/examples"
  check "the examples' files 644, their folders 755" examples_modes_are_plain "$package"
  check "md5sums holds each example" equals \
    "$(dpkg-deb -I "$package" md5sums | grep " $examples/" | LC_ALL=C sort -k 2)" \
    "$(cd "$unpacked" && examples_of_sources "usr/share/doc/buildstamp/" | xargs md5sum)"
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

# A fresh Debian system, as a WSL user has it: a package of the other processor
# is refused, and README's commands add the release's repository (a flat one,
# trusted through the key that its .sources names), from the folder of the
# release that the user downloaded, /srv/release. A changed InRelease is
# refused at the first update, and ignored for the index kept after one, as
# README says in the words that apt prints.
cache=${BUILDSTAMP_DEBIAN_CACHE:-/var/tmp/buildstamp-debian}
in_system() {  # in_system ROOT COMMAND...: with a /proc of its own, gone with it
  unshare --fork --pid --mount-proc="$1/proc" chroot "$1" /usr/bin/env -i \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 TZ=UTC DEBIAN_FRONTEND=noninteractive "${@:2}"
}
# README's commands, run as root, where sudo adds nothing, in the release's folder;
# an apt without a terminal asks nothing.
add_repository=$(code_block "$SOURCE/README.md" sh "sudo install -d /etc/apt/keyrings")
add_repository=${add_repository//file:\/path\/to\/apt/file:\/srv\/release\/apt}
install_file=$(code_block "$SOURCE/README.md" sh "sudo apt install ./")
install_file=${install_file//<version>/$version}
# README quotes the text, lines joined as a reader reads them, and the last run
# printed it.
quoted_and_printed() {  # quoted_and_printed TEXT
  tr '\n' ' ' <"$SOURCE/README.md" | grep -qF -- "$1" || { echo "README lacks it" >&2; return 1; }
  cat "$OUT" "$ERR" | grep -qF -- "$1" && return
  echo "not printed; the run printed:" >&2
  cat "$OUT" "$ERR" >&2
  return 1
}
for codename in bookworm trixie; do
  begin "apt on a fresh Debian $codename"
  run "$HERE/debian_system.sh" "$codename" "$cache/$codename.tar"
  check "the system is made" equals "$status" 0 || continue
  root=$WORK/debian-$codename
  mkdir "$root"
  tar -C "$root" -xf "$cache/$codename.tar"
  rm -f "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d/"*
  cp -r "$WORK/release" "$root/srv/release"
  run in_system "$root" bash -c 'cd /srv/release && apt install -y "./$1"' _ \
    "buildstamp_${version}_arm64.deb"
  check "apt refuses the arm64 package" equals "$status" 100
  for quote in "buildstamp:arm64 : Depends: libc6:arm64 (>= 2.35) but it is not installable" \
    "Unable to correct problems, you have held broken packages."; do
    check "as README quotes: $quote" quoted_and_printed "$quote"
  done
  run in_system "$root" dpkg -i "/srv/release/buildstamp_${version}_arm64.deb"
  check "dpkg refuses it" equals "$status" 1
  quote="package architecture (arm64) does not match system (amd64)"
  check "as README quotes: $quote" quoted_and_printed "$quote"
  # README's install from the package file and its uninstall, which keeps the unit.
  run in_system "$root" bash -c 'sudo() { "$@"; }; cd /srv/release && eval "$1"' _ "$install_file"
  check "README's install of the package file" equals "$status" 0
  DIR=$root/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  UNIT=$DIR/BuildInfo.pas
  mkdir -p "$DIR"
  run in_system "$root" buildstamp
  check "its program writes a whole unit under /mnt/c" unit_matches "$(literal_in_unit)"
  # It asks whether to go on, and the user says yes.
  run in_system "$root" bash -c 'sudo() { "$@"; }; eval "$1" <<<Y' _ "sudo apt remove buildstamp"
  check "README's uninstall" equals "$status" 0
  check "takes the program" test ! -e "$root/usr/bin/buildstamp"
  check "and leaves the unit" unit_matches "$(literal_in_unit)"
  rm -rf "$root/mnt/c"
  # A line of the signed text changed, which the signature alone catches.
  sed -i 's/^Label: .*/&, altered/' "$root/srv/release/apt/InRelease"
  run in_system "$root" bash -c 'sudo() { "$@"; }; cd /srv/release && eval "$1"' _ "$add_repository"
  check "README's commands fail on an altered InRelease" test "$status" -ne 0
  quote="InRelease' is not signed."
  check "as README quotes: $quote" quoted_and_printed "$quote"
  check "and install nothing" test ! -e "$root/usr/bin/buildstamp"
  cp "$WORK/release/apt/InRelease" "$root/srv/release/apt/InRelease"
  run in_system "$root" bash -c 'sudo() { "$@"; }; cd /srv/release && eval "$1"' _ "$add_repository"
  check "README's commands install buildstamp" equals "$status" 0
  check "the program at /usr/bin/buildstamp" test -x "$root/usr/bin/buildstamp"
  DIR=$root/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  UNIT=$DIR/BuildInfo.pas
  mkdir -p "$DIR"
  run in_system "$root" buildstamp
  check "its program writes a whole unit under /mnt/c" unit_matches "$(literal_in_unit)"
  sed -i 's/^Label: .*/&, altered/' "$root/srv/release/apt/InRelease"
  run in_system "$root" apt update
  check "a later update over an altered InRelease: status 0" equals "$status" 0
  invalid=$([[ $codename == bookworm ]] && echo BADSIG || echo "Message has been manipulated")
  for quote in "$invalid" "The repository is not updated and the previous index files will be used."; do
    check "as README quotes: $quote" quoted_and_printed "$quote"
  done
done

finish
