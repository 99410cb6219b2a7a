#!/usr/bin/env bash
# README's commands for a plain build, the tests labelled unit, an install into
# the user's own folder and the unit tests alone, run as written by a
# contributor without root, in a copy of the sources that belongs to that user,
# in their home under a folder whose path has a space, as a projects folder's
# often has.
# A test that needs root says why it skips. The installed program is the one
# built; it is not run here, where it would write to the machine's own output
# folder.
# Usage: contributor_build.sh SOURCE_DIR [USER]   (as root)
set -euo pipefail
# shellcheck source=tests/markdown.sh
source "$(dirname "$0")/markdown.sh"
source_dir=$(realpath "$1")
user=${2:-nobody}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
copy="$home/my projects/buildstamp"
mkdir -p "$copy"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
chown -R "$user" "$home"
chmod 755 "$home"
# Commands as the user types them in the copy.
as_user() {  # as_user COMMANDS
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    env -i PATH="$PATH" HOME="$home" LC_ALL=C.UTF-8 bash -ec 'cd "$1"; eval "$2"' _ "$copy" "$1"
}
commands=$(code_block "$source_dir/README.md" sh "cmake --preset linux &&")
[[ -n $commands ]] || { echo "README has no block of build commands" >&2; exit 1; }
as_user "$commands"
cmp "$copy/build/linux/buildstamp" "$home/.local/bin/buildstamp"
echo "the program installed at ~/.local/bin/buildstamp"
# README's quick run of the unit tests alone, from the same build.
as_user "$(code_block "$source_dir/README.md" sh "build/linux/tests/unit_tests" | head -n 1)"
