#!/usr/bin/env bash
# Runs an arm64 Linux program here, through qemu's user mode, with ROOT as its
# system root: Debian's arm64 C library (with its conversion modules, which the
# cross compilers' copy lacks), C++ run-time and libfaketime, fetched on first use
# from the machine's apt sources into a private apt state, so that no foreign
# architecture is added to the machine. Without a program it only makes ROOT.
# Usage: arm64_run.sh ROOT [PROGRAM [ARGUMENT...]]
set -euo pipefail
root=$(realpath -m "$1")
shift
mkdir -p "$(dirname "$root")"
{
  flock 9
  if [[ ! -e $root/ready ]]; then
    rm -rf "$root"
    mkdir -p "$root/apt/lists/partial" "$root/apt/cache/archives/partial"
    touch "$root/apt/status"
    apt=(apt-get -qq -o APT::Architecture=arm64 -o APT::Architectures::=arm64
      -o Dir::State::Lists="$root/apt/lists" -o Dir::Cache="$root/apt/cache"
      -o Dir::State::status="$root/apt/status" -o Debug::NoLocking=1
      -o APT::Sandbox::User=root)
    "${apt[@]}" update
    (cd "$root/apt" && "${apt[@]}" download libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64 \
      libfaketime:arm64 2>/dev/null)
    for package in "$root"/apt/*.deb; do dpkg -x "$package" "$root"; done
    # A release with /usr merged (Debian 13 on) ships the loader in /usr/lib, and
    # programs ask for it in /lib.
    [[ -e $root/lib ]] || ln -s usr/lib "$root/lib"
    # faketime preloads its library by the machine's own path: here that path
    # leads to the arm64 one.
    mkdir -p "$root/usr/lib/x86_64-linux-gnu"
    ln -s ../aarch64-linux-gnu/faketime "$root/usr/lib/x86_64-linux-gnu/faketime"
    rm -rf "$root/apt"
    touch "$root/ready"
  fi
} 9>"$root.lock"
[[ $# -gt 0 ]] || exit 0
export QEMU_LD_PREFIX=$root
exec qemu-aarch64-static "$@"
