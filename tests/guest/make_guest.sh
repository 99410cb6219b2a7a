#!/usr/bin/env bash
# Makes a Debian system to boot under qemu-system, in FOLDER: a root file system
# image, its kernel and its initial RAM disk, and the name of its architecture.
# Takes the packages from the machine's own apt sources. Needs root. Two kinds:
#   i386   32-bit x86 with Wine, where the processor's faults are real (needs
#          qemu's user mode registered for i386 programs, to set it up);
#   amd64  x86-64 with 9p, to mount a host folder the way WSL2 mounts drive C:.
# Usage: make_guest.sh i386|amd64 FOLDER
set -euo pipefail
arch=$1
folder=$2
# Modules that mount a virtio disk with ext4 (whose checksums need crc32c).
initrd_modules=(virtio_pci virtio_blk crc32c_generic ext4)
case $arch in
  i386) packages=wine32,wine,mount,linux-image-686,busybox-static ;;
  amd64)
    packages=linux-image-amd64,busybox-static,util-linux,mount,strace
    initrd_modules+=(9pnet_virtio 9p)
    ;;
  *)
    echo "make_guest.sh: no guest of kind $arch" >&2
    exit 2
    ;;
esac

# The modules, each after the ones it needs (those built into the kernel left
# out), with busybox to load them and hand over to the system on the disk.
make_initrd() {  # make_initrd ROOT OUTPUT MODULE...
  local modules=("$1"/lib/modules/*) initrd module
  initrd=$(mktemp -d)
  local -a order=()
  add_module() {
    local module=$1 needed
    [[ " ${order[*]} " == *" $module "* ]] && return
    for needed in $(sed -n "s|^$module: *||p" "$modules/modules.dep"); do add_module "$needed"; done
    order+=("$module")
  }
  for module in "${@:3}"; do
    if grep -q "^[^:]*/$module\.ko:" "$modules/modules.dep"; then
      add_module "$(grep -o "^[^:]*/$module\.ko" "$modules/modules.dep")"
    elif ! grep -q "/$module\.ko$" "$modules/modules.builtin"; then
      echo "make_guest.sh: the kernel has no module $module" >&2
      return 1
    fi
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
echo "making the $arch guest system in $folder (a few minutes)" >&2
# Debian's own initial RAM disk would take many minutes to make under emulation;
# a small one of busybox and the modules that mount the root disk does instead.
QEMU_RESERVED_VA=0x7fff0000 mmdebstrap --quiet --variant=apt --arch="$arch" --include="$packages" \
  --dpkgopt='path-exclude=/etc/kernel/postinst.d/initramfs-tools' bookworm "$root"
cp "$root"/boot/vmlinuz-* "$folder/vmlinuz"
make_initrd "$root" "$folder/initrd.img" "${initrd_modules[@]}"
install -m 755 "$(dirname "$0")/guest_init.sh" "$root/sbin/buildstamp-guest-init"
truncate -s 3G "$folder/root.img.new"
mkfs.ext4 -q -F -d "$root" "$folder/root.img.new"
echo "$arch" >"$folder/arch"
mv "$folder/root.img.new" "$folder/root.img"
