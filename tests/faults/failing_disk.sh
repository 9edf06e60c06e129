#!/usr/bin/env bash
# A disk that takes every write and fails when the data goes on to the device,
# as a thin-provisioned volume or a failing stick does: an ext4 image whose
# backing store, a small tmpfs, runs out under it. The transform's flush must
# report that failure, "file write failed", even where a flush running behind
# the writes met it first, and leave the target on the disk as it was.
# Needs root, to mount; exits 77 (skipped) without it.
# Usage: failing_disk.sh TRANSFORM_TOOL
set -uo pipefail
tool="$1"
if [ "$(id -u)" != 0 ]; then
  echo "mounting a disk image needs root"
  exit 77
fi
folder="$(mktemp -d)"
backing="$folder/backing"
disk="$folder/disk"
plain="$folder/plain"
cleanup() {
  mountpoint -q "$disk" && umount "$disk"
  mountpoint -q "$backing" && umount "$backing"
  rm -rf "$folder"
}
trap cleanup EXIT
status=0
fail() { echo "$*"; status=1; }
write_failed=6  # JobStatus::WriteFailed

# A store of 96 MiB that a ballast file of 20 fills up once the target is on the disk: the result's
# first stretches cannot reach the device. The transform pauses right after its 64 MiB, where a
# flush behind it starts; once that part has failed, room is made, and the rest of the result
# reaches the device: only the flush behind saw the failure, yet the transform must report it.
mkdir "$backing" "$disk"
make_disk() {
  mount -t tmpfs -o size=96M karvel-test "$backing" &&
    truncate -s 256M "$backing/image" &&
    mkfs.ext4 -q -O ^has_journal -E lazy_itable_init=1 "$backing/image" &&
    head -c 20M /dev/zero >"$backing/ballast" &&
    mount -o loop "$backing/image" "$disk"
}
head -c $((72 << 20)) /dev/urandom >"$plain"
"$tool" encode "$plain" "failing disk" "$folder/encoded" >/dev/null
first_write_after_64_mib=$(((64 << 20) / (256 << 10) + 1))

for operation in encode decode; do
  source="$plain"
  [ "$operation" = decode ] && source="$folder/encoded"
  make_disk || exit 1
  cp "$source" "$disk/target" && sync "$disk/target" || exit 1
  "$tool" "$operation" "$disk/target" "failing disk" "" write "$first_write_after_64_mib" \
    >"$folder/status" &
  for _ in $(seq 600); do [ -e "$disk/target.paused" ] && break; sleep 0.05; done
  [ -e "$disk/target.paused" ] || fail "$operation never got to its 64 MiB"
  sync  # what was written so far has now failed to reach the device
  rm "$backing/ballast"
  touch "$disk/target.go"
  wait
  result="$(cat "$folder/status")"
  [ "$result" = "$write_failed" ] || fail "$operation on a failing disk ended with $result"
  rm -f "$disk/target.paused" "$disk/target.go"
  # Read back from the disk itself, not from what the system still holds of it.
  umount "$disk" && mount -o loop,ro "$backing/image" "$disk" || exit 1
  cmp -s "$source" "$disk/target" || fail "$operation on a failing disk changed the target"
  left="$(ls -A "$disk" | grep -v -x -e target -e lost+found)"
  [ -z "$left" ] || fail "$operation on a failing disk left $left"
  umount "$disk" && umount "$backing"
done
[ "$status" = 0 ] && echo "a failing disk's error reported, the target kept"
exit "$status"
