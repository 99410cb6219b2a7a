#!/usr/bin/env bash
# scripts/run as a newcomer who is not root: where the output folder cannot be
# made or written, it says what the run needs and how to get it, and fails; the
# way it names then works. Runs in a private mount namespace with a tmpfs over /mnt.
# Usage: run_script.sh SOURCE_DIR   (as root)
set -u

# shellcheck source=tests/e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
enter_private_mount_namespace "$@"

SOURCE=$(realpath "$1")
mount -t tmpfs buildstamp-run /mnt || exit 1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
OUT=$WORK/stdout
ERR=$WORK/stderr
DIR=/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora

# A copy of the sources that the unprivileged user owns, as a clone would be.
TREE=$WORK/tree
mkdir -p "$TREE" "$WORK/home"
cp -r "$SOURCE"/{CMakeLists.txt,CMakePresets.json,cmake,scripts,src,tests} "$TREE"
chown -R nobody:nogroup "$TREE" "$WORK/home"

as_newcomer() {
  (cd "$TREE" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH="$PATH" HOME="$WORK/home" LC_ALL=C.UTF-8 bash -c "$1")
}

begin() { current=$1; }

while IFS='|' read -r case setup; do
  begin "$case"
  rm -rf /mnt/c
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
done <<'CASES'
/mnt is not writable|chmod 755 /mnt
the folder is there but not writable|mkdir -p "$DIR"
CASES

begin "the drive root that the message names"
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

begin "a folder the user may write"
chown nobody "$DIR"
run as_newcomer scripts/run
check "status 0" equals "$status" 0
check "the unit in the folder" test -s "$DIR/BuildInfo.pas"
check "nothing on stderr" is_empty "$ERR"

finish
