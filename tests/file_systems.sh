#!/bin/sh
# kavix on file systems as they are, through FUSE on image files: exFAT and
# NTFS, which compare names without case and show every file as the mount's
# owner's. Two files whose outputs differ only in case are one output there;
# a user who is not the mount's owner still writes outputs, and they count.
# Needs root (to mount) and exfat-fuse, exfatprogs and ntfs-3g; skipped
# (status 77) where the machine cannot mount them.
#   file_systems.sh KAVIX PLUGIN
set -eu
kavix=$1 plugin=$2
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "mounting takes root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
for tool in mkfs.exfat mount.exfat-fuse mkntfs ntfs-3g setpriv losetup; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

# A folder outside the build tree, which the unprivileged user may not be
# able to enter (root's home is 0700).
folder=$(mktemp -d)
mkdir "$folder/bin"
cp "$kavix" "$plugin" "$folder/bin/"
chmod 755 "$folder" "$folder/bin" "$folder/bin/"*
kavix="$folder/bin/$(basename "$kavix")"
plugin="$folder/bin/$(basename "$plugin")"
mounted="" loops=""
cleanup() {
  for point in $mounted; do umount "$point" || umount -l "$point" || true; done
  for loop in $loops; do losetup -d "$loop" || true; done
  rm -rf --one-file-system "$folder"
}
trap cleanup EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# mount_image NAME: an empty image of NAME's file system, mounted where
# everyone may write, in $point.
mount_image() {
  image="$folder/$1.img" point="$folder/$1"
  mkdir -p "$point"
  truncate -s 64M "$image"
  # exfat-fuse mounts block devices only: the image on a loop device.
  loop=$(losetup -f --show "$image" 2>"$folder/$1.log") ||
    { cat "$folder/$1.log"; skip "no loop device for $1's image"; }
  loops="$loop $loops"
  case $1 in
    exfat)
      mkfs.exfat "$loop" >>"$folder/$1.log" 2>&1 &&
        mount.exfat-fuse -o allow_other,umask=0 "$loop" "$point" >>"$folder/$1.log" 2>&1 ;;
    ntfs)
      mkntfs -F -Q "$loop" >>"$folder/$1.log" 2>&1 &&
        ntfs-3g -o allow_other,umask=0 "$loop" "$point" >>"$folder/$1.log" 2>&1 ;;
  esac || { cat "$folder/$1.log"; skip "$1 could not be mounted through FUSE here"; }
  mounted="$point $mounted"
}

as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

for fs in exfat ntfs; do
  mount_image $fs
  cd "$point"
  # Outputs that differ only in case: the first is done, the second refused.
  printf A >Q.txt.lx
  printf B >q
  status=0
  "$kavix" --plugin="$plugin" -q encrypt Q.txt.lx q 2>err || status=$?
  [ $status -eq 1 ] || fail "$fs: Q.txt.lx and q both encrypted (status $status)"
  grep -q "would both write" err || fail "$fs: no word of the shared output: $(cat err)"
  [ "$(cat Q.kavix 2>/dev/null || cat q.kavix)" = 65 ] || fail "$fs: the first file's output is not there"
  # A user who is not the mount's owner: written, and counted as written.
  printf 'round trip \001\377' >u.txt.lx
  chmod 666 u.txt.lx 2>/dev/null || true
  status=0
  as_user "$kavix" --plugin="$plugin" -q encrypt u.txt.lx 2>err || status=$?
  [ $status -eq 0 ] || fail "$fs: another user's encrypt gave status $status: $(cat err)"
  status=0
  as_user "$kavix" --plugin="$plugin" -q decrypt u.kavix 2>err || status=$?
  [ $status -eq 0 ] || fail "$fs: another user's decrypt gave status $status: $(cat err)"
  cmp -s u.txt.lx u.kavix.txt.lx || fail "$fs: another user's round trip differs"
  cd "$folder"
  umount "$point"
  mounted=${mounted#"$point "}
done
[ $failures -eq 0 ] || exit 1
echo "exFAT and NTFS through FUSE: ok"
