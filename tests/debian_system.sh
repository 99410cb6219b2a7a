#!/usr/bin/env bash
# The fresh Debian systems that the release's tests install its packages in,
# each made once as a tarball and kept between runs in BUILDSTAMP_DEBIAN_CACHE
# (/var/tmp/buildstamp-debian): essential packages and apt, from the archive of
# this machine's apt sources, for amd64 or for arm64, which runs under qemu's
# user mode. A tarball already there is kept.
# Usage: debian_system.sh CODENAME ARCHITECTURE   makes one; prints its tarball's path
#        debian_system.sh --list                  the systems, one CODENAME/ARCHITECTURE a line
#        debian_system.sh --all                   makes every one, side by side
#        debian_system.sh --mirror                prints the archive's address
# (as root, but for --list and --mirror)
set -euo pipefail
systems=(bookworm/amd64 trixie/amd64 bookworm/arm64 trixie/arm64)
cache=${BUILDSTAMP_DEBIAN_CACHE:-/var/tmp/buildstamp-debian}

# The Debian archive of this machine's apt sources: in debian.sources where the
# system has it (Debian 12 and later as installed), else in the one-line list.
mirror() {
  local mirror=""
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    mirror=$(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
  fi
  if [[ -z $mirror && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list)
  fi
  [[ -n $mirror ]] || { echo "debian_system.sh: no Debian archive in the apt sources" >&2; return 1; }
  echo "$mirror"
}

case $1 in
  --list)
    printf '%s\n' "${systems[@]}"
    exit 0
    ;;
  --mirror)
    mirror
    exit
    ;;
  --all)
    pids=()
    for system in "${systems[@]}"; do
      "$0" "${system%/*}" "${system#*/}" >/dev/null &
      pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    exit "$status"
    ;;
esac
codename=$1 architecture=$2
tarball=$cache/$codename$([[ $architecture == amd64 ]] || echo "-$architecture").tar
if [[ ! -s $tarball ]]; then
  archive=$(mirror)
  mkdir -p "$cache"
  # mmdebstrap takes the format from the name, which must end in .tar.
  partial=${tarball%.tar}.$$.tar
  trap 'rm -f "$partial"' EXIT
  mmdebstrap --quiet --variant=apt --architectures="$architecture" "$codename" "$partial" \
    "deb $archive $codename main"
  mv "$partial" "$tarball"
fi
echo "$tarball"
