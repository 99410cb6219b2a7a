#!/usr/bin/env bash
# README's commands for the release on fresh Debian systems, 12 and 13, amd64
# and arm64, as a WSL user has them: the package of the other processor
# refused, the package file installed, a later one over it, and removed; the
# release's repository added (refused with another key or an altered
# InRelease) and upgraded from; drive C: linked at /mnt/c past a folder
# already there. On the amd64 ones, taking packages from the Debian archive,
# also what a fresh system lacks, README's check of a download, the build from
# the release's sources and a second architecture. What apt prints is what
# README quotes. The releases are fresh_system_releases.sh's.
# Usage: t5010-fresh-systems.sh [--program=NAME] [--list] [--run=PATTERN]... [--immediate]
# shellcheck source=tests/test_lib.sh
source "$(dirname "$0")/test_lib.sh"
source "$TESTS/programs.sh"
source "$TESTS/expected_output.sh"
source "$TESTS/fresh_systems.sh"
setup_program "$@"

# A fresh Debian system of each release and processor, as a WSL user has it:
# a package of the other processor is refused; README's commands install the
# package file from a download folder whose path has a space, then the later
# release's file over it, and remove it; they give the user who builds a
# folder and unit of another builder's; they add the release's repository (a
# flat one, trusted through the key that its .sources names) from the folder of
# the release that the user downloaded, /srv/release, and upgrade from it to a
# later release. A changed InRelease is refused at the first update, and
# ignored for the index kept after one. What apt prints is what README quotes.
# The arm64 systems run under qemu's user mode.
for system in $("$TESTS/debian_system.sh" --list); do
  codename=${system%/*} architecture=${system#*/}
  test_case --needs=NATIVE "apt on a fresh Debian $codename, $architecture" <<'CASE'
  given "the releases are made" releases_made
  other=$([[ $architecture == amd64 ]] && echo arm64 || echo amd64)
  tarball=$("$TESTS/debian_system.sh" "$codename" "$architecture")
  case_folder
  root=$here/debian-$codename-$architecture
  mkdir "$root"
  tar -C "$root" -xf "$tarball"
  rm -f "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d/"*
  cp -r "$RELEASES/release" "$root/srv/release"
  DIR=$root/mnt/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  UNIT=$DIR/BuildInfo.pas

  # README quotes what an amd64 system says of the arm64 package.
  run in_system "$root" bash -c 'cd /srv/release && apt install -y "./$1"' _ \
    "buildstamp_${version}_$other.deb"
  check "apt refuses the $other package" equals "$status" 100
  for refusal in "buildstamp:$other : Depends: libc6:$other (>= 2.35) but it is not installable" \
    "Unable to correct problems, you have held broken packages."; do
    check "printed: $refusal" printed "$refusal"
    [[ $architecture == arm64 ]] || check "README quotes it" readme_quotes "$refusal"
  done
  run in_system "$root" dpkg -i "/srv/release/buildstamp_${version}_$other.deb"
  check "dpkg refuses it" equals "$status" 1
  refusal="package architecture ($other) does not match system ($architecture)"
  check "printed: $refusal" printed "$refusal"
  [[ $architecture == arm64 ]] || check "README quotes it" readme_quotes "$refusal"

  # The package file, as README installs it from the download folder, and the
  # later release's file over it in the same way; then README's uninstall. The
  # user who builds is given the folder, as README says, and the last unit
  # stays.
  mkdir "$root$downloads"
  cp "$RELEASES/release/buildstamp_${version}_$architecture.deb" \
    "$RELEASES/later/buildstamp_${later}_$architecture.deb" "$root$downloads"
  run as_readme_says --in "$downloads" "$root" "${install_file//_amd64.deb/_$architecture.deb}"
  check "README's install of the package file" equals "$status" 0
  check_builder_stamps "the user who builds runs it"
  install_later=${install_file//"$version"/$later}
  run as_readme_says --in "$downloads" "$root" "${install_later//_amd64.deb/_$architecture.deb}"
  check "README's install of the later package file over it" equals "$status" 0
  check "to $later from the file" \
    equals "$(in_system "$root" dpkg-query -W -f '${Version}' buildstamp)" "$later"
  check_builder_stamps "the later file's"
  # The folder and its unit another builder's, as on a machine that two users
  # build on: README's commands give this user the folder, the unit stays the
  # other's and the run says so, and README's block for that line gives it
  # to this user too.
  in_system "$root" chown -R daemon:daemon /mnt/c/vessa
  run as_readme_says "$root" "$make_folder"
  check "another's folder: README's commands give it to the user who builds" equals "$status" 0
  run in_system --user nobody:nogroup "$root" buildstamp
  check "another's unit: status 1" equals "$status" 1
  check "another's unit: the line of README's table" printed "$(create_error_report "Permission denied")"
  run as_readme_says "$root" "$(code_block "$SOURCE/README.md" sh "cd /mnt/c/vessa")"
  check "README's block for that line" equals "$status" 0
  run in_system --user nobody:nogroup "$root" buildstamp
  check "then the user who builds stamps" equals "$status" 0
  run as_readme_says "$root" "sudo apt remove buildstamp"
  check "README's uninstall" equals "$status" 0
  check "takes the program" test ! -e "$root/usr/bin/buildstamp"
  check "and leaves the unit" unit_matches "$(literal_in_unit)"

  # The repository trusted through another key, as if the key were not the
  # published one: apt takes nothing from it.
  cp "$RELEASES/other.asc" "$root/srv/release/apt/buildstamp.asc"
  run as_readme_says "$root" "$add_repository"
  check "README's repository commands fail with another key" test "$status" -ne 0
  check "and install nothing" test ! -e "$root/usr/bin/buildstamp"
  cp "$RELEASES/release/apt/buildstamp.asc" "$root/srv/release/apt/buildstamp.asc"
  # A line of the signed text changed, which the signature alone catches.
  sed -i 's/^Label: .*/&, altered/' "$root/srv/release/apt/InRelease"
  run as_readme_says "$root" "$add_repository"
  check "README's repository commands fail on an altered InRelease" test "$status" -ne 0
  check_said "InRelease' is not signed."
  check "and install nothing" test ! -e "$root/usr/bin/buildstamp"
  cp "$RELEASES/release/apt/InRelease" "$root/srv/release/apt/InRelease"
  run as_readme_says "$root" "$add_repository"
  check "README's repository commands install buildstamp" equals "$status" 0
  run in_system "$root" dpkg --verify buildstamp
  check "dpkg verifies every file it installed" bash -c '[[ $1 -eq 0 && ! -s $2 ]]' _ "$status" "$OUT"
  run in_system "$root" dpkg -s buildstamp
  check "dpkg -s shows its version" grep -qx "Version: $version" "$OUT"
  check_builder_stamps "from the repository"

  sed -i 's/^Label: .*/&, altered/' "$root/srv/release/apt/InRelease"
  run in_system "$root" apt update
  check "a later update over an altered InRelease: status 0" equals "$status" 0
  check_said "$([[ $codename == bookworm ]] && echo BADSIG || echo "Message has been manipulated")"
  check_said "The repository is not updated and the previous index files will be used."

  # The later release takes the place of the first, as a published one would.
  rm -rf "$root/srv/release/apt"
  cp -r "$RELEASES/later/apt" "$root/srv/release/apt"
  run as_readme_says "$root" "sudo apt update && sudo apt upgrade"
  check "README's upgrade" equals "$status" 0
  check "to $later" equals "$(in_system "$root" dpkg-query -W -f '${Version}' buildstamp)" "$later"
  check_builder_stamps "upgraded"

  # Drive C: mounted at /c, as /etc/wsl.conf can say, and /mnt/c made a link to
  # it as README says, where README's commands above have made /mnt/c a folder:
  # the link is refused, nothing is made inside that folder, and README's way
  # past it makes the link. The unit is written on drive C:.
  mkdir -p "$root/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora"
  chown nobody:nogroup "$root/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora"
  check "/mnt/c, as README's commands left it, a folder" test -d "$root/mnt/c" -a ! -L "$root/mnt/c"
  run as_readme_says "$root" "$(code_block "$SOURCE/README.md" sh "sudo ln -sT /c /mnt/c")"
  check "README's link refused over the folder" test "$status" -ne 0
  check_said "File exists"
  check "nothing made inside it" test ! -e "$root/mnt/c/c"
  run as_readme_says "$root" "$(code_block "$SOURCE/README.md" sh "sudo mv /mnt/c")"
  check "README's way past the folder" equals "$status" 0
  check "/mnt/c a link to /c" equals "$(readlink "$root/mnt/c")" /c
  run in_system --user nobody:nogroup "$root" buildstamp
  UNIT=$root/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora/BuildInfo.pas
  check "the unit on drive C:" unit_matches "$(literal_in_unit)"

  # Where /mnt/c is a mount (WSL's own of drive C:), README's way past a folder
  # is refused by the mount: drive C: stays where it is, and no link is made.
  rm -rf "$root/mnt/c" "$root/mnt/c.before"
  mkdir "$root/mnt/c"
  mount -t tmpfs buildstamp-drive-c "$root/mnt/c"
  when_finished umount "$root/mnt/c"
  touch "$root/mnt/c/on-drive-c"
  run as_readme_says "$root" "$(code_block "$SOURCE/README.md" sh "sudo mv /mnt/c")"
  check "README's way past the folder refused for a mount" test "$status" -ne 0
  check "printed: Device or resource busy" printed "Device or resource busy"
  check "drive C: still at /mnt/c" test -e "$root/mnt/c/on-drive-c"
  check "nothing moved aside, nothing linked" test ! -e "$root/mnt/c.before" -a ! -L "$root/mnt/c"
CASE
done


# --- From the archive, on fresh Debian systems -----------------------------------
#
# What a user of a fresh system meets around the release, where apt takes
# packages from the Debian archive: the commands README uses that such a system
# lacks, and the packages README names for them; README's check of a download
# as written, and what its first command leaves where gpg is missing; the tool
# built from the release's sources as README says; and a second architecture
# added, as for cross-building, where apt takes the other processor's package.

# README's table of what a fresh system lacks: a row's commands, "|", and its
# packages, without the marks.
fresh_system_table() {
  sed -n '/^| command | package |$/,/^$/p' "$SOURCE/README.md" | sed '1,2d; /^$/d' |
    awk -F '|' '{ gsub(/[`,]/, ""); print $2 "|" $3 }'
}

for codename in bookworm trixie; do
  test_case --needs=NATIVE,MIRROR "README's commands on a fresh Debian $codename, from the archive" <<'CASE'
  given "the releases are made" releases_made
  fresh_system_from_the_archive "$codename"
  check_download=$(code_block "$SOURCE/README.md" sh "gpg --dearmor")
  # Where gpg is missing, the check's first command fails and leaves no key file,
  # which gpgv would take for one that holds no key.
  run in_system "$root" bash -c 'cd /srv/release && eval "$1"' _ "$(head -n 1 <<<"$check_download")"
  check "without gpg, README's first command of the check fails" test "$status" -ne 0
  check "and leaves no key file" test ! -e "$root/srv/release/buildstamp.gpg"
  # README's command that installs what the system lacks, then each command of
  # its table; sudo as README says for a system without it, as root.
  run as_readme_says "$root" "$(code_block "$SOURCE/README.md" sh "sudo apt install gpg")"
  check "README's install of what a fresh system lacks" equals "$status" 0
  run in_system "$root" bash -c 'apt install -y sudo && usermod -aG sudo nobody'
  check "README's way to sudo, as root" equals "$status" 0
  check "the user who builds in the group sudo" bash -c 'grep -q "^sudo:.*nobody" "$1/etc/group"' _ "$root"
  # Logged in again, as README says, with the groups that a login sets; and sudo
  # then lets that user run any command.
  groups=$(in_system "$root" runuser -u nobody -- id -nG)
  check "logged in again, the user is in the group" grep -qw sudo <<<"$groups"
  run in_system "$root" sudo -l -U nobody
  check "sudo lets the user run any command" printed "(ALL : ALL) ALL"
  rows=0
  while IFS='|' read -r commands packages; do
    rows=$((rows + 1))
    for command in $commands; do
      check "$command, from $packages" in_system "$root" sh -c 'command -v "$1"' _ "$command"
    done
  done < <(fresh_system_table)
  check "README's table has rows" test "$rows" -gt 0
  run in_system "$root" bash -ec 'cd /srv/release && eval "$1"' _ "$check_download"
  check "README's check of the download" equals "$status" 0
  check "gpgv: \"Good signature from\"" grep -q '^gpgv: Good signature from ' "$ERR"
  check "an OK for each of the five" equals "$(grep -c ': OK$' "$OUT")" 5

  # The package of this processor installed; then README's build from the
  # release's sources, drive C: at /c, unpacked in a download folder whose path
  # has a space, where a configure without README's -DBUILDSTAMP_TESTS=OFF
  # stopped first at GoogleTest. Its program in /usr/local/bin is the one that
  # the user's PATH finds, and the package's stays.
  run as_readme_says "$root" "$install_file"
  check "README's install of the package file" equals "$status" 0
  mkdir "$root$downloads"
  cp "$RELEASES/release/$sources" "$root$downloads"
  build=$(code_block "$SOURCE/README.md" sh "sudo apt install cmake make g++")
  build=${build//<version>/$version}
  run as_readme_says --in "$downloads" "$root" "$(head -n 2 <<<"$build") && cmake --preset linux"
  check "a configure without README's option fails" test "$status" -ne 0
  check "at GoogleTest" printed "Could NOT find GTest"
  run as_readme_says --in "$downloads" "$root" "$build"
  check "README's build from the sources, in the same tree" equals "$status" 0
  check "the program at /usr/local/bin/buildstamp" test -x "$root/usr/local/bin/buildstamp"
  check "the package's program still there" test -x "$root/usr/bin/buildstamp"
  check "the user's PATH finds /usr/local/bin/buildstamp" equals \
    "$(in_system --user nobody:nogroup "$root" sh -c 'command -v buildstamp')" /usr/local/bin/buildstamp
  DIR=$root/c/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  UNIT=$DIR/BuildInfo.pas
  mkdir -p "$DIR"
  run in_system "$root" buildstamp
  check "it writes the unit on drive C: at /c" unit_matches "$(literal_in_unit)"
  rm -f "$root/usr/local/bin/buildstamp"

  # Then arm64 added as for cross-building: apt takes the other processor's
  # package, and would remove this one for it.
  given "a second architecture, arm64" in_system "$root" \
    bash -c 'dpkg --add-architecture arm64 && apt-get update -qq'
  run in_system "$root" bash -c 'cd /srv/release && apt install -s "./$1"' _ "buildstamp_${version}_arm64.deb"
  check "apt takes the arm64 package" equals "$status" 0
  check_said "$([[ $codename == bookworm ]] && echo "following packages will be REMOVED:" || echo "REMOVING:")"
  check "this processor's buildstamp removed for it" printed "Remv buildstamp [$version]"
  check "with the other processor's C library" printed "Inst libc6:arm64"
CASE
done

finish
