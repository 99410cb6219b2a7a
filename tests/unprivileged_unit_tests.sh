#!/usr/bin/env bash
# The tests labelled unit, as a contributor without root runs them: in a copy of
# the sources that belongs to an unprivileged user, configured, built and tested
# by that user with the linux preset. A test that needs root says why it skips.
# Usage: unprivileged_unit_tests.sh SOURCE_DIR [USER]   (as root)
set -euo pipefail
source_dir=$(realpath "$1")
user=${2:-nobody}
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
chown -R "$user" "$copy"
chmod 755 "$copy"
as_user() {
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
    env -i PATH="$PATH" HOME="$copy" LC_ALL=C.UTF-8 "$@"
}
as_user cmake -S "$copy" --preset linux >/dev/null
as_user cmake --build "$copy/build/linux" --target unit_tests
as_user ctest --test-dir "$copy/build/linux" -L unit --output-on-failure
