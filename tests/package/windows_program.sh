#!/usr/bin/env bash
# Holds a built Windows program to what Windows reads from its file before running it: a manifest
# that asks for no elevation, allows long paths and names the systems the program was written for;
# the version block Explorer shows; the Remote Desktop mark in its header; and DLLs that come with
# Windows alone. Reads the file; runs nothing.
# Usage: windows_program.sh OBJDUMP WINDRES VERSION EXECUTABLE SYSTEM...
#   SYSTEM: 10 (for 10 and 11), 8.1, 8, 7 or vista; the manifest names these and no other.
set -euo pipefail
objdump=$1 windres=$2 version=$3 program=$4
shift 4
name="$(basename "$program")"
failed=0
fail() {
  echo "$name: $*"
  failed=1
}

declare -A system_ids=(
  [10]="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
  [8.1]="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
  [8]="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"
  [7]="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
  [vista]="{e2011457-1546-43c5-a5fe-008deee3d3f0}"
)
expected_ids=()
for system in "$@"; do expected_ids+=("${system_ids[$system]}"); done

# The resources as a script: the manifest is the one Windows reads at process creation (type 24,
# name 1), each of its lines a quoted piece with quotes doubled.
resources="$("$windres" -J coff -O rc -i "$program" 2>/dev/null)" || fail "no resources"
manifest="$(sed -n '/^1 24 /,/^END$/s/^ *"\(.*\)"$/\1/p' <<<"$resources" | tr -d '\n' |
  sed 's/""/"/g; s/\\n/\n/g')"

if [ -z "$manifest" ]; then
  fail "no manifest"
else
  grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest" ||
    fail "manifest does not ask to run as the invoker"
  grep -q '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    <<<"$manifest" || fail "manifest does not allow long paths"
  grep -q '<compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">' <<<"$manifest" ||
    fail "manifest has no compatibility section"
  named="$(grep -o '<supportedOS Id="{[^}]*}"/>' <<<"$manifest" | sed 's/.*Id="\(.*\)".*/\1/' |
    sort | tr '\n' ' ')" || true
  wanted="$(printf '%s\n' "${expected_ids[@]}" | sort | tr '\n' ' ')"
  [ "$named" = "$wanted" ] || fail "manifest names systems ${named:-none}instead of $wanted"
fi

grep -q '^1 VERSIONINFO' <<<"$resources" || fail "no version block"
for entry in "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=$name"; do
  key="${entry%%=*}" value="${entry#*=}"
  grep -qF "VALUE \"$key\", \"$value\"" <<<"$resources" ||
    fail "version block: $key is not \"$value\""
done

characteristics="$("$objdump" -p "$program" | sed -n 's/^DllCharacteristics[[:space:]]*//p')"
terminal_server_aware=0x8000
((0x${characteristics:-0} & terminal_server_aware)) ||
  fail "header lacks the terminal-server-aware mark (DllCharacteristics ${characteristics:-none})"

sh "$(dirname "${BASH_SOURCE[0]}")/self_contained.sh" "$objdump" "$program" || failed=1
exit "$failed"
