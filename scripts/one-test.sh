#!/usr/bin/env bash
# Runs the GoogleTest cases a filter names ('Suite.Case', 'Suite.*', 'A.*:B.*-A.Slow'), whatever
# test programs hold them: builds only those programs and runs each with --gtest_filter, in the
# environment ctest gives it (its private trash, its Wine prefix, its locale). Natively in the
# quick loop's tree (build/quick, Debug); with --windows in the Windows build (build/windows)
# under Wine, on a virtual display of its own with a window manager, as scripts/test.sh runs it.
# LOCALE sets the locale, and so Wine's ANSI code page: C.UTF-8 (the default) gives 1252,
# ja_JP.UTF-8 gives 932. A case that needs the fault disks skips here: they come from ctest's
# fixture, which needs root.
# Usage: scripts/one-test.sh FILTER [--windows] [LOCALE]
set -uo pipefail
usage() {
  echo "usage: $0 FILTER [--windows] [LOCALE]" >&2
  exit 2
}
filter="" windows=0 locale=""
for argument; do
  case "$argument" in
    --windows) windows=1 ;;
    -*) usage ;;
    *)
      if [ -z "$filter" ]; then
        filter="$argument"
      elif [ -z "$locale" ]; then
        locale="$argument"
      else
        usage
      fi
      ;;
  esac
done
[ -n "$filter" ] || usage
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 1
# As scripts/test.sh: the tests expect the system's own messages whatever the caller's locale.
for variable in $(compgen -e LC_); do unset "$variable"; done
export LANG=C.UTF-8

if ((windows)); then
  build="$root/build/windows"
  scripts/setup.sh window || exit 1
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null || exit 1
else
  build="$root/build/quick"
  scripts/setup.sh cli || exit 1
  [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    >/dev/null || exit 1
fi
ninja -C "$build" build.ninja >/dev/null || exit 1

# The filter's selecting part (before any "-"), as the names the sources give: a parameterised
# case runs as PREFIX/Suite.Case/PARAMETER, and its source names Suite.Case.
IFS=: read -ra patterns <<<"${filter%%-*}"
((${#patterns[@]})) || patterns=("*")
for index in "${!patterns[@]}"; do
  pattern="${patterns[index]}"
  [[ "$pattern" =~ ^[^.]*/(.*)$ ]] && pattern="${BASH_REMATCH[1]}"
  patterns[index]="${pattern%%/*}"
done
sources=()
while IFS=: read -r source name; do
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    if [[ "$name" == $pattern ]]; then
      sources+=("$source")
      break
    fi
  done
done < <(grep -rHoE '^(TEST|TEST_F|TEST_P)\(\w+, \w+\)' tests --include='*.cpp' |
  sed -E 's/:TEST\w*\((\w+), (\w+)\)$/:\1.\2/' | sort -u)
((${#sources[@]})) || { echo "no test case matches $filter" >&2; exit 2; }

# The program that compiles each source, as the build names its objects:
# FOLDER/CMakeFiles/PROGRAM.dir/SOURCE.o, .obj for MinGW.
declare -A program_of
while read -r source program; do
  program_of[$source]="$program"
done < <(ninja -C "$build" -t targets all |
  sed -nE 's#^(.+)/CMakeFiles/([^/]+)\.dir/([^:]+)\.o(bj)?: .*#\1/\3 \2#p')
programs=()
for source in "${sources[@]}"; do
  program="${program_of[$source]:-}"
  [ -n "$program" ] && [[ " ${programs[*]} " != *" $program "* ]] && programs+=("$program")
done
((${#programs[@]})) || { echo "no program of $build holds a case matching $filter" >&2; exit 2; }
ninja -C "$build" -j"$(nproc)" "${programs[@]}" || exit 1

if ((windows)); then
  source scripts/display.sh
  karvel_display || exit 1
  karvel_window_manager || exit 1
fi
tests="$(ctest --test-dir "$build" --show-only=json-v1)" || exit 1
status=0
for program in "${programs[@]}"; do
  # The ctest test named after the program, or else the first that runs it (itself or through
  # Wine, not as a script's argument): its command, environment, folder and time limit.
  environment=() command=() folder="$build" limit=1500
  while read -r kind value; do
    case "$kind" in
      argument) command+=("$value") ;;
      ENVIRONMENT) environment+=("$value") ;;
      WORKING_DIRECTORY) folder="$value" ;;
      TIMEOUT) limit="$value" ;;
    esac
  done < <(jq -r --arg program "$program" '
    [.tests[] | select(.command != null and any(.command[0:2][];
      endswith("/" + $program) or endswith("/" + $program + ".exe")))]
    | (map(select(.name == $program)) + .)[0] // empty
    | (.command[] | "argument " + .),
      (.properties[] | select(.name == "ENVIRONMENT") | .value[] | "ENVIRONMENT " + .),
      (.properties[] | select(.name == "WORKING_DIRECTORY" or .name == "TIMEOUT")
        | .name + " " + (.value | tostring))' <<<"$tests")
  if ((${#command[@]} == 0)); then
    echo "== $program: no ctest test runs it directly (ctest -N -V shows which script does)" >&2
    status=1
    continue
  fi
  [ -z "$locale" ] || environment+=("LANG=$locale")
  echo "== $program"
  if ((windows)); then
    # Wine's background services start here, not with the test, which they would slow.
    env "${environment[@]}" scripts/wine-run.sh wineboot >/dev/null 2>&1 </dev/null
  fi
  (cd "$folder" && env "${environment[@]}" timeout "$limit" "${command[@]}" --gtest_filter="$filter") ||
    status=1
done
exit "$status"
