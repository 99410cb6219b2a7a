#!/usr/bin/env bash
# Lets this machine's kernel, which runs no 32-bit code, start 32-bit x86
# programs (32-bit Wine among them) through qemu's user mode. Machine-wide, and
# gone at the next boot. Usage: register_qemu_i386.sh   (as root)
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
[[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt"
[[ -e $binfmt/qemu-i386 ]] && exit 0
# i386 ELF executables and shared objects; F: the interpreter is opened now, so
# it serves in every mount namespace and chroot.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" >"$binfmt/register"
