#!/usr/bin/env bash
# Boots a guest that make_guest.sh made, runs a shell script there with the files
# given beside it, and prints what it printed; exits with its status. The guest's
# root image stays as it was. With --share, a host folder is exported to the
# guest over 9p by qemu's server, under the tag "drvfs".
# Usage: run_in_guest.sh [--share FOLDER] GUEST_FOLDER SCRIPT [FILE...]
set -euo pipefail
share=()
if [[ $1 == --share ]]; then
  share=(-virtfs "local,path=$2,mount_tag=drvfs,security_model=mapped-xattr")
  shift 2
fi
guest=$1
script=$2
shift 2
# One processor, emulated by one thread: with two processors under multi-threaded
# emulation the i386 guest's kernel was seen to panic with its interrupt frame
# corrupt, rarely and only under load.
case $(cat "$guest/arch") in
  # Without -smap every 32-bit Wine process oopses the guest kernel at an iret.
  i386) emulator=(qemu-system-i386 -cpu max,-smap -smp 1 -accel tcg,thread=single) ;;
  amd64) emulator=(qemu-system-x86_64 -cpu max -smp 2 -accel tcg,thread=multi) ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/payload"
cp "$script" "$work/payload/run.sh"
[[ $# -eq 0 ]] || cp "$@" "$work/payload/"

# Boots the guest on a new payload disk; true when the script in it finished.
boot() {
  rm -f "$work/payload.img"
  truncate -s 256M "$work/payload.img"
  mkfs.ext4 -q -F -d "$work/payload" "$work/payload.img"
  # The emulated machine's timing varies tenfold: the limit is generous.
  timeout 1500 "${emulator[@]}" -nographic -no-reboot -net none -m 2048 \
    -kernel "$guest/vmlinuz" -initrd "$guest/initrd.img" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3" \
    -drive file="$guest/root.img",format=raw,if=virtio,snapshot=on \
    -drive file="$work/payload.img",format=raw,if=virtio "${share[@]}" >"$work/console" 2>&1 || true
  debugfs -R 'cat /status' "$work/payload.img" 2>/dev/null | grep -q .
}

# A kernel panic is the emulator's fault, not the script's, which never finished:
# the guest boots once more, and says so. A script that finished is never run
# again, nor one whose shared folder the first boot may have changed.
if ! boot && [[ ${#share[@]} -eq 0 ]] && grep -q "Kernel panic" "$work/console"; then
  echo "the guest's kernel panicked before the script finished; booting it once more. Its console:" >&2
  tail -n 40 "$work/console" >&2
  boot || true
fi
if ! debugfs -R 'cat /status' "$work/payload.img" 2>/dev/null | grep -q .; then
  echo "the guest did not finish; its console:" >&2
  tail -n 40 "$work/console" >&2
  exit 1
fi
debugfs -R 'cat /output' "$work/payload.img" 2>/dev/null
exit "$(debugfs -R 'cat /status' "$work/payload.img" 2>/dev/null)"
