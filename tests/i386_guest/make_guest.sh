#!/usr/bin/env bash
# Makes a 32-bit x86 Debian system with Wine, to boot under qemu-system-i386
# where the processor's faults are real: a root file system image, its kernel and
# its initial RAM disk, in FOLDER. Takes the packages from the machine's own apt
# sources. Needs root, and qemu's user mode registered for i386 programs.
# Usage: make_guest.sh FOLDER
set -euo pipefail
folder=$1

# The modules that mount a virtio disk with ext4 (whose checksums need crc32c),
# each after the ones it needs, with busybox to load them and hand over to the
# system on the disk.
make_initrd() {  # make_initrd ROOT OUTPUT
  local modules=("$1"/lib/modules/*) initrd
  initrd=$(mktemp -d)
  local -a order=()
  add_module() {
    local module=$1 needed
    [[ " ${order[*]} " == *" $module "* ]] && return
    for needed in $(sed -n "s|^$module: *||p" "$modules/modules.dep"); do add_module "$needed"; done
    order+=("$module")
  }
  for module in virtio_pci virtio_blk crc32c_generic ext4; do
    add_module "$(grep -o "^[^:]*/$module\.ko" "$modules/modules.dep")"
  done
  mkdir -p "$initrd"/{bin,dev,proc,root,modules}
  cp "$1/bin/busybox" "$initrd/bin/busybox"
  local loads=""
  for module in "${order[@]}"; do
    cp "$modules/$module" "$initrd/modules/"
    loads+="/bin/busybox insmod /modules/$(basename "$module")"$'\n'
  done
  cat >"$initrd/init" <<INIT
#!/bin/busybox sh
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox mount -t proc proc /proc
${loads}
while [ ! -b /dev/vda ]; do /bin/busybox sleep 0.1; done
/bin/busybox mount -t ext4 -o rw /dev/vda /root
/bin/busybox umount /proc
/bin/busybox mount --move /dev /root/dev
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
exec /bin/busybox switch_root /root /sbin/buildstamp-guest-init
INIT
  chmod 755 "$initrd/init"
  (cd "$initrd" && find . | cpio --quiet -o -H newc | gzip -1) >"$2"
  rm -rf "$initrd"
}
mkdir -p "$folder"
root=$(mktemp -d "$folder/root.XXXX")
trap 'rm -rf "$root"' EXIT
echo "making the i386 guest system in $folder (a few minutes)" >&2
# Debian's own initial RAM disk would take many minutes to make under emulation;
# a small one of busybox and the modules that mount the root disk does instead.
QEMU_RESERVED_VA=0x7fff0000 mmdebstrap --quiet --variant=apt --arch=i386 \
  --include=wine32,wine,mount,linux-image-686,busybox-static \
  --dpkgopt='path-exclude=/etc/kernel/postinst.d/initramfs-tools' bookworm "$root"
cp "$root"/boot/vmlinuz-* "$folder/vmlinuz"
make_initrd "$root" "$folder/initrd.img"
install -m 755 "$(dirname "$0")/guest_init.sh" "$root/sbin/buildstamp-guest-init"
truncate -s 3G "$folder/root.img.new"
mkfs.ext4 -q -F -d "$root" "$folder/root.img.new"
mv "$folder/root.img.new" "$folder/root.img"
