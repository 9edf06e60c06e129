#!/usr/bin/env bash
# karvel-cli.exe under Wine with a Unix shell's redirections, as a script on Linux runs it: a pipe
# encoded into a file from `>` (the header written last, through a handle Wine gives without the
# right to read attributes), into a pipe (through the scratch file), and onto a file from `>>`,
# whose writes Wine sends to the end wherever they are aimed: that one must fail, never leave a
# result that passes for an encoding. Each result that succeeds decodes to the content.
# Usage: console_redirects.sh WINE_RUN KARVEL_CLI_EXE WORK_FOLDER
set -uo pipefail
wine_run="$1" cli="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "$*"; status=1; }
export WINEDEBUG=-all

head -c $((600 << 10)) /dev/urandom >"$work/plain"
printf 'console words' >"$work/key"
key=(--passphrase-file "Z:$work/key")

decodes() {  # encoded file; true when it decodes to the content
  rm -f "$work/back"
  "$wine_run" "$cli" decode "${key[@]}" -o "Z:$work/back" "Z:$1" 2>>"$work/log" &&
    cmp -s "$work/plain" "$work/back"
}

cat "$work/plain" | "$wine_run" "$cli" encode "${key[@]}" - >"$work/into-file" 2>>"$work/log" ||
  fail "a pipe into a file from > failed: $(tail -1 "$work/log")"
decodes "$work/into-file" || fail "a pipe into a file from > does not decode"

cat "$work/plain" | "$wine_run" "$cli" encode "${key[@]}" - 2>>"$work/log" | cat >"$work/into-pipe" ||
  fail "a pipe into a pipe failed: $(tail -1 "$work/log")"
decodes "$work/into-pipe" || fail "a pipe into a pipe does not decode"

printf 'kept' >"$work/appended"
cat "$work/plain" | "$wine_run" "$cli" encode "${key[@]}" - >>"$work/appended" 2>"$work/append.log"
code=$?
[ "$code" = 1 ] || fail "a pipe onto a file from >> ended with $code, not 1"
grep -q 'file write failed' "$work/append.log" || fail "a pipe onto a file from >> said: $(cat "$work/append.log")"
[ "$(head -c 4 "$work/appended")" = kept ] || fail "what the file held before >> changed"

[ "$status" = 0 ] && echo "a pipe into a file, into a pipe, and onto an appending file: as expected"
exit "$status"
