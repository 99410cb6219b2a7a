# shellcheck shell=bash
# What the suites of fresh Debian systems share: the releases they install,
# made once before them by the test fresh_system_releases (or by their first
# case that needs them, where no test made them); a fresh system's commands,
# as its root and as the user who builds; README's commands as that user types
# them; and what apt printed, beside what README quotes. The systems come from
# debian_system.sh, made once and kept in /var/tmp/buildstamp-debian.

# They install what the release builds, so their cases run for the Linux build
# alone.
prereq NATIVE "only for the Linux build" test "$PROGRAM" = native

SOURCE=$(realpath "$TESTS/..")
version=$(sed -n 's/^project(buildstamp VERSION \([0-9.]*\).*/\1/p' "$SOURCE/CMakeLists.txt")
later=${version%.*}.$((${version##*.} + 1))
sources=buildstamp-$version.tar.gz
# fresh_system_releases.sh's folder: the release, a later one, another key.
RELEASES=${BUILDSTAMP_FRESH_SYSTEM_RELEASES:-${WORK:-}/releases}
releases_made() {
  [[ -e $RELEASES/made ]] && return
  if [[ -z ${BUILDSTAMP_FRESH_SYSTEM_RELEASES:-} && ! -e $WORK/releases.log ]]; then
    "$TESTS/fresh_system_releases.sh" "$RELEASES" >"$WORK/releases.log" 2>&1 && return
  fi
  echo "$RELEASES holds no releases" >&2
  [[ ! -e $WORK/releases.log ]] || tail -n 20 "$WORK/releases.log" >&2
  return 1
}

in_system() {  # in_system [--user USER:GROUP] ROOT COMMAND...: with a /proc of its own
  local user=()
  if [[ $1 == --user ]]; then
    user=(--userspec="$2")
    shift 2
  fi
  unshare --fork --pid --mount-proc="$1/proc" chroot "${user[@]}" "$1" /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 TZ=UTC \
    DEBIAN_FRONTEND=noninteractive "${@:2}"
}
# README's commands, typed by the user who builds (nobody) in the release's
# folder, or in the folder given, each sudo of them run as root. apt asks
# whether to go on where it removes or upgrades, and the user says yes.
as_readme_says() {  # as_readme_says [--in FOLDER] ROOT COMMANDS
  local folder=/srv/release
  if [[ $1 == --in ]]; then
    folder=$2
    shift 2
  fi
  in_system "$1" bash -c 'sudo() { "$@"; }; USER=nobody; cd "$2" && eval "$1" <<<Y' _ "$2" "$folder"
}
# A download folder whose path has a space, as a user's often has.
downloads="/srv/my downloads"
add_repository=$(code_block "$SOURCE/README.md" sh "sudo install -d /etc/apt/keyrings")
add_repository=${add_repository//file:\/path\/to\/apt/file:\/srv\/release\/apt}
install_file=$(code_block "$SOURCE/README.md" sh "sudo apt install ./")
install_file=${install_file//<version>/$version}
printed() {  # printed TEXT: the last run printed it
  cat "$OUT" "$ERR" | grep -qF -- "$1" && return
  echo "not printed; the run printed:" >&2
  cat "$OUT" "$ERR" >&2
  return 1
}
# Lines joined, as a reader reads them.
readme_quotes() { tr '\n' ' ' <"$SOURCE/README.md" | grep -qF -- "$1"; }
check_said() {  # check_said TEXT: the last run printed it, in README's words
  check "printed: $1" printed "$1"
  check "README quotes it" readme_quotes "$1"
}
# The user who builds, given the folder as README says, runs the installed program.
make_folder=$(code_block "$SOURCE/README.md" sh "sudo mkdir -p /mnt/c")
check_builder_stamps() {  # check_builder_stamps LABEL
  rm -f "$UNIT"
  run as_readme_says "$root" "$make_folder"
  check "$1: README's commands give the folder to the user who builds" equals "$status" 0
  run in_system --user nobody:nogroup "$root" buildstamp
  check "$1: status 0" equals "$status" 0
  check "$1: a whole unit under /mnt/c" unit_matches "$(literal_in_unit)"
}

# Where apt takes packages from the Debian archive (that of this machine's apt
# sources). On amd64 alone: under qemu's user mode the arm64 systems take many
# times as long for the same apt.
prereq MIRROR "the Debian archive of this machine's apt sources is out of reach" \
  bash -c 'host=$("$1" --mirror | sed "s|^[a-z]*://||; s|[/:].*||") &&
    timeout 20 bash -c "exec 3<>/dev/tcp/$host/80"' _ "$TESTS/debian_system.sh"

# A fresh amd64 system of the codename in $root, whose apt takes the archive's
# packages, with the release that the user downloaded in /srv/release.
fresh_system_from_the_archive() {  # fresh_system_from_the_archive CODENAME
  local tarball
  tarball=$("$TESTS/debian_system.sh" "$1" amd64)
  case_folder
  root=$here/debian-$1
  mkdir "$root"
  tar -C "$root" -xf "$tarball"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  cp -r "$RELEASES/release" "$root/srv/release"
  # An installed system holds the archive's index; one that mmdebstrap made, none.
  given "apt takes the archive's index" in_system "$root" apt-get update -qq
}
