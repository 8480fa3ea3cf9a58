# SPDX-License-Identifier: MIT
# The one list of the DLLs our Windows deliverables import, sourced by the
# scripts that build them. Each imports exactly these, all part of every
# Windows system: the compiler's run-time and PortAudio are linked in
# statically, since a DLL's own dependencies are not found beside it.
declare -A WINDOWS_IMPORTS=(
  [vmusplay.exe]="KERNEL32.dll msvcrt.dll ole32.dll WINMM.dll"
  [in_veltor.dll]="KERNEL32.dll msvcrt.dll USER32.dll"
  [libvmus.dll]="KERNEL32.dll msvcrt.dll"
)

# windows_imports_check OBJDUMP FILE: FILE imports exactly the list for its
# name (in any case and order); otherwise says what differs and fails.
windows_imports_check() {
  local objdump=$1 file=$2 name want got
  name=$(basename "$file")
  want=${WINDOWS_IMPORTS[$name]:-}
  [[ -n $want ]] || { echo "windows-imports: no import list for $name" >&2; return 1; }
  got=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  want=$(tr ' ' '\n' <<<"$want" | tr 'A-Z' 'a-z' | sed '/^$/d' | sort -u | tr '\n' ' ')
  if [[ $got != "$want" ]]; then
    echo "windows-imports: $file imports: $got; the list (scripts/windows-imports.sh): $want" >&2
    return 1
  fi
}
