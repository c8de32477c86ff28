#!/usr/bin/env bash
# Prepares the arm64 virtual machine in which the handheld package draws on
# KMS/DRM (tests/handheld_vm.py): Debian's qemu-system-arm on this machine,
# and in <prefix>/vm/ Debian 12's arm64 kernel (linux-image-arm64), a small
# initramfs of busybox (busybox-static) with the kernel's virtio, DRM, evdev
# and ext4 modules, and a read-only root image (ext4) of Debian 12's arm64
# runtime userland (<prefix>/bookworm, tools/handheld/aarch64_deps.sh) with busybox
# for a shell. Safe to run again: a finished part is only checked.
#
#   tools/handheld/aarch64_vm.sh
#
# Environment:
#   NYREL_AARCH64  prefix (default .deps/aarch64); the userland must be there
#
# The arm64 packages are downloaded with a private apt configuration and
# unpacked with dpkg-deb; nothing is installed into the machine's own
# package database but qemu-system-arm.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${NYREL_AARCH64:-$root/.deps/aarch64}
vm=$prefix/vm
userland=$prefix/bookworm

say() { printf 'aarch64 vm: %s\n' "$*" >&2; }
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if ! dpkg-query -W -f='${Status}' qemu-system-arm 2>/dev/null | grep -q 'install ok installed'; then
  say "installing: qemu-system-arm"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends qemu-system-arm
fi
[ -d "$userland/usr/lib" ] || { say "no Debian 12 userland in $userland: run tools/handheld/aarch64_deps.sh"; exit 1; }

# The modules the guest loads, by name; modules.dep adds what they need.
modules=(virtio_pci virtio_blk virtio_gpu virtio_input evdev crc32c_generic ext4)
want="bookworm arm64: linux-image-arm64 busybox-static; modules ${modules[*]}; userland $(cat "$prefix/bookworm.stamp")"
if [ "$(cat "$vm/vm.stamp" 2>/dev/null || true)" = "$want" ] && [ -f "$vm/vmlinuz" ] && [ -f "$vm/initrd.cpio" ] \
   && [ -f "$vm/root.img" ]; then
  say "virtual machine present in $vm"
  exit 0
fi

# shellcheck source=tools/deps/thirdparty.sh
. "$root/tools/deps/thirdparty.sh"
rm -rf "$vm"
mkdir -p "$vm"
mirror=$(thirdparty_mirror)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
say "resolving the arm64 kernel and busybox of bookworm from $mirror"
thirdparty_apt "$vm/apt" arm64 \
  "deb [arch=arm64 signed-by=$keyring] $mirror bookworm main" \
  "deb [arch=arm64 signed-by=$keyring] $mirror bookworm-updates main"
# The metapackage names the kernel of the day.
kernel_package=$(apt-cache "${apt_opts[@]}" depends linux-image-arm64 | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-arm64\)$/\1/p' | head -n 1)
[ -n "$kernel_package" ] || { say "linux-image-arm64 names no kernel"; exit 1; }
debs=$vm/debs
mkdir -p "$debs"
( cd "$debs" && apt-get "${apt_opts[@]}" download "$kernel_package" busybox-static >/dev/null )
unpacked=$vm/unpacked
mkdir -p "$unpacked"
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done

release=$(find "$unpacked/lib/modules" -mindepth 1 -maxdepth 1 -printf '%f\n' | head -n 1)
moddir=$unpacked/lib/modules/$release
cp "$unpacked/boot/vmlinuz-$release" "$vm/vmlinuz"

# The initramfs: busybox, the modules in the order they load (each after
# what it needs), and /init, which mounts the root image and runs the test's
# script from the second disk in it (tests/handheld_vm.py writes that disk).
initrd=$vm/initrd
mkdir -p "$initrd/bin" "$initrd/modules" "$initrd/proc" "$initrd/sys" "$initrd/dev" "$initrd/root"
cp "$unpacked/bin/busybox" "$initrd/bin/busybox"
order=()
# The kernel package has no modules.dep (depmod writes it on installation):
# each module's own .modinfo section names what it needs.
find "$moddir/kernel" -name '*.ko*' -printf '%P\n' | LC_ALL=C sort > "$vm/modules.list"
add_module() { # name
  local name pattern path dep known
  name=${1//-/_}
  pattern="(^|/)${name//_/[-_]}\.ko(\.xz)?$"
  path=$(grep -E "$pattern" "$vm/modules.list" | head -n 1 || true)
  if [ -z "$path" ]; then
    # Built into the kernel: nothing to load.
    grep -qE "(^|/)${name//_/[-_]}\.ko$" "$moddir/modules.builtin" || { say "no module $name"; exit 1; }
    return 0
  fi
  path=kernel/$path
  for known in "${order[@]}"; do [ "$known" = "$path" ] && return 0; done
  local deps
  deps=$(aarch64-linux-gnu-objcopy -O binary --only-section=.modinfo "$moddir/$path" /dev/stdout \
    | tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' ')
  for dep in $deps; do add_module "$dep"; done
  order+=("$path")
}
for module in "${modules[@]}"; do add_module "$module"; done
: > "$initrd/modules/order"
for path in "${order[@]}"; do
  file=$(basename "$path")
  case $file in
    *.ko.xz) xz -dc "$moddir/$path" > "$initrd/modules/${file%.xz}"; file=${file%.xz} ;;
    *) cp "$moddir/$path" "$initrd/modules/$file" ;;
  esac
  echo "$file" >> "$initrd/modules/order"
done
cat > "$initrd/init" <<'EOF'
#!/bin/busybox sh
# The guest's first process: the modules, the root image (read-only), the
# test's disk (/dev/vdb, holding run.sh), then run.sh inside the root.
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
while read -r module; do /bin/busybox insmod "/modules/$module" || echo "init: $module did not load"; done < /modules/order
for _ in 1 2 3 4 5 6 7 8 9 10; do [ -b /dev/vdb ] && break; /bin/busybox sleep 0.2; done
/bin/busybox mount -t ext4 -o ro /dev/vda /root || echo "init: no root image"
/bin/busybox mount -t devtmpfs devtmpfs /root/dev
/bin/busybox mount -t proc proc /root/proc
/bin/busybox mount -t sysfs sysfs /root/sys
/bin/busybox mount -t tmpfs tmpfs /root/tmp
/bin/busybox mount -t ext4 /dev/vdb /root/test || echo "init: no test disk"
/bin/busybox chroot /root /bin/sh /test/run.sh
/bin/busybox sync
/bin/busybox umount /root/test
/bin/busybox poweroff -f
EOF
chmod 755 "$initrd/init"
python3 "$root/tools/handheld/newc_cpio.py" "$initrd" "$vm/initrd.cpio"

# The root image: the Debian 12 userland with busybox as its shell, and the
# mount points the initramfs fills.
stage=$vm/rootfs
cp -a "$userland" "$stage"
mkdir -p "$stage/bin" "$stage/dev" "$stage/proc" "$stage/sys" "$stage/tmp" "$stage/test"
cp "$unpacked/bin/busybox" "$stage/bin/busybox"
for applet in sh cat sleep kill echo grep sed test mkdir cp sync ls head; do
  [ -e "$stage/bin/$applet" ] || ln -s busybox "$stage/bin/$applet"
done
size_mb=$(( $(du -sm "$stage" | cut -f1) * 13 / 10 + 64 ))
mke2fs -q -t ext4 -L nyrel-root -d "$stage" "$vm/root.img" "${size_mb}M"
rm -rf "$stage" "$initrd" "$unpacked" "$debs" "$vm/modules.list"
echo "$want" > "$vm/vm.stamp"
say "kernel $release, initramfs ($(du -h "$vm/initrd.cpio" | cut -f1), ${#order[@]} modules) and root image (${size_mb} MB) in $vm"
