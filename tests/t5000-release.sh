#!/usr/bin/env bash
# The release as scripts/release makes it, signed with throwaway keys: each
# archive holds the program, the README, the licence and the build files of
# examples/, as the sources have them; each program carries an Authenticode
# signature that osslsigncode verifies against the test CA, keeps its header,
# and writes the unit under Wine; each Debian package (amd64, arm64) carries the
# licence, README and the examples (listed in its md5sums), passes lintian,
# installs into a scratch root, and its program writes the unit there; the
# sources are the files that git tracks; the sums match and their OpenPGP
# signature too, checked as README says. The same sources make the same signed
# release, a timestamped one is made again from its detached signatures, a
# release made over an earlier one keeps nothing of it, a later release is made
# over this one, and a key that does not sign or a folder that holds other
# files stops it with nothing written. And what a Windows program says of
# itself: its version resource and manifest. (The releases on fresh Debian
# systems: t5010 and t5020.)
#
# The release builds every program itself, from the sources, so its cases run
# for the Linux build alone. What several cases take (the keys, the signed and
# the unsigned release, a copy of the sources, a later release) is made once,
# by the first case that needs it, and the case named for it checks the making.
# Usage: t5000-release.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/expected_output.sh"
setup_program "$@"
# shellcheck source=tests/release_keys.sh
source "$TESTS/release_keys.sh"

prereq NATIVE "only for the Linux build" test "$PROGRAM" = native

SOURCE=$(realpath "$TESTS/..")
version=$(sed -n 's/^project(buildstamp VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")
later=${version%.*}.$((${version##*.} + 1))
zips="buildstamp-$version-windows-x64.zip buildstamp-$version-windows-x86.zip"
debs="buildstamp_${version}_amd64.deb buildstamp_${version}_arm64.deb"
sources=buildstamp-$version.tar.gz
# The files of every release, in the order files_of gives them.
released="$zips $sources $debs"
signatures="signatures/buildstamp-$version-windows-x64.p7s signatures/buildstamp-$version-windows-x86.p7s"
# What the cases make lies in the suite's own folder, which a run that only
# lists has not.
KEYS=${WORK:-}/keys
export GNUPGHOME=$KEYS/gnupg
signing=(--sign "$KEYS/signer.p12" --password-file "$KEYS/password")
copy=${WORK:-}/copy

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
# The files of a folder with the time each was last written, one a line.
times_of() { (cd "$1" && find . -type f -printf '%P %T@\n' | LC_ALL=C sort); }
# Each file of the release GOT is the same bytes as that of the release EXPECTED.
same_files() {  # same_files GOT EXPECTED
  local file failed=0
  for file in $(files_of "$1"); do
    same_bytes "$1/$file" "$2/$file" 2>/dev/null || { echo "$file differs" >&2; failed=1; }
  done
  return $failed
}

# --- What the cases share, made once --------------------------------------------

# Runs the command the first time that a case needs what it makes; what it
# printed and its status stay in $WORK/NAME.*, for the case that checks that
# making (as_made), and a later call finds them there, made or failed.
made_once() {  # made_once NAME COMMAND...
  if [[ ! -e $WORK/$1.status ]]; then
    printf '%s' "${*:2}" >"$WORK/$1.command"
    "${@:2}" >"$WORK/$1.out" 2>"$WORK/$1.err"
    echo "$?" >"$WORK/$1.status"
  fi
  [[ $(cat "$WORK/$1.status") == 0 ]] && return
  tail -n 20 "$WORK/$1.err" >&2
  return 1
}
# The making of NAME as the case's last run, for that making's checks.
as_made() {  # as_made NAME
  cp "$WORK/$1.out" "$OUT"
  cp "$WORK/$1.err" "$ERR"
  last_run=$(cat "$WORK/$1.command")
  status=$(cat "$WORK/$1.status")
}

# The throwaway keys of tests/release_keys.sh, and another OpenPGP key, which
# must not do for the published one. gpg's agent, which their making and each
# signing start, ends with the case.
make_keys() {
  local status
  make_release_keys "$KEYS"
  status=$?
  echo "${openpgp_key:-}" >"$WORK/openpgp_key"
  mkdir -m 700 "$WORK/other-gnupg"
  GNUPGHOME=$WORK/other-gnupg gpg --batch --quiet --passphrase '' \
    --quick-gen-key 'other <other@buildstamp.invalid>' default default never 2>/dev/null
  GNUPGHOME=$WORK/other-gnupg gpg --batch --armor --export >"$WORK/other.asc"
  GNUPGHOME=$WORK/other-gnupg gpgconf --kill gpg-agent
  gpg --dearmor <"$WORK/other.asc" >"$WORK/other.gpg"
  return "$status"
}
throwaway_keys() {
  when_finished ignore_failure gpgconf --kill gpg-agent
  made_once keys make_keys || return
  openpgp_key=$(cat "$WORK/openpgp_key")
  [[ -s $WORK/other.gpg ]]
}

# The test CA's timestamp authority, on 127.0.0.1 until the case ends.
timestamp_authority() {
  [[ -z ${timestamp_pid:-} ]] || return 0
  start_timestamp_authority "$KEYS" >>"$WORK/timestamp-authority.log" 2>&1
  when_finished kill "$timestamp_pid"
}

# The release to publish, both keys given and no timestamp, from the sources
# themselves, in $WORK/release.
signed_release() {
  throwaway_keys || return
  made_once release "$SOURCE/scripts/release" "${signing[@]}" --openpgp "$openpgp_key" \
    "$WORK/release"
}

# A copy of the sources elsewhere. The releases made from it build in folders of
# its own, each on what the one before built.
sources_copy() {
  [[ -d $copy ]] && return
  mkdir "$copy.partial" &&
    tar -C "$SOURCE" --exclude=./build --exclude=./release -cf - . | tar -C "$copy.partial" -xf - &&
    mv "$copy.partial" "$copy"
}

# README's release command, with its default folder, in the copy: the release
# without keys, taken out of the copy to $WORK/unsigned.
unsigned_release() {
  sources_copy || return
  local command
  command=$(code_block "$SOURCE/README.md" sh "scripts/release [FOLDER]")
  made_once unsigned bash -c 'cd "$1" && eval "$2" && mv release "$3"' _ "$copy" \
    "${command/ \[FOLDER\]/}" "$WORK/unsigned"
}

# README's command for a release to publish, every key given, in the copy: its
# placeholders filled in with the throwaway keys and the authority here, and the
# release made into $WORK/published.
published_release() {
  throwaway_keys && sources_copy || return
  [[ -e $WORK/published.status ]] || timestamp_authority
  local command
  command=$(code_block "$SOURCE/README.md" sh "scripts/release --sign")
  command=${command//signer.p12/$KEYS/signer.p12}
  command=${command//password.txt/$KEYS/password}
  command=${command//URL/${timestamp_url:-}}
  command=${command//KEYID/$openpgp_key}
  command=${command//\[FOLDER\]/$WORK/published}
  made_once published bash -c 'cd "$1" && eval "$2"' _ "$copy" "$command"
}

# A later release for the upgrade, in $WORK/later: the copy's sources with the
# version raised, which are given back their own version after. It is made into
# a folder that holds the release of this version, as a releaser's folder does.
release_of_later_version() {
  cp -r "$WORK/unsigned" "$WORK/later" &&
    sed -i "s/^project(buildstamp VERSION $version/project(buildstamp VERSION $later/" \
      "$copy/CMakeLists.txt" || return
  "$copy/scripts/release" --openpgp "$openpgp_key" "$WORK/later"
  local status=$?
  cp "$SOURCE/CMakeLists.txt" "$copy/CMakeLists.txt"
  return "$status"
}
later_release() {
  throwaway_keys && unsigned_release || return
  made_once later release_of_later_version
}

# --- The keys and the signed release ----------------------------------------------

test_case --needs=NATIVE "the throwaway keys" <<'CASE'
throwaway_keys 2>/dev/null
as_made keys
check "made" equals "$status" 0
check "another key" test -s "$WORK/other.gpg"
timestamp_authority
check "the timestamp authority listens" test -s "$KEYS/tsa.port"
CASE

test_case --needs=NATIVE "making the signed release" <<'CASE'
given "the throwaway keys are made" throwaway_keys
signed_release 2>/dev/null
as_made release
check "scripts/release succeeds" equals "$status" 0
check "it says nothing is unsigned" bash -c '! grep "^unsigned:" "$1"' _ "$OUT"
cd "$WORK/release"
check "exactly these files" equals "$(files_of .)" "SHA256SUMS SHA256SUMS.asc apt/InRelease \
apt/Packages apt/Release apt/buildstamp.asc apt/$(sed 's| | apt/|' <<<"$debs") $released $signatures "
check "the sums match" sha256sum --quiet -c SHA256SUMS
# The repository's index as Debian's archive tool writes it, field for field
# where both write one, and Release's sum of it as that tool gives it.
index_fields() {
  grep -E '^(Package|Version|Architecture|Installed-Size|Depends|Filename|Size|SHA256): ' |
    LC_ALL=C sort
}
check "the index as apt-ftparchive writes it" equals "$(index_fields <apt/Packages)" \
  "$(cd apt && apt-ftparchive packages . 2>/dev/null | index_fields)"
check "Release's sum of the index as apt-ftparchive gives it" equals \
  "$(sed -n '/^SHA256:/,$p' apt/Release | grep ' Packages$' | tr -s ' ')" \
  "$(apt-ftparchive release apt | sed -n '/^SHA256:/,/^[^ ]/p' | grep ' Packages$' | tr -s ' ')"
check "the sums of the five" equals "$(cut -d ' ' -f 3 SHA256SUMS | LC_ALL=C sort | tr '\n' ' ')" "$released "
case_folder
gpg --dearmor <apt/buildstamp.asc >"$here/buildstamp.gpg"
check "gpgv verifies SHA256SUMS.asc" gpgv --keyring "$here/buildstamp.gpg" SHA256SUMS.asc SHA256SUMS
sed 's/^./0/' SHA256SUMS >"$here/SHA256SUMS.altered"
check "gpgv refuses SHA256SUMS altered" \
  bash -c '! gpgv --keyring "$1" SHA256SUMS.asc "$2"' _ "$here/buildstamp.gpg" "$here/SHA256SUMS.altered"
CASE

# README's commands that check a download, as a reader copies them, in a copy of
# the release and with a GnuPG home of no keys: gpgv trusts the key file alone.
test_case --needs=NATIVE "README's check of a download" <<'CASE'
given "the signed release is made" signed_release
case_folder
mkdir "$here/download" "$here/no-keys"
cp -r "$WORK/release/." "$here/download/"
run env GNUPGHOME="$here/no-keys" bash -ec 'cd "$1"; eval "$2"' _ "$here/download" \
  "$(code_block "$SOURCE/README.md" sh "gpg --dearmor")"
check "the commands succeed" equals "$status" 0
check "gpgv: \"Good signature from\"" grep -q '^gpgv: Good signature from ' "$ERR"
check "an OK for each of the five" equals "$(grep -c ': OK$' "$OUT")" 5
check "gpgv refuses it with another key" \
  bash -c '! gpgv --keyring "$1" "$2/SHA256SUMS.asc" "$2/SHA256SUMS"' _ "$WORK/other.gpg" \
  "$here/download"
# Run again where the key file of the first time stands, as for a later release:
# the first command keeps that file, which the check then takes.
cp "$here/download/buildstamp.gpg" "$here/kept.gpg"
check_download=$(code_block "$SOURCE/README.md" sh "gpg --dearmor")
run env GNUPGHOME="$here/no-keys" bash -c 'cd "$1"; eval "$2"' _ "$here/download" \
  "$(head -n 1 <<<"$check_download")"
check "over a key file already there, the first command fails" test "$status" -ne 0
check "and keeps that file" same_bytes "$here/download/buildstamp.gpg" "$here/kept.gpg"
run env GNUPGHOME="$here/no-keys" bash -ec 'cd "$1"; eval "$2"' _ "$here/download" \
  "$(sed 1d <<<"$check_download")"
check "the check goes on with the kept key" equals "$status" 0
# The one package a user took, with the sums, their signature and the key, laid
# out as the release has them, in a folder whose path has a space.
mkdir -p "$here/one file/apt"
cp "$WORK/release/"{SHA256SUMS,SHA256SUMS.asc,"buildstamp_${version}_amd64.deb"} "$here/one file/"
cp "$WORK/release/apt/buildstamp.asc" "$here/one file/apt/"
run env GNUPGHOME="$here/no-keys" bash -ec 'cd "$1"; eval "$2"' _ "$here/one file" \
  "$(code_block "$SOURCE/README.md" sh "gpg --dearmor")"
check "the commands succeed for the one package" equals "$status" 0
check "one OK, the package's" equals "$(grep ': OK$' "$OUT")" "buildstamp_${version}_amd64.deb: OK"
CASE

# --- Releases made again, and with other keys --------------------------------------

# The same sources make the same release, byte for byte, wherever they lie and
# whenever they are built; a signature without a timestamp is made the same too.
test_case --needs=NATIVE "a second signed release from a copy of the sources" <<'CASE'
given "the signed release is made" signed_release
given "the copy of the sources is made" sources_copy
case_folder
run "$copy/scripts/release" "${signing[@]}" "$here/second-release"
check "scripts/release succeeds" equals "$status" 0
check "it says, in one line, that SHA256SUMS is unsigned" \
  equals "$(grep "^unsigned:" "$OUT")" "unsigned: SHA256SUMS, with no APT repository (no --openpgp)"
check "the sums, the archives, the packages and the signatures" \
  equals "$(files_of "$here/second-release")" "SHA256SUMS $released $signatures "
check "each the same bytes as in the first" same_files "$here/second-release" "$WORK/release"
CASE

# A timestamp differs each time: the release is made again from its detached
# signatures, attached to programs built anew without any key.
test_case --needs=NATIVE "a timestamped release, made again from its signatures" <<'CASE'
given "the throwaway keys are made" throwaway_keys
given "the copy of the sources is made" sources_copy
case_folder
timestamp_authority
run "$copy/scripts/release" "${signing[@]}" --timestamp "$timestamp_url" "$here/stamped"
check "scripts/release succeeds" equals "$status" 0
for target in windows-x86 windows-x64; do
  unzip -q -d "$here/stamped-$target" "$here/stamped/buildstamp-$version-$target.zip"
  check "the $target program verified, with its timestamp" \
    signed_by_test_ca "$here/stamped-$target/buildstamp.exe" timestamped
done
run "$SOURCE/scripts/release" --signatures "$here/stamped/signatures" "$here/reproduced"
check "scripts/release --signatures succeeds" equals "$status" 0
check "the same files" equals "$(files_of "$here/reproduced")" "$(files_of "$here/stamped")"
check "each the same bytes" same_files "$here/reproduced" "$here/stamped"
# Each program's signature given for the other program.
mkdir "$here/swapped"
for target in windows-x86 windows-x64; do
  other=$([[ $target == windows-x86 ]] && echo windows-x64 || echo windows-x86)
  cp "$here/stamped/signatures/buildstamp-$version-$other.p7s" \
    "$here/swapped/buildstamp-$version-$target.p7s"
done
run "$SOURCE/scripts/release" --signatures "$here/swapped" "$here/swapped-release"
check "signatures of other programs refused" \
  bash -c '[[ $1 -ne 0 ]] && grep -q "does not sign this windows-x86 program" "$2"' _ "$status" "$ERR"
CASE

# README's release command, with its default folder, in the copy of the sources.
test_case --needs=NATIVE "a release without keys" <<'CASE'
given "the copy of the sources is made" sources_copy
unsigned_release 2>/dev/null
as_made unsigned
check "scripts/release succeeds" equals "$status" 0
check "exactly the six files" equals "$(files_of "$WORK/unsigned")" "SHA256SUMS $released "
check "it says so in one line" equals "$(grep "^unsigned:" "$OUT")" \
  "unsigned: the Windows programs (no --sign); SHA256SUMS, with no APT repository (no --openpgp)"
CASE

# README's command for a release to publish, every key given, and its way of
# making that release again from the published signatures and sums.
test_case --needs=NATIVE "README's signed release, made again as README says" <<'CASE'
given "the signed release is made" signed_release
given "the copy of the sources is made" sources_copy
published_release 2>/dev/null
as_made published
check "scripts/release succeeds" equals "$status" 0
check "it says nothing is unsigned" bash -c '! grep "^unsigned:" "$1"' _ "$OUT"
check "the files of a signed release" equals "$(files_of "$WORK/published")" \
  "$(files_of "$WORK/release")"
case_folder
for target in windows-x86 windows-x64; do
  unzip -q -d "$here/published-$target" "$WORK/published/buildstamp-$version-$target.zip"
  check "the $target program verified, with its timestamp" \
    signed_by_test_ca "$here/published-$target/buildstamp.exe" timestamped
done
when_finished rm -rf "$copy/published" "$copy/rebuilt"
ln -s "$WORK/published" "$copy/published"
run bash -c 'cd "$1" && eval "$2"' _ "$copy" \
  "$(code_block "$SOURCE/README.md" sh "scripts/release --signatures")"
check "README's commands succeed" equals "$status" 0
check "every file: OK" equals "$(grep -c ': OK$' "$OUT")" 5
CASE

test_case --needs=NATIVE "a release from the detached signatures, with the OpenPGP key" <<'CASE'
given "the signed release is made" signed_release
given "README's signed release is made" published_release
case_folder
run "$copy/scripts/release" --signatures "$WORK/published/signatures" --openpgp "$openpgp_key" \
  "$here/signatures-openpgp"
check "scripts/release succeeds" equals "$status" 0
check "it says nothing is unsigned" bash -c '! grep "^unsigned:" "$1"' _ "$OUT"
check "the files of a signed release" equals "$(files_of "$here/signatures-openpgp")" \
  "$(files_of "$WORK/release")"
CASE

# A release made into a folder that holds an earlier one holds its own files
# alone: without keys over a signed one, no signature or repository is left;
# with the OpenPGP key alone over an unsigned one, it says what stays unsigned.
test_case --needs=NATIVE "a release without keys, over a signed one" <<'CASE'
given "the signed release is made" signed_release
given "the copy of the sources is made" sources_copy
case_folder
cp -r "$WORK/release" "$here/over-signed"
run "$copy/scripts/release" "$here/over-signed"
check "scripts/release succeeds" equals "$status" 0
check "exactly the six files" equals "$(files_of "$here/over-signed")" "SHA256SUMS $released "
check "the sums match" bash -c 'cd "$1" && sha256sum --quiet -c SHA256SUMS' _ "$here/over-signed"
CASE

test_case --needs=NATIVE "a release with the OpenPGP key alone, over one without keys" <<'CASE'
given "the throwaway keys are made" throwaway_keys
given "the release without keys is made" unsigned_release
case_folder
cp -r "$WORK/unsigned" "$here/openpgp-only"
run "$copy/scripts/release" --openpgp "$openpgp_key" "$here/openpgp-only"
check "scripts/release succeeds" equals "$status" 0
check "it says so in one line" equals "$(grep "^unsigned:" "$OUT")" \
  "unsigned: the Windows programs (no --sign)"
check "the sums, their signature and the repository" equals "$(files_of "$here/openpgp-only")" \
  "SHA256SUMS SHA256SUMS.asc apt/InRelease apt/Packages apt/Release apt/buildstamp.asc \
apt/$(sed 's| | apt/|' <<<"$debs") $released "
# The published key, as a key file: what gpg --dearmor makes of the release's
# apt/buildstamp.asc.
gpg --batch --export "$openpgp_key" >"$here/buildstamp.gpg"
check "gpgv verifies SHA256SUMS.asc" \
  bash -c 'cd "$1" && gpgv --keyring "$2" SHA256SUMS.asc SHA256SUMS' _ "$here/openpgp-only" \
  "$here/buildstamp.gpg"
CASE

# A key that does not sign, tried before anything is built: the release stops at
# once with a line of its own, and the folder, which holds an earlier release,
# stays as it was.
while IFS='|' read -r what options said; do
  test_case --needs=NATIVE "a release with $what, over an earlier one" <<'CASE'
  given "the throwaway keys are made" throwaway_keys
  given "the release without keys is made" unsigned_release
  case_folder
  mkdir -m 700 "$here/no-keys"
  echo wrong >"$here/wrong-password"
  cp -r "$WORK/unsigned" "$here/earlier"
  before=$(times_of "$here/earlier")
  eval "options=($options)"
  run env GNUPGHOME="$here/no-keys" "$copy/scripts/release" "${options[@]}" "$here/earlier"
  check "status 2" equals "$status" 2
  check "its own line says why" grep -qF "scripts/release: $(eval "echo \"$said\"")" "$ERR"
  # The same sources would write the same bytes: the times tell that nothing was.
  check "nothing written there" equals "$(times_of "$here/earlier")" "$before"
CASE
done <<'EOF'
an OpenPGP key that GNUPGHOME lacks|--openpgp "$openpgp_key"|cannot sign with the OpenPGP key $openpgp_key
a PKCS#12 file that the password does not open|--sign "$KEYS/signer.p12" --password-file "$here/wrong-password"|$KEYS/signer.p12 does not open with the password
EOF

# A release that fails in its middle, at the build of a program, over an earlier
# release: it stops with the build's failure, and the folder stays as it was,
# for the release is made elsewhere and moved in at its end.
test_case --needs=NATIVE "a release whose build fails, over an earlier one" <<'CASE'
given "the release without keys is made" unsigned_release
case_folder
mkdir "$here/sources"
tar -C "$SOURCE" --exclude=./build --exclude=./release --exclude=./.git -cf - . |
  tar -C "$here/sources" -xf -
echo 'this line does not compile' >>"$here/sources/src/main.cpp"
cp -r "$WORK/unsigned" "$here/earlier"
before=$(times_of "$here/earlier")
run bash -c 'cd "$1" && scripts/release "$2"' _ "$here/sources" "$here/earlier"
check "it fails" test "$status" -ne 0
check "at the compiler's error" grep -q "main.cpp:.*error" "$ERR"
check "the folder as it was" equals "$(files_of "$here/earlier")" "SHA256SUMS $released "
check "nothing written there" equals "$(times_of "$here/earlier")" "$before"
CASE

# A folder that holds anything but a release is refused, and nothing in it is
# touched: the release replaces the files of an earlier one alone.
test_case --needs=NATIVE "a release into a folder that holds other files" <<'CASE'
given "the release without keys is made" unsigned_release
case_folder
cp -r "$WORK/unsigned" "$here/mixed"
echo "the releaser's own notes" >"$here/mixed/notes.txt"
before=$(times_of "$here/mixed")
run "$copy/scripts/release" "$here/mixed"
check "status 2" equals "$status" 2
check "its own line names the file" grep -q "^scripts/release: .* not a release's.*: notes.txt$" "$ERR"
check "the folder as it was" equals "$(files_of "$here/mixed")" "SHA256SUMS $released notes.txt "
check "nothing written there" equals "$(times_of "$here/mixed")" "$before"
CASE

# A release folder whose path has a space, and which is not there yet.
test_case --needs=NATIVE "a release into a folder whose path has a space" <<'CASE'
given "the release without keys is made" unsigned_release
case_folder
run "$copy/scripts/release" "$here/my releases/1.0"
check "scripts/release succeeds" equals "$status" 0
check "the release's files" equals "$(files_of "$here/my releases/1.0")" "SHA256SUMS $released "
check "each the same bytes as the release without keys" same_files "$here/my releases/1.0" "$WORK/unsigned"
CASE

# README's throwaway keys for a trial, made and used as README says, in the copy
# of the sources: the release is signed with them, and each signature checks
# against them.
test_case --needs=NATIVE "README's trial keys sign a release" <<'CASE'
given "the copy of the sources is made" sources_copy
case_folder
commands=$(code_block "$SOURCE/README.md" sh "export GNUPGHOME=\$(mktemp -d)")
check "README gives the commands" test -n "$commands"
# mktemp's folders land in the case's own; gpg's agent ends with the commands.
run env TMPDIR="$here" bash -ec 'cd "$1"; trap "gpgconf --kill gpg-agent" EXIT; eval "$2"; cp -r "$trial/." "$3"' \
  _ "$copy" "$commands" "$here/trial"
check "they succeed" equals "$status" 0
check "nothing unsigned" bash -c '! grep "^unsigned:" "$1"' _ "$OUT"
check "no key left outside its PKCS#12 file" test ! -e "$here/trial/key.pem"
release=$here/trial/release
gpg --dearmor <"$release/apt/buildstamp.asc" >"$here/trial.gpg"
check "gpgv verifies the sums with the trial's key" \
  gpgv --keyring "$here/trial.gpg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS"
unzip -q -d "$here/x86" "$release/buildstamp-$version-windows-x86.zip"
check "osslsigncode verifies a program with the trial's certificate, as README says" \
  osslsigncode verify -CAfile "$here/trial/cert.pem" -in "$here/x86/buildstamp.exe"
CASE

# The sources that the release holds are the checkout's files that git tracks,
# as they stand, under one folder of the version's name.
test_case --needs=NATIVE "the sources of the release" <<'CASE'
given "the signed release is made" signed_release
case_folder
tar -C "$here" -xzf "$WORK/release/$sources"
check "one folder, buildstamp-$version" equals "$(ls "$here")" "buildstamp-$version"
check "the files that git tracks" equals "$(files_of "$here/buildstamp-$version")" \
  "$(git -C "$SOURCE" ls-files | LC_ALL=C sort | tr '\n' ' ')"
check "each as it stands in the checkout" same_files "$here/buildstamp-$version" "$SOURCE"
check "owned by root, no one else may write them" equals \
  "$(tar -tvzf "$WORK/release/$sources" | awk '{ print $1 " " $2 }' | sed 's/^-rw[x-]/-/' | sort -u | tr '\n' ' ')" \
  "-r--r-- 0/0 -r-xr-x 0/0 "
CASE

# --- What the release holds ---------------------------------------------------------

# Each archive's program, run from where it was unpacked, writes the unit, in a
# Wine prefix that the two archives share.
for target in windows-x86 windows-x64; do
  test_case --needs=NATIVE "the $target archive" <<'CASE'
  given "the signed release is made" signed_release
  given "the release without keys is made" unsigned_release
  case_folder
  archive=buildstamp-$version-$target.zip
  check "the program, the README, the licence and the examples" \
    equals "$(unzip -Z1 "$WORK/release/$archive" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')" \
    "$({ printf '%s\n' LICENSE README.md buildstamp.exe; examples_of_sources; } | LC_ALL=C sort |
      tr '\n' ' ')"
  unzip -q -d "$here/$target" "$WORK/release/$archive"
  check "the examples as they are in the sources" same_files "$here/$target/examples" "$SOURCE/examples"
  for file in README.md LICENSE; do
    check "$file as it is in the sources" same_bytes "$here/$target/$file" "$SOURCE/$file"
  done
  program=$here/$target/buildstamp.exe
  check "its program verified against the test CA" signed_by_test_ca "$program"
  # One byte of the code, which the signature covers, changed.
  cp "$program" "$here/altered.exe"
  printf '\xcc' | dd of="$here/altered.exe" bs=1 seek=1100 conv=notrunc status=none
  check "one byte changed, refused" refused_by_osslsigncode "$here/altered.exe"
  # Signing adds the signature and nothing else.
  unzip -q -d "$here/unsigned-$target" "$WORK/unsigned/$archive"
  osslsigncode remove-signature -in "$program" -out "$here/without-signature.exe" >/dev/null
  check "without its signature, the unsigned release's program" \
    same_bytes "$here/without-signature.exe" "$here/unsigned-$target/buildstamp.exe"
  if [[ $target == windows-x86 ]]; then
    header=(i686-w64-mingw32-objdump "$program" pei-i386 010b)
  else
    header=(x86_64-w64-mingw32-objdump "$program" pei-x86-64 020b)
  fi
  run bash "$TESTS/check_pe_header.sh" "${header[@]}"
  check "its header: a console program that imports system DLLs only" equals "$status" 0
  prefix=$WORK/wine-prefix
  when_finished ignore_failure env WINEPREFIX="$prefix" /usr/lib/wine/wineserver64 -k
  DIR=$prefix/drive_c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  UNIT=$DIR/BuildInfo.pas
  rm -rf "$DIR"
  mkdir -p "$DIR"
  run "$TESTS/wine_run.sh" "$prefix" "$program"
  check "status 0" equals "$status" 0
  check "nothing printed" bash -c '[[ ! -s $1 && ! -s $2 ]]' _ "$OUT" "$ERR"
  check "a whole unit" unit_matches "$(literal_in_unit)"
CASE
done

# Each package's program, installed into a scratch root, writes the unit; the
# arm64 one runs through qemu's user mode, with an arm64 system root of its own.
# Its drive C:, /mnt/c, lies on a file system of the case's own over /mnt.
for architecture in amd64 arm64; do
  test_case --needs=NATIVE "the $architecture package" <<'CASE'
  given "the signed release is made" signed_release
  case_folder
  package=$WORK/release/buildstamp_${version}_$architecture.deb
  # lintian's notes below warnings stand: the compiler's .comment section, and
  # neither every symbol bound at start (bindnow) nor fortified C library calls,
  # hardening that a tool which reads no input has no use for.
  run lintian --fail-on error,warning "$package"
  check "lintian finds no error or warning" equals "$status" 0
  check "its version" equals "$(dpkg-deb -f "$package" Version)" "$version"
  check "its architecture" equals "$(dpkg-deb -f "$package" Architecture)" "$architecture"
  # Its dependencies are those Debian's own tool finds from the program's symbols;
  # this machine holds the C library's symbols file for amd64 only.
  if [[ $architecture == amd64 ]]; then
    mkdir -p "$here/shlibdeps/debian"
    dpkg-deb -x "$package" "$here/shlibdeps/root"
    printf 'Source: buildstamp\n\nPackage: buildstamp\nArchitecture: any\n' \
      >"$here/shlibdeps/debian/control"
    check "its dependencies as dpkg-shlibdeps finds them" equals \
      "$(cd "$here/shlibdeps" && dpkg-shlibdeps -O -e root/usr/bin/buildstamp 2>/dev/null)" \
      "shlibs:Depends=$(dpkg-deb -f "$package" Depends)"
  fi
  check "the program's processor" \
    grep -q "$([[ $architecture == amd64 ]] && echo x86-64 || echo aarch64)" \
    <(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/bin/buildstamp | file -)
  copyright=$(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/share/doc/buildstamp/copyright)
  check "the MIT licence, as Expat" grep -qx 'License: Expat' <<<"$copyright"
  check "this README, as it is in the sources" same_bytes \
    <(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/share/doc/buildstamp/README.md) "$SOURCE/README.md"
  # The manual page, a user's one reference, names the package's README and its
  # examples, and each path of the package that it names is there.
  named=$(grep -o '/usr/share/doc/buildstamp/[^ ]*' "$SOURCE/packaging/buildstamp.1" | LC_ALL=C sort -u)
  for path in /usr/share/doc/buildstamp/README.md /usr/share/doc/buildstamp/examples/; do
    check "the manual page names $path" grep -qxF "$path" <<<"$named"
  done
  for path in $named; do
    check "$path in the package" grep -qE " \.${path%/}/?\$" <(dpkg-deb -c "$package")
  done
  # The licence text of the package is the LICENSE file's, paragraph for paragraph.
  check "the licence text of LICENSE" equals \
    "$(sed -n '/^License: Expat$/,$p' <<<"$copyright" | sed '1,/^License: Expat$/d' |
      sed 's/^ //; s/^\.$//')" \
    "$(sed '1,/^Copyright/d' "$SOURCE/LICENSE" | sed '1{/^$/d}')"
  # The examples, byte for byte, plain modes, and each in the package's md5sums.
  examples=usr/share/doc/buildstamp/examples
  unpacked=$here/unpacked
  dpkg-deb -x "$package" "$unpacked"
  check "the examples of the sources" \
    equals "$(files_of "$unpacked/$examples")" "$(files_of "$SOURCE/examples")"
  check "the examples as they are in the sources" same_files "$unpacked/$examples" "$SOURCE/examples"
  check "the examples' files 644, their folders 755" examples_modes_are_plain "$package"
  check "md5sums holds each example" equals \
    "$(dpkg-deb -I "$package" md5sums | grep " $examples/" | LC_ALL=C sort -k 2)" \
    "$(cd "$unpacked" && examples_of_sources "usr/share/doc/buildstamp/" | xargs md5sum)"
  root=$here/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  # The scratch root has no C library of its own: the machine's, or qemu's
  # system root, serves.
  run dpkg --root="$root" --force-depends --force-architecture -i "$package"
  check "installs into a scratch root" equals "$status" 0
  check "the program at /usr/bin/buildstamp" test -x "$root/usr/bin/buildstamp"
  given "a file system of the case's own over /mnt" mount -t tmpfs buildstamp-release /mnt
  when_finished umount /mnt
  DIR=/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  UNIT=$DIR/BuildInfo.pas
  mkdir -p "$DIR"
  if [[ $architecture == amd64 ]]; then
    run "$root/usr/bin/buildstamp"
  else
    run "$TESTS/arm64_run.sh" "$WORK/arm64-system" "$root/usr/bin/buildstamp"
  fi
  check "status 0" equals "$status" 0
  check "a whole unit under /mnt/c" unit_matches "$(literal_in_unit)"
CASE
done

# --- A later release ----------------------------------------------------------------

# A later release for an upgrade: the same sources with the version raised.
test_case --needs=NATIVE "a later release, $later" <<'CASE'
given "the throwaway keys are made" throwaway_keys
given "the release without keys is made" unsigned_release
later_release 2>/dev/null
as_made later
check "scripts/release succeeds" equals "$status" 0
check "its packages" test -s "$WORK/later/apt/buildstamp_${later}_amd64.deb" \
  -a -s "$WORK/later/apt/buildstamp_${later}_arm64.deb"
# Made over the release of $version: nothing of that one is left beside it.
check "its files alone, none of $version" equals "$(files_of "$WORK/later")" "SHA256SUMS SHA256SUMS.asc \
apt/InRelease apt/Packages apt/Release apt/buildstamp.asc apt/$(sed 's| | apt/|' <<<"${debs//$version/$later}") \
${released//$version/$later} "
check "its sums match" bash -c 'cd "$1" && sha256sum --quiet -c SHA256SUMS' _ "$WORK/later"
CASE

# --- What a Windows program says of itself -----------------------------------------

# The version is the project's, from the top-level CMakeLists.txt.
test_case --needs=WINDOWS "the version resource and the manifest" <<'CASE'
run wine "$HELPERS/show_version.exe" "Z:${EXE//\//\\}"
tr -d '\r' <"$OUT" >"$WORK/shown"
check "status 0" equals "$status" 0
for line in "FileVersion=$version" "ProductVersion=$version" \
  "FixedFileVersion=$version.0" ProductName=buildstamp OriginalFilename=buildstamp.exe; do
  check "$line" grep -qxF "$line" "$WORK/shown"
done
check "a file description" grep -q "^FileDescription=Writes the Pascal unit BuildInfo" "$WORK/shown"
check "runs as the invoker" grep -qF '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
  "$WORK/shown"
check "supports Windows 10 and 11" grep -qF '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' "$WORK/shown"
check "no code page of its own" bash -c '! grep -qi activeCodePage "$1"' _ "$WORK/shown"
CASE

finish
