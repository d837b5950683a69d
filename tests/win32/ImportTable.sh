#!/bin/sh
# Checks that a Windows program needs nothing but the system's own DLLs: the patch is one file
# that runs on any Windows, so its import table may name KERNEL32, USER32, GDI32 and ADVAPI32
# and the C runtime (msvcrt.dll, or the api-ms-win-crt-* forwarders of the universal one), and
# nothing else (no libstdc++ or libgcc DLL, no pthread DLL). The cryptography DLL is not in the
# table because it is loaded at run time.
#
#   ImportTable.sh OBJDUMP PROGRAM
set -eu
objdump=$1
program=$2

table=$("$objdump" -p "$program") || { echo "$objdump -p $program failed" >&2; exit 1; }
dlls=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: *//p')
if [ -z "$dlls" ]; then
  echo "$program: no import table found" >&2
  exit 1
fi

status=0
for dll in $dlls; do
  case $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
    *) echo "$program imports $dll, which is not one of the system's DLLs" >&2; status=1 ;;
  esac
done
[ $status -ne 0 ] || echo "$program imports:" $dlls
exit $status
