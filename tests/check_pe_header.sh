#!/usr/bin/env bash
# Checks a Windows program's header: its format and PE magic, the console
# subsystem, and that it imports only DLLs that ship with Windows.
# Usage: check_pe_header.sh OBJDUMP PROGRAM FORMAT MAGIC
set -u
objdump=$1 program=$2 format=$3 magic=$4
failed=0
fail() {
  echo "FAIL: $1" >&2
  failed=1
}
"$objdump" -f "$program" | grep -q "file format $format\$" || fail "not $format"
headers=$("$objdump" -p "$program")
grep -Eq "^Magic[[:space:]]+$magic\b" <<<"$headers" || fail "magic is not $magic"
grep -Eq "^Subsystem[[:space:]]+00000003\b" <<<"$headers" || fail "not a console program"
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -u)
echo "imports: $(tr '\n' ' ' <<<"$dlls")"
[[ -n $dlls ]] || fail "no imports found"
for dll in $dlls; do
  case ${dll,,} in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "imports $dll, which does not ship with Windows" ;;
  esac
done
exit "$failed"
