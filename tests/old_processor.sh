#!/bin/sh
# kavix and the plugin on an emulated processor without AVX (qemu-user's
# Nehalem): loading the plugin and a round trip of a few files must never
# reach an instruction that processor lacks, and must give the same files.
# qemu 7.2 runs AVX2 code whatever processor it plays, so every instruction
# it translates is logged and none may be a VEX one.
#   old_processor.sh QEMU KAVIX PLUGIN FOLDER
set -eu
qemu=$1 kavix=$2 plugin=$3 folder=$4
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
head -c 200000 /dev/urandom >a.txt.lx
printf abc >b.txt.lx
printf '\005small first byte' >c.txt.lx
run() {
  "$qemu" -cpu Nehalem -d in_asm -D translated.log "$kavix" --plugin="$plugin" -q -f "$@"
  if grep -qE '%ymm|[[:space:]]v[a-z0-9]+[[:space:]].*%xmm' translated.log; then
    echo "AVX instructions reached on a processor without them:" >&2
    grep -E '%ymm|[[:space:]]v[a-z0-9]+[[:space:]].*%xmm' translated.log | head -5 >&2
    exit 1
  fi
}
run encrypt a.txt.lx b.txt.lx c.txt.lx
run decrypt a.kavix b.kavix c.kavix
for f in a b c; do cmp "$f.txt.lx" "$f.kavix.txt.lx"; done
# The same digits as on this processor.
"$kavix" --plugin="$plugin" -q -f encrypt a.txt.lx
cp a.kavix native.kavix
run encrypt a.txt.lx
cmp a.kavix native.kavix
echo "round trip on an emulated Nehalem: ok"
