#!/usr/bin/env bash
# Makes, once, a fresh Debian system of the release named (bookworm, trixie) as a
# tarball: essential packages and apt, from the archive of this machine's apt
# sources, for this machine's processor or the one named (arm64 runs under
# qemu's user mode). A tarball already there is kept. With --mirror, prints
# that archive's address instead.
# Usage: debian_system.sh CODENAME TARBALL [ARCHITECTURE]   (as root)
#        debian_system.sh --mirror
set -euo pipefail
# The Debian archive of this machine's apt sources: in debian.sources where the
# system has it (Debian 12 and later as installed), else in the one-line list.
mirror=""
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  mirror=$(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
fi
if [[ -z $mirror && -f /etc/apt/sources.list ]]; then
  mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list)
fi
[[ -n $mirror ]] || { echo "debian_system.sh: no Debian archive in the apt sources" >&2; exit 1; }
if [[ $1 == --mirror ]]; then
  echo "$mirror"
  exit 0
fi
codename=$1 tarball=$2 architecture=${3:-$(dpkg --print-architecture)}
[[ -s $tarball ]] && exit 0
mkdir -p "$(dirname "$tarball")"
# mmdebstrap takes the format from the name, which must end in .tar.
partial=${tarball%.tar}.$$.tar
trap 'rm -f "$partial"' EXIT
mmdebstrap --quiet --variant=apt --architectures="$architecture" "$codename" "$partial" "deb $mirror $codename main"
mv "$partial" "$tarball"
