#!/usr/bin/env bash
# Lets this machine's kernel start programs of another processor through qemu's
# user mode: 32-bit x86 (32-bit Wine among them), which this kernel cannot run,
# and arm64. Machine-wide, and gone at the next boot.
# Usage: register_qemu.sh i386|aarch64   (as root)
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
[[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt"
# ELF executables and shared objects of the processor: the header's class, data
# and machine fields.
case $1 in
  i386)
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    ;;
  aarch64)
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    ;;
  *)
    echo "register_qemu.sh: no processor $1" >&2
    exit 2
    ;;
esac
[[ -e $binfmt/qemu-$1 ]] && exit 0
# F: the interpreter is opened now, so it serves in every mount namespace and chroot.
printf '%s' ":qemu-$1:M::$magic:$mask:/usr/bin/qemu-$1-static:F" >"$binfmt/register"
