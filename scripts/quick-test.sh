#!/usr/bin/env bash
# The quick loop while developing: builds natively (Debug, no sanitizers, no
# Wine) only what the chosen tests run, and runs them. Without arguments the
# engine's tests; "all" for every native test; anything else is given to ctest
# to choose with (-L cli, -L faults, -R stream_test...). One GoogleTest case:
# scripts/one-test.sh. The full check before a commit is scripts/test.sh.
# Usage: scripts/quick-test.sh [all | CTEST_ARGUMENTS...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="$root/build/quick"

if [ $# -eq 0 ]; then
  set -- -L engine
elif [ "$1" = all ]; then
  shift
fi
scripts/setup.sh cli
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
# Regenerates the build files first when a CMakeLists.txt changed.
ninja -C "$build" build.ninja >/dev/null

# What each chosen test runs, as ctest's own files hold it: the files of the build among its
# command's words. A test that runs none (a script over the whole build) needs all of it.
mapfile -t tests < <(ctest --test-dir "$build" -N "$@" | sed -nE 's/^ *Test +#[0-9]+: (.+)$/\1/p')
((${#tests[@]})) || { echo "quick-test.sh: no test chosen by: $*" >&2; exit 2; }
declare -A buildable command
while read -r output; do
  buildable[$output]=1
done < <(ninja -C "$build" -t targets all | sed 's/: .*//')
while read -r test words; do
  command[$test]="$words"
done < <(find "$build" -name CTestTestfile.cmake -exec sed -n 's/^add_test(\([^ ]*\) \(.*\))$/\1 \2/p' {} +)
targets=()
for test in "${tests[@]}"; do
  needs=()
  for word in $(grep -o "\"$build/[^\"]*\"" <<<"${command[$test]:-}" | tr -d '"'); do
    [ -z "${buildable[${word#"$build/"}]:-}" ] || needs+=("${word#"$build/"}")
  done
  if ((${#needs[@]} == 0)); then
    targets=(all)
    break
  fi
  targets+=("${needs[@]}")
done
jobs="$(nproc)"
ninja -C "$build" -j"$jobs" "${targets[@]}"
ctest --test-dir "$build" -j"$jobs" --output-on-failure "$@"
