#!/usr/bin/env bash
# The end-to-end cases that concern the file, on drive C: as WSL2 mounts it: a
# host folder exported over 9p (by qemu's server) and mounted at the drive root
# (/mnt/c unless the tool was built with another) in an x86-64 Linux guest. The folder is a small file system of its own, so that the
# disk can fill up. Runs in a private mount namespace.
# Usage: wsl_drive_end_to_end.sh path/to/buildstamp DRIVE_ROOT GUEST_FOLDER   (as root)
set -euo pipefail
HERE=$(dirname "$(realpath "$0")")
# shellcheck source=tests/e2e_lib.sh
source "$HERE/e2e_lib.sh"
enter_private_mount_namespace "$@"

# A tmpfs: on ext4 a few small writes still find room once the disk is full.
DRIVE=$(mktemp -d)
PAYLOAD=$(mktemp -d)
trap 'umount "$DRIVE"; rmdir "$DRIVE"; rm -rf "$PAYLOAD"' EXIT
mount -t tmpfs -o size=1m buildstamp-drive-c "$DRIVE" || exit 1
echo "$2" >"$PAYLOAD/drive_root"
"$HERE/guest/run_in_guest.sh" --share "$DRIVE" "$3" "$HERE/guest/drive_c_checks.sh" \
  "$(realpath "$1")" "$HERE/e2e_lib.sh" "$PAYLOAD/drive_root"
