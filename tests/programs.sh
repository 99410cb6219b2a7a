# The program layer of the suites: the programs that they run, chosen by
# --program=NAME, and what differs between them: how the tool starts, where its
# output folder lies, the namespace, guest or Wine prefix it runs in, the
# system's texts, and what each case starts from. Sourced by the suites after
# tests/test_lib.sh; setup_program then starts the program's surroundings.
#
#   native     the Linux build                      (build/linux)
#   asan       the sanitizer build                  (build/asan)
#   arm64      the arm64 build, under qemu's user mode (build/linux-arm64)
#   wsl-drive  the Linux build on drive C: as WSL2 mounts it, over 9p, in an
#              x86-64 guest under qemu-system-x86_64 (build/linux)
#   wine-x64   the 64-bit Windows build, under Wine (build/windows-x64)
#   wine-x86   the 32-bit Windows build, under 32-bit Wine in qemu's user mode
#              (build/windows-x86)
#
# The build folder is BUILDSTAMP_BUILD, or else the one named above. Everything
# runs as root in a private mount namespace, with a drive C: of its own, so that
# the machine's real output folder is never touched.

PROGRAM=${PROGRAM:-native}
case $PROGRAM in
  native | asan | arm64 | wsl-drive) SYSTEM=posix ;;
  wine-x64 | wine-x86) SYSTEM=windows ;;
  *)
    echo "$SUITE: no program $PROGRAM" >&2
    exit 2
    ;;
esac
case $PROGRAM in
  native | wsl-drive) preset=linux ;;
  asan) preset=asan ;;
  arm64) preset=linux-arm64 ;;
  wine-x64) preset=windows-x64 ;;
  wine-x86) preset=windows-x86 ;;
esac
BUILD=$(realpath -m "${BUILDSTAMP_BUILD:-$TESTS/../build/$preset}")
WIN_PATH='C:\vessa\8.corvan\Corvan.KDP\Pandor\EXE_Velmora\BuildInfo.pas'

# The system's texts, by what they report: the POSIX text, then the Windows one.
declare -A TEXT=()
while IFS='|' read -r key posix windows; do
  if [[ $SYSTEM == posix ]]; then TEXT[$key]=$posix; else TEXT[$key]=$windows; fi
done <<'EOF'
missing folder|No such file or directory|Path not found
a folder|Is a directory|Access denied
held|Resource temporarily unavailable|Sharing violation
not permitted|Operation not permitted|Access denied
read-only|Permission denied|Access denied
disk full|No space left on device|Disk full
link loop|Too many levels of symbolic links|The filename cannot be resolved
full device, last resort|Disk full.|I/O error 112.
broken pipe, last resort|I/O error 32.|I/O error 233.
EOF
text() { printf '%s' "${TEXT[$1]}"; }

prereq POSIX "not run for a Windows program" test "$SYSTEM" = posix
prereq WINDOWS "not run for a Linux program" test "$SYSTEM" = windows
prereq SANITIZED "not a sanitizer build" test "$PROGRAM" = asan
prereq EMULATED "not a program under qemu's user mode" test "$PROGRAM" = arm64
prereq COVERAGE "not a coverage build" test -n "${BUILDSTAMP_COVERAGE:-}"
# strace's faults reach a Linux program, not Wine's, whose server makes the calls.
prereq STRACE "not run for a Windows program, or without strace" \
  bash -c '[[ $1 == posix ]] && command -v strace' _ "$SYSTEM"

# The machine's files that some suites' cases need: the zones, and those that
# count leap seconds, whose reading by the emulated C library was seen to differ
# between machines (right, and read as plain UTC), whatever the tool does; ext4's
# tools; /bin/kill, which can also queue a signal with a value (sigqueue);
# overlayfs in the kernel.
prereq ZONES "the time zones are not installed" test -e /usr/share/zoneinfo/Australia/Sydney
prereq LEAP_SECONDS "not run under qemu, whose C library may read the zone as UTC" \
  bash -c '[[ $1 != arm64 && -e /usr/share/zoneinfo/right/UTC ]]' _ "$PROGRAM"
prereq EXT4 "mkfs.ext4 and chattr are missing" bash -c 'command -v mkfs.ext4 && command -v chattr'
prereq KILL "/bin/kill is missing" test -x /bin/kill
prereq OVERLAYFS "no overlayfs in this kernel" grep -qw overlay /proc/filesystems

# What scripts/test provides each program: under it
# (BUILDSTAMP_REQUIRE_PREREQUISITES=1) a case skipped for one of these fails.
# The guest of wsl-drive holds the tool, strace and a shell's tools alone.
case $PROGRAM in
  native) provided=(PYTHON FAKETIME FPC STRACE ZONES EXT4 KILL DOCUMENTS LEAP_SECONDS MIRROR ACL) ;;
  asan) provided=(PYTHON FAKETIME FPC STRACE ZONES EXT4 KILL DOCUMENTS LEAP_SECONDS ACL) ;;
  arm64) provided=(PYTHON FAKETIME FPC STRACE ZONES EXT4 KILL DOCUMENTS ACL) ;;
  wsl-drive) provided=(STRACE) ;;
  wine-x64 | wine-x86) provided=(PYTHON FAKETIME FPC ZONES KILL) ;;
esac
[[ -z ${BUILDSTAMP_REQUIRE_PREREQUISITES:-} ]] || require_prereqs "${provided[@]}"

# Runs the calling suite again, as root, in a private mount namespace, where the
# file systems it mounts are seen by nobody else. Its /dev/shm starts empty:
# faketime names its semaphore after its process id and will not start where one
# of that name is left, as a faketime killed in an earlier run leaves it.
enter_private_mount_namespace() {  # enter_private_mount_namespace SUITE_ARGUMENTS...
  if [[ -n "${BUILDSTAMP_E2E_INSIDE:-}" ]]; then
    mount -t tmpfs buildstamp-shm /dev/shm || exit 1
    return
  fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "$SUITE: the suites need root for their private mount namespace" >&2
    exit 1
  fi
  BUILDSTAMP_E2E_INSIDE=1 exec unshare --mount --propagation private bash "$0" "$@"
}

# Gives the suite an empty drive C: at ROOT that only its mount namespace sees.
# The folder that stands there, if any, is hidden, not touched; where it is
# missing, it is made in a layer over the nearest folder that exists, a layer
# that vanishes with the namespace.
private_drive_root() {  # private_drive_root ROOT
  local existing=$1
  while [[ ! -d $existing ]]; do existing=$(dirname "$existing"); done
  if [[ $existing != "$1" ]]; then
    local layer
    layer=$(mktemp -d)
    mount -t tmpfs buildstamp-layer "$layer" && mkdir "$layer/upper" "$layer/work" &&
      mount -t overlay buildstamp-layer \
        -o "lowerdir=$existing,upperdir=$layer/upper,workdir=$layer/work" "$existing" &&
      mkdir -p "$1" || return 1
  fi
  mount -t tmpfs buildstamp-drive-c "$1"
}

# The drive root that a Linux build was made with.
drive_root_of() {  # drive_root_of BUILD
  sed -n 's/^BUILDSTAMP_DRIVE_ROOT:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# The host's side of the 9p drive: the suite runs again in the x86-64 guest,
# beside the tool, with drive C: a small file system of its own exported there.
# A tmpfs: on ext4 a few small writes still find room once the disk is full.
run_in_wsl_guest() {  # run_in_wsl_guest SUITE_ARGUMENTS...
  local share payload
  share=$(mktemp -d)
  payload=$(mktemp -d)
  mount -t tmpfs -o size=1m buildstamp-drive-c "$share" || exit 1
  drive_root_of "$BUILD" >"$payload/drive_root"
  printf '#!/bin/sh\nexec env BUILDSTAMP_IN_GUEST=1 BUILDSTAMP_REQUIRE_PREREQUISITES=%q bash ./%q' \
    "${BUILDSTAMP_REQUIRE_PREREQUISITES:-}" "$SUITE.sh" >"$payload/run.sh"
  printf ' %q' "$@" >>"$payload/run.sh"
  "$TESTS/guest/run_in_guest.sh" --share "$share" "$BUILD/tests/amd64-guest" "$payload/run.sh" \
    "$0" "$TESTS"/{test_lib,markdown,programs,fixtures,expected_output,documents}.sh "$BUILD/buildstamp" \
    "$payload/drive_root"
  local status=$?
  umount "$share"
  rm -rf "$share" "$payload"
  exit "$status"
}

setup_program() {  # setup_program SUITE_ARGUMENTS...
  [[ -z $listing ]] || return 0
  if [[ $PROGRAM == wsl-drive && -z ${BUILDSTAMP_IN_GUEST:-} ]]; then
    enter_private_mount_namespace "$@"
    run_in_wsl_guest "$@"
  fi
  [[ -n ${BUILDSTAMP_IN_GUEST:-} ]] || enter_private_mount_namespace "$@"
  WORK=$(mktemp -d)
  OUT=$WORK/stdout
  ERR=$WORK/stderr
  LOCPATH=$WORK/locales
  mkdir -p "$LOCPATH"
  # The cases set the locale's variables they name and no others: none of the
  # runner's own is left.
  unset LANG LANGUAGE $(compgen -e | grep '^LC_')
  export LC_ALL=C.UTF-8 TZ=UTC
  if [[ $SYSTEM == posix ]]; then
    if [[ $PROGRAM == wsl-drive ]]; then
      DRIVE=$(cat drive_root)
      mkdir -p "$DRIVE"
      mount -t 9p -o trans=virtio,version=9p2000.L,cache=mmap,access=client,msize=65536 drvfs \
        "$DRIVE" || exit 1
      # A copy that every user may run, outside the payload disk.
      install -m 755 buildstamp /usr/local/bin/buildstamp
      BIN=/usr/local/bin/buildstamp
    else
      BIN=$(realpath "${BUILDSTAMP_TOOL:-$BUILD/buildstamp}")
      DRIVE=$(drive_root_of "$BUILD")
      private_drive_root "$DRIVE" || exit 1
    fi
    if [[ $PROGRAM == arm64 ]]; then
      export QEMU_LD_PREFIX=${QEMU_LD_PREFIX:-$BUILD/arm64-root}
      "$TESTS/arm64_run.sh" "$QEMU_LD_PREFIX" || exit 1
    fi
    trap 'rm -rf "$WORK"' EXIT
    MODULE=buildstamp
    TOOL=("$BIN")
    DIR=$DRIVE/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  else
    EXE=$(realpath "${BUILDSTAMP_TOOL:-$BUILD/buildstamp.exe}")
    HELPERS=$BUILD/tests
    PREFIX=$WORK/prefix
    trap 'WINEPREFIX=$PREFIX /usr/lib/wine/wineserver64 -k 2>/dev/null; umount --lazy "$PREFIX" 2>/dev/null
      rm -rf "$WORK"' EXIT
    # Making a prefix takes half a minute: each suite starts from one made once
    # for the build, with no server running in it, or from the one that
    # scripts/mutants, which runs the suites once for each change it tries,
    # gives (BUILDSTAMP_WINE_PREFIX).
    prefix_of_the_suite "${BUILDSTAMP_WINE_PREFIX:-$(made_wine_prefix "$BUILD/tests/suite-wine-prefix")}" ||
      exit 1
    # The Linux side of each Windows locale, so that the shell that starts
    # Wine takes it too. Wine takes the Windows locale from LC_ALL, and the
    # local time zone from TZ.
    export LOCPATH
    # The prefix's server and services, started before the first case.
    wine "$HELPERS/run_without_output.exe" >/dev/null 2>&1
    MODULE=buildstamp.exe
    TOOL=("$TESTS/wine_run.sh" "$PREFIX" "$EXE")
    DRIVE=$PREFIX/drive_c
    DIR=$DRIVE/vessa/8.corvan/Corvan.KDP/Pandor/EXE_Velmora
  fi
  UNIT=$DIR/BuildInfo.pas
}

wine() { "$TESTS/wine_run.sh" "$PREFIX" "$@"; }

# A Wine prefix at the path given, made there by the first suite that asks, and
# left with no server running in it, to be copied; prints its path. (wine_run.sh
# takes PATH.lock while it makes a prefix.)
made_wine_prefix() {  # made_wine_prefix PATH
  {
    flock 9
    if [[ ! -f $1/system.reg ]]; then
      "$TESTS/wine_run.sh" "$1" &&
        WINEPREFIX=$1 /usr/lib/wine/wineserver64 -k 2>/dev/null
      WINEPREFIX=$1 /usr/lib/wine/wineserver64 -w
    fi
  } 9>"$1.made"
  echo "$1"
}

# The suite's own prefix at $PREFIX, a layer over the one made: what Wine and
# the cases write lands in the suite's folder, and the made one stays as it
# is. A copy would put the prefix's 1.3 GB in every Windows suite's folder,
# which on a temporary folder in memory (Debian 13's /tmp) runs out of room
# when a dozen suites run at once.
prefix_of_the_suite() {  # prefix_of_the_suite MADE_PREFIX
  mkdir "$PREFIX" "$WORK/prefix.written" "$WORK/prefix.work" &&
    mount -t overlay buildstamp-prefix \
      -o "lowerdir=$1,upperdir=$WORK/prefix.written,workdir=$WORK/prefix.work" "$PREFIX"
}

# A file's attributes as Windows shows them (A for archive, R for read-only, ...).
attributes_of() {  # attributes_of WINDOWS_PATH
  local line
  line=$(wine attrib "$1" | tr -d '\r')
  line=${line%%"$1"}
  echo "${line// /}"
}

# Each case starts with an empty output folder and nothing else on the drive.
start_case() {
  if [[ $SYSTEM == posix ]]; then
    rm -rf "${DRIVE:?}"/*
  else
    rm -rf "$DRIVE/vessa" "$DRIVE/elsewhere"
  fi
  mkdir -p "$DIR"
}

# The program as a process of the user given, from a copy that they can reach
# wherever the build tree lies; so too an emulated program's system root, which
# the build tree holds.
as_user() {  # as_user USER GROUP [ARGUMENT...]
  as_user_limited "$1" "$2" -- "${@:3}"
}

# The same under the limits given (prlimit's options), set once the process is
# the user's: a limit on processes is held against the user's own.
as_user_limited() {  # as_user_limited USER GROUP [PRLIMIT_OPTION...] -- [ARGUMENT...]
  local user=$1 group=$2 limits=()
  shift 2
  while [[ $1 != -- ]]; do
    limits+=("$1")
    shift
  done
  shift
  if [[ ! -x $WORK/tool/buildstamp ]]; then
    install -D -m 755 "$BIN" "$WORK/tool/buildstamp"
    [[ -z ${QEMU_LD_PREFIX:-} ]] || cp -a "$QEMU_LD_PREFIX" "$WORK/tool/root"
    chmod a+rx "$WORK"
  fi
  local system_root=()
  [[ -z ${QEMU_LD_PREFIX:-} ]] || system_root=(QEMU_LD_PREFIX="$WORK/tool/root")
  env "${system_root[@]}" setpriv --reuid="$user" --regid="$group" --clear-groups \
    prlimit "${limits[@]}" "$WORK/tool/buildstamp" "$@"
}

# On Windows, a program as a process of the user given, under Wine in a prefix
# of that user's own, since Wine refuses a prefix that another user owns: a
# copy of the suite's, with its own server and drive C: (USER_PREFIX), and the
# tool copied where they can reach it (USER_EXE). Both go when the case ends.
make_user_prefix() {  # make_user_prefix USER GROUP
  local home=$WORK/as-$1
  USER_PREFIX=$home/prefix
  USER_EXE=$home/buildstamp.exe
  mkdir "$home" && cp -a "$PREFIX" "$USER_PREFIX" && install -m 755 "$EXE" "$USER_EXE" || return
  # The file that names the suite's server.
  rm -f "$USER_PREFIX/wineserver"
  chown -R "$1:$2" "$home" && chmod a+rx "$WORK" || return
  when_finished rm -rf "$home"
  when_finished ignore_failure setpriv --reuid="$1" --regid="$2" --clear-groups \
    env WINEPREFIX="$USER_PREFIX" /usr/lib/wine/wineserver64 -k
}
wine_as_user() {  # wine_as_user USER GROUP PROGRAM [ARGUMENT...]
  setpriv --reuid="$1" --regid="$2" --clear-groups env HOME="${USER_PREFIX%/*}" \
    "$TESTS/wine_run.sh" "$USER_PREFIX" "${@:3}"
}

# Runs the tool with no standard output at all; the status lands in $status.
run_without_standard_output() {
  last_run="${TOOL[*]} (no standard output)"
  if [[ $SYSTEM == posix ]]; then
    : >"$OUT"
    "${TOOL[@]}" >&- 2>"$ERR"
  else
    wine "$HELPERS/run_without_output.exe" "Z:${EXE//\//\\}" >"$OUT" 2>"$ERR"
  fi
  status=$?
}

# Wine 10, like Windows, neither starts a debugger nor says anything for a process
# that asked for no fault box, as the tool does: there the offer leaves no sign.
# Wine 9 was not tried.
prereq WINE_ANNOUNCES_OFFERS "Wine 10 and later are silent" \
  bash -c '[[ $1 == windows && $(/usr/lib/wine/wine64 --version) =~ ^wine-([0-9]+) ]] &&
    ((BASH_REMATCH[1] < 10))' _ "$SYSTEM"
