#!/usr/bin/env bash
# The Unix modes a transform leaves, which the test programs cannot read under
# Wine: a 0600 target's temporary file is its owner's alone while it is
# written; results in place, as new outputs and in place of other files are
# never wider than what they come from, nor readable by anyone the target
# shuts out. Natively and as root, also a
# group the running user may not give: the result then loses the group's and
# others' rights instead of keeping them under the user's own group, and every
# named entry with them, one its folder's default list gave it included.
# Usage: protection.sh native|wine TRANSFORM_TOOL
set -uo pipefail
kind="$1"
tool="$2"
folder="$(mktemp -d)"
chmod 755 "$folder"  # user nobody works in a folder of its own inside
trap 'rm -rf "$folder"' EXIT
# Wine turns an access entry of the user's into bits for the user's group too
# (read, and search once the entry lets the file be renamed or its list be
# set), so a temporary file made its owner's alone is 0750 there: nothing for
# others.
owner_only=600
[ "$kind" = wine ] && owner_only=750
# Wine, as the system does for a new file, takes the umask into a result's mode.
umask 022
status=0
fail() { echo "$*"; status=1; }

run() {  # arguments of the tool
  if [ "$kind" = wine ]; then
    source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
    wine "$tool" "${@/#\//Z:/}" </dev/null
  else
    "$tool" "$@" </dev/null
  fi
}

# Paused halfway: the temporary file holds its first chunk.
head -c 300000 /dev/urandom >"$folder/target"
chmod 600 "$folder/target"
run encode "$folder/target" "kept close" "" write 2 >"$folder/status" &
for _ in $(seq 600); do [ -e "$folder/target.paused" ] && break; sleep 0.05; done
[ -e "$folder/target.paused" ] || fail "the transform never got halfway"
for temporary in "$folder"/*.tmp; do
  [ -e "$temporary" ] || continue  # Linux: the temporary file has no name
  mode="$(stat -c %a "$temporary")"
  [ "$mode" = "$owner_only" ] || fail "temporary file $temporary is $mode while it is written"
done
touch "$folder/target.go"
wait
[ "$(tr -d '\r\n' <"$folder/status")" = 0 ] || fail "encode ended with $(cat "$folder/status")"
mode="$(stat -c %a "$folder/target")"
[ "$mode" = 600 ] || fail "result is $mode instead of 600"

# Wine shows a file's mode to a Windows program as an access list without the
# group's bits: there the group gets what others have (0640 gives 0600), the
# user keeps read and write.
expect() {  # what, the mode of the file it came from, result
  local mode wanted="$2"
  mode="$(stat -c %a "$3")"
  [ "$kind" = wine ] && wanted="$(printf '%o' $(((8#$2 & 8#707) | ((8#$2 & 7) << 3))))"
  (((8#$mode & ~8#$2) == 0)) || fail "$1: $mode from $2, wider"
  [ "$mode" = "$wanted" ] || fail "$1: $mode from $2 instead of $wanted"
}
transform() {  # operation, target, output
  local result
  result="$(run "$1" "$2" "modes kept" "$3" | tr -d '\r\n')"
  [ "$result" = 0 ] || fail "$1 of $2 into '$3' ended with $result"
}
for from in 644 600 640; do head -c 3000 /dev/urandom >"$folder/$from"; done
for op in encode decode; do
  for from in 644 600 640; do
    chmod "$from" "$folder/$from"
    transform "$op" "$folder/$from" ""
    expect "$op in place" "$from" "$folder/$from"
  done
done
# Encoded from a 0600 target, and that result decoded.
for op in encode decode; do
  input="$folder/600"
  [ "$op" = decode ] && input="$folder/encoded"
  chmod 600 "$input"
  transform "$op" "$input" "$folder/$op"d
  expect "$op into a new output" 600 "$folder/$op"d
  # A file others may read gives the result the target's protection, not its own.
  for old in 644 600; do
    head -c 10 /dev/urandom >"$folder/old"
    chmod "$old" "$folder/old"
    transform "$op" "$input" "$folder/old"
    expect "$op replacing a file of mode $old" 600 "$folder/old"
  done
done
# A narrower file than the target keeps its own.
head -c 10 /dev/urandom >"$folder/old"
chmod 600 "$folder/old"
chmod 644 "$folder/644"
transform encode "$folder/644" "$folder/old"
expect "encode of a 644 target replacing a file of mode 600" 600 "$folder/old"

if [ "$kind" = native ] && [ "$(id -u)" = 0 ]; then
  nobody_folder="$folder/nobody"
  mkdir "$nobody_folder" && chown 65534:65534 "$nobody_folder"
  head -c 1000 /dev/urandom >"$nobody_folder/target"
  chown 65534:0 "$nobody_folder/target" && chmod 640 "$nobody_folder/target"
  # The folder's default list would give daemon the content through the temporary file.
  setfacl -d -m u:daemon:rw "$nobody_folder"
  result="$(setpriv --reuid=65534 --regid=65534 --clear-groups "$tool" encode \
    "$nobody_folder/target" "group lost" "" </dev/null)"
  [ "$result" = 0 ] || fail "encode as nobody ended with $result"
  mode="$(stat -c %a "$nobody_folder/target")"
  [ "$mode" = 600 ] || fail "group root could not be kept, yet the result is $mode"
  getfacl --omit-header "$nobody_folder/target" 2>/dev/null | grep -q daemon &&
    fail "the result keeps the entry its folder gave it: $(getfacl -c "$nobody_folder/target")"
fi
[ "$status" = 0 ] && echo "modes kept, never widened"
exit "$status"
