#!/bin/sh
# vorn.api as the viewer's loader sees it, read with MinGW's objdump -p:
#   - a PE32 DLL whose export directory is named vorn.api;
#   - one export, PlugInMain, by name, at ordinal 3;
#   - imports from Windows system DLLs only (the C and C++ runtimes are
#     linked in).
#
#   check_pe_tables.sh OBJDUMP MODULE
set -eu
objdump=$1
module=$2
dump=$("$objdump" -p "$module")
status=0
fail() { echo "$module: $*"; status=1; }

magic=$(printf '%s\n' "$dump" | awk '$1 == "Magic" {print $2; exit}')
[ "$magic" = 010b ] || fail "not PE32 (magic $magic)"
characteristics=$(printf '%s\n' "$dump" | awk '$1 == "Characteristics" {print $2; exit}')
[ $(( characteristics & 0x2000 )) -ne 0 ] || fail "not a DLL (characteristics $characteristics)"

name=$(printf '%s\n' "$dump" | awk '$1 == "Name" && NF == 3 {print $3; exit}')
[ "$name" = vorn.api ] || fail "export directory is named '$name', not vorn.api"

# "[   0] +base[   3] 1650 Export RVA": table index, then ordinal.
ordinals=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] +base\[ *\([0-9]*\)\].*/\1 \2/p')
# "[   0] PlugInMain": index into the address table, then name.
names=$(printf '%s\n' "$dump" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
  inside && /^[[:space:]]*$/ { exit }
  inside { gsub(/[][]/, " "); print $1, $2 }')
[ "$ordinals" = "0 3" ] || fail "export ordinals (index ordinal): $(echo $ordinals)"
[ "$names" = "0 PlugInMain" ] || fail "exported names (index name): $(echo $names)"

system_dlls=" kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll shell32.dll ole32.dll gdi32.dll "
imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ {print $3}')
[ -n "$imports" ] || fail "no import table"
for dll in $imports; do
  lower=$(echo "$dll" | tr 'A-Z' 'a-z')
  case "$system_dlls" in
    *" $lower "*) ;;
    *) fail "imports from $dll, not a system DLL" ;;
  esac
done

[ $status -eq 0 ] && echo "vorn.api: PE32 DLL, export directory vorn.api, PlugInMain at ordinal 3 only, imports:" $imports
exit $status
