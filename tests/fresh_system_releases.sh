#!/usr/bin/env bash
# The releases that the fresh Debian systems of t5010 and t5020 install, made
# into FOLDER with throwaway keys: FOLDER/release, signed with both keys, and
# FOLDER/later, the same sources with the version raised, signed with the same
# OpenPGP key, for the upgrade; FOLDER/other.asc, another OpenPGP key, which
# must not do for the published one. Both are made from a copy of the sources
# that FOLDER keeps with its build folders, so a run after one that changed
# nothing rebuilds little. FOLDER/made says they are whole.
# Usage: fresh_system_releases.sh FOLDER
set -euo pipefail
tests=$(dirname "$(realpath "$0")")
source "$tests/release_keys.sh"
folder=$(realpath -m "$1")
source_tree=$(realpath "$tests/..")
mkdir -p "$folder"
rm -rf "$folder/made" "$folder/keys" "$folder/release" "$folder/later" "$folder/other.asc"

# A copy of the sources at COPY, in place of the one an earlier run left there
# but for its build folders; the files keep their times, so make finds them as
# they were.
copy_of_sources() {  # copy_of_sources COPY
  mkdir -p "$1"
  find "$1" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
  tar -C "$source_tree" --exclude=./build --exclude=./release --exclude=./.git -cf - . |
    tar -C "$1" -xf -
}

make_release_keys "$folder/keys"
export GNUPGHOME=$folder/keys/gnupg
trap 'gpgconf --kill gpg-agent' EXIT
other=$(mktemp -d)
GNUPGHOME=$other gpg --batch --quiet --passphrase '' \
  --quick-gen-key 'other <other@buildstamp.invalid>' default default never 2>/dev/null
GNUPGHOME=$other gpg --batch --armor --export >"$folder/other.asc"
GNUPGHOME=$other gpgconf --kill gpg-agent
rm -rf "$other"

version=$(sed -n 's/^project(buildstamp VERSION \([0-9.]*\).*/\1/p' "$source_tree/CMakeLists.txt")
later=${version%.*}.$((${version##*.} + 1))
copy_of_sources "$folder/sources"
cd "$folder/sources"
scripts/release --sign "$folder/keys/signer.p12" --password-file "$folder/keys/password" \
  --openpgp "$openpgp_key" "$folder/release"
# The version is the resource's and the package's alone, which scripts/release
# configures anew each time: the later release builds little on this one.
sed -i "s/^project(buildstamp VERSION $version/project(buildstamp VERSION $later/" CMakeLists.txt
scripts/release --openpgp "$openpgp_key" "$folder/later"
touch "$folder/made"
