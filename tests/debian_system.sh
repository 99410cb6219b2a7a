#!/usr/bin/env bash
# Makes, once, a fresh Debian system of the release named (bookworm, trixie) as a
# tarball: essential packages and apt, from the archive of this machine's apt
# sources. A tarball already there is kept.
# Usage: debian_system.sh CODENAME TARBALL   (as root)
set -euo pipefail
codename=$1 tarball=$2
[[ -s $tarball ]] && exit 0
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
[[ -n $mirror ]] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list)
mkdir -p "$(dirname "$tarball")"
# mmdebstrap takes the format from the name, which must end in .tar.
partial=${tarball%.tar}.$$.tar
trap 'rm -f "$partial"' EXIT
mmdebstrap --quiet --variant=apt "$codename" "$partial" "deb $mirror $codename main"
mv "$partial" "$tarball"
