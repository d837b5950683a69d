#!/bin/sh
# Checks the hardening a shipped program was built with, read back from the file itself.
#   elf: a position-independent executable (FLAGS_1 PIE), its relocations made read-only
#        (GNU_RELRO) after every symbol is bound at load (BIND_NOW, or NOW among the flags), and
#        the stack protector's and the checked C library calls' imports (__stack_chk_fail and
#        at least one __*_chk function).
#   pe:  the loader's address randomisation (DYNAMIC_BASE) and no-execute pages (NX_COMPAT)
#        among the DLL characteristics, and the stack protector's runtime linked in.
#
#   Hardening.sh elf READELF PROGRAM...
#   Hardening.sh pe OBJDUMP PROGRAM...
set -eu
kind=$1
tool=$2
shift 2
[ $# -gt 0 ] || { echo "no program named" >&2; exit 1; }

status=0
fail() {
  echo "$1: $2" >&2
  status=1
}

for program in "$@"; do
  case $kind in
    elf)
      dynamic=$("$tool" -dW "$program") || { fail "$program" "$tool -d failed"; continue; }
      headers=$("$tool" -lW "$program") || { fail "$program" "$tool -l failed"; continue; }
      symbols=$("$tool" --dyn-syms -W "$program") ||
        { fail "$program" "$tool --dyn-syms failed"; continue; }
      printf '%s\n' "$dynamic" |
        grep -Eq '\(BIND_NOW\)|\(FLAGS\).*[[:space:]]NOW|\(FLAGS_1\).*[[:space:]]NOW' ||
        fail "$program" "symbols are bound lazily (no BIND_NOW or NOW flag)"
      printf '%s\n' "$dynamic" | grep -Eq '\(FLAGS_1\).*[[:space:]]PIE' ||
        fail "$program" "not a position-independent executable"
      printf '%s\n' "$headers" | grep -q 'GNU_RELRO' || fail "$program" "no GNU_RELRO segment"
      printf '%s\n' "$symbols" | grep -q '[[:space:]]__stack_chk_fail' ||
        fail "$program" "no stack protector (__stack_chk_fail is not imported)"
      printf '%s\n' "$symbols" | grep -Eq '[[:space:]]__[a-z_]+_chk(@|$)' ||
        fail "$program" "no checked C library call (__*_chk) is imported"
      ;;
    pe)
      headers=$("$tool" -p "$program") || { fail "$program" "$tool -p failed"; continue; }
      symbols=$("$tool" -t "$program" 2>/dev/null || true)
      for flag in DYNAMIC_BASE NX_COMPAT; do
        # Listed under DllCharacteristics, with or without the IMAGE_DLL_CHARACTERISTICS_ prefix
        # (as objdump's version has it).
        printf '%s\n' "$headers" |
          grep -Eq "^[[:space:]]+(IMAGE_DLL_CHARACTERISTICS_)?$flag[[:space:]]*\$" ||
          fail "$program" "no $flag among the DLL characteristics"
      done
      printf '%s\n' "$symbols" | grep -q '__stack_chk_fail' ||
        fail "$program" "no stack protector (__stack_chk_fail is not linked in)"
      ;;
    *)
      echo "unknown kind $kind (elf or pe)" >&2
      exit 1
      ;;
  esac
  [ $status -ne 0 ] || echo "$program: hardened"
done
exit $status
