#!/usr/bin/env bash
# Holds the engine to its three layers: the format's bytes (engine/format) include nothing of the
# system layer or the jobs, the system layer (engine/system) nothing of the jobs (engine/ itself);
# and no engine header brings windows.h to the files that include it. Prints each include that
# breaks the rule and fails; silent when all hold.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

status=0
# file, the folders its includes may name
check() {
  local file="$1" line included
  shift
  while IFS= read -r line; do
    included="${line#*\"}"
    included="${included%\"*}"
    local allowed=false folder
    for folder in "$@"; do
      [[ "$included" == "$folder"/* && "${included#"$folder"/}" != */* ]] && allowed=true
    done
    if ! $allowed; then
      echo "$file includes $included: a lower layer includes nothing of a higher one"
      status=1
    fi
  done < <(grep -E '^#include "engine/' "$file")
}

for file in engine/format/*.h engine/format/*.cpp; do
  check "$file" engine/format
done
for file in engine/system/*.h engine/system/*.cpp; do
  check "$file" engine/format engine/system
done
while IFS= read -r file; do
  echo "$file includes windows.h: an engine header knows nothing of windows"
  status=1
done < <(grep -rlE '^#include <windows\.h>' --include='*.h' engine)
exit "$status"
