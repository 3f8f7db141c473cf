#!/usr/bin/env bash
# Runs the tests labelled "vm" against real kernel drivers: boots Debian's
# kernel in QEMU with a busybox initramfs that loads vivid (a virtual camera)
# and v4l2loopback ("Tessary vCam"), shares this machine's root read-only over
# 9p, chroots into it and runs `ctest -L vm` in the build folder (a tmpfs
# overlay makes it writable). The source and build folders are shares of their
# own, mounted at the same paths: the guest's /tmp and /run are fresh tmpfs
# mounts that would hide a clone there, and a clone on another filesystem or
# in another mount namespace need not show through the root share at all. Nothing is installed into /boot or /lib/modules:
# the kernel, its headers and the v4l2loopback source are fetched with
# `apt-get download` into a cache folder and the module is built there.
#
# Environment: TESSARY_BUILD_DIR (default build/), TESSARY_VM_CACHE (default
# /var/cache/tessary-vm when writable, else $XDG_CACHE_HOME/tessary-vm),
# TESSARY_VM_TIMEOUT (whole run, seconds, default 600), TESSARY_VM_BOOT_TIMEOUT
# (seconds until the guest's init runs, default 90), TESSARY_VM_ACCEL (auto,
# kvm or tcg). Exit code: that of ctest in the guest; 1 when the VM fails.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Physical paths: the guest mounts the shares there, past any symlink.
root=$(cd "$root" && pwd -P)
build_dir=$(cd "${TESSARY_BUILD_DIR:-$root/build}" 2>/dev/null && pwd -P) || {
  echo "vm-test: no build folder; run scripts/setup.sh first" >&2
  exit 1
}
overall_timeout=${TESSARY_VM_TIMEOUT:-600}
boot_timeout=${TESSARY_VM_BOOT_TIMEOUT:-90}
accel=${TESSARY_VM_ACCEL:-auto}

say() { echo "vm-test: $*" >&2; }

for tool in qemu-system-x86_64 busybox apt-get dpkg-deb depmod modprobe cpio gzip make gcc-12 flock; do
  command -v "$tool" >/dev/null 2>&1 || { say "missing $tool (see scripts/apt-packages.txt)"; exit 1; }
done
[[ -x /bin/busybox ]] || { say "missing /bin/busybox (busybox-static)"; exit 1; }

# --- Cache -------------------------------------------------------------------
cache=${TESSARY_VM_CACHE:-}
if [[ -z "$cache" ]]; then
  if mkdir -p /var/cache/tessary-vm 2>/dev/null && [[ -w /var/cache/tessary-vm ]]; then
    cache=/var/cache/tessary-vm
  else
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/tessary-vm
  fi
fi
mkdir -p "$cache" || { say "cannot create $cache"; exit 1; }

# The kernel follows Debian's security updates: resolve it every run.
resolve_kernel() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: linux-image-\([0-9].*-amd64\)$/\1/p' | head -n1
}
kver=$(resolve_kernel)
if [[ -z "$kver" ]]; then
  # A machine whose package lists were never fetched.
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  timeout 300 "${sudo_cmd[@]}" apt-get update -qq && kver=$(resolve_kernel)
fi
[[ -n "$kver" ]] || { say "cannot resolve the kernel version (apt-cache depends linux-image-amd64)"; exit 1; }
kdir="$cache/$kver"
sysroot="$kdir/root"

prepare() {
  local dl="$kdir/dl" abi=${kver%-amd64}
  mkdir -p "$dl" || return 1
  local pkgs=("linux-image-$kver" "linux-headers-$kver" "linux-headers-$abi-common" linux-kbuild-6.1 v4l2loopback-dkms)
  local p missing=()
  for p in "${pkgs[@]}"; do
    compgen -G "$dl/${p}_*.deb" >/dev/null || missing+=("$p")
  done
  if ((${#missing[@]})); then
    say "downloading ${missing[*]} into $dl"
    # _apt cannot write into a root-only cache: let apt fetch as the caller.
    (cd "$dl" && apt-get download -q -o APT::Sandbox::User=root "${missing[@]}" >/dev/null) || return 1
  fi
  rm -rf "$sysroot" && mkdir -p "$sysroot" || return 1
  local deb
  for deb in "$dl"/*.deb; do
    dpkg-deb -x "$deb" "$sysroot" || return 1
  done
  local headers="$sysroot/usr/src/linux-headers-$kver"
  # The arch headers include the common ones by an absolute path.
  sed -i "s#^include /usr/src/#include $sysroot/usr/src/#" "$headers/Makefile" || return 1
  local src
  src=$(compgen -G "$sysroot/usr/src/v4l2loopback-*" | head -n1)
  [[ -n "$src" ]] || return 1
  local obj="$kdir/v4l2loopback-build"
  rm -rf "$obj" && cp -a "$src" "$obj" || return 1
  say "building v4l2loopback against $kver"
  make -s -C "$headers" M="$obj" CC=gcc-12 modules >"$kdir/module-build.log" 2>&1 || {
    cat "$kdir/module-build.log" >&2
    return 1
  }
  mkdir -p "$sysroot/lib/modules/$kver/updates" || return 1
  cp "$obj/v4l2loopback.ko" "$sysroot/lib/modules/$kver/updates/" || return 1
  depmod -b "$sysroot" "$kver" || return 1
  touch "$kdir/ready"
}

exec 9>"$cache/.lock"
flock -w 900 9 || { say "the cache $cache stays locked"; exit 1; }
if [[ ! -f "$kdir/ready" ]]; then
  prepare || { say "preparing the VM in $kdir failed"; exit 1; }
  # Older kernels' folders are no longer needed.
  for old in "$cache"/*-amd64; do
    [[ "$old" != "$kdir" && -d "$old" ]] && rm -rf "$old"
  done
fi
flock -u 9

# --- Initramfs ---------------------------------------------------------------
work=$(mktemp -d)
qemu_pid=
cleanup() {
  [[ -n "$qemu_pid" ]] && kill "$qemu_pid" 2>/dev/null && wait "$qemu_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

initrd="$work/initrd"
mkdir -p "$initrd"/{bin,dev,proc,sys,host,build,rw,modules}
cp /bin/busybox "$initrd/bin/busybox"
# The paths go in as files, not on the kernel command line, which splits at spaces.
printf '%s\n' "$root" >"$initrd/source-path"
printf '%s\n' "$build_dir" >"$initrd/build-path"
# Each module after the ones it needs, each once.
: >"$initrd/modules/order"
modules=()
for m in virtio_pci 9pnet_virtio 9p overlay vivid v4l2loopback; do
  deps=$(modprobe -d "$sysroot" -S "$kver" -D "$m") || { say "no module $m for $kver"; exit 1; }
  while read -r _ ko _; do
    [[ " ${modules[*]} " == *" $ko "* ]] || modules+=("$ko")
  done <<<"$deps"
done
for ko in "${modules[@]}"; do
  cp "$ko" "$initrd/modules/" && basename "$ko" >>"$initrd/modules/order" || exit 1
done
cat >"$initrd/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo TESSARY-VM-BOOTED
finish() {
  echo "TESSARY-VM-RESULT=$1"
  sync
  poweroff -f
  echo o >/proc/sysrq-trigger
}
for ko in $(cat /modules/order); do
  case "$ko" in
  v4l2loopback.ko) insmod /modules/$ko devices=1 'card_label="Tessary vCam"' exclusive_caps=1 ;;
  vivid.ko) insmod /modules/$ko n_devs=1 node_types=0x1 ;;
  *) insmod /modules/$ko ;;
  esac || { echo "insmod $ko failed"; finish 1; }
done
# trans=virtio finds each share by the mount_tag QEMU gives it.
share_opts=trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144
mount -t 9p -o $share_opts host /host || finish 1
mount -o bind /dev /host/dev
mkdir -p /dev/shm && mount -t tmpfs tmpfs /host/dev/shm
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t tmpfs tmpfs /host/tmp
mount -t tmpfs tmpfs /host/run
# Source and build on top, after the tmpfs mounts that could hide them; the
# build folder may lie inside the source folder, so it comes second.
source_dir=$(cat /source-path)
build_dir=$(cat /build-path)
mkdir -p "/host$source_dir" && mount -t 9p -o $share_opts source "/host$source_dir" || finish 1
mount -t 9p -o $share_opts build /build || finish 1
mount -t tmpfs -o size=512m tmpfs /rw
mkdir -p /rw/upper /rw/work
mkdir -p "/host$build_dir" || finish 1
mount -t overlay overlay -o "lowerdir=/build,upperdir=/rw/upper,workdir=/rw/work" "/host$build_dir" || finish 1
echo TESSARY-VM-READY
chroot /host /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen TESSARY_PLATFORM=sim XDG_CONFIG_HOME=/tmp/config XDG_RUNTIME_DIR=/tmp/runtime \
  TMPDIR=/tmp TESSARY_VIDEO_DRIVER_TESTS=required TESSARY_VM_BUILD="$build_dir" /bin/sh -c '
    mkdir -p /tmp/config /tmp/runtime && chmod 700 /tmp/runtime
    v4l2-ctl --list-devices 2>&1
    cd "$TESSARY_VM_BUILD" && ctest -L vm --output-on-failure --no-tests=error'
finish $?
EOF
chmod +x "$initrd/init"
(cd "$initrd" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz" || { say "cannot pack the initramfs"; exit 1; }

# --- Boot --------------------------------------------------------------------
console="$work/console.log"
start=$SECONDS

# A value inside a QEMU option list: commas are doubled.
qemu_opt() { printf '%s' "${1//,/,,}"; }

# Whether QEMU can start a machine under KVM here: /dev/kvm may exist and
# still be refused (a container, a host without nested virtualisation).
kvm_usable() {
  [[ -r /dev/kvm && -w /dev/kvm ]] || return 1
  echo quit | timeout 10 qemu-system-x86_64 -nodefaults -no-user-config -display none \
    -machine none -accel kvm -monitor stdio >/dev/null 2>&1
}

# Starts the guest in the background; $1 is kvm or tcg.
boot() {
  local how=$1
  # Debian's QEMU 7.2 emulates masked VPMASKMOV lanes wrongly, and Qt draws
  # images with it where the processor has AVX2: the guest must not see it.
  # "max" without avx2 still offers extensions that code takes to imply it
  # (a test died of an illegal instruction), so a model from before AVX.
  local accel_args=(-accel tcg,thread=multi -cpu Nehalem)
  [[ $how == kvm ]] && accel_args=(-accel kvm -cpu host)
  : >"$console"
  qemu-system-x86_64 -nodefaults -no-user-config -display none -no-reboot \
    -machine q35 "${accel_args[@]}" -smp 2 -m 1024 \
    -kernel "$sysroot/boot/vmlinuz-$kver" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 loglevel=4" \
    -serial "file:$console" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$(qemu_opt "$root"),mount_tag=source,security_model=none,readonly=on,multidevs=remap" \
    -virtfs "local,path=$(qemu_opt "$build_dir"),mount_tag=build,security_model=none,readonly=on,multidevs=remap" \
    </dev/null >"$work/qemu.log" 2>&1 &
  qemu_pid=$!
}

# Waits until the console shows $1, the guest ends or $2 seconds pass.
wait_for() {
  local marker=$1 deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    grep -q "$marker" "$console" 2>/dev/null && return 0
    kill -0 "$qemu_pid" 2>/dev/null || return 1
    sleep 0.5
  done
  return 1
}

stop_guest() {
  [[ -n "$qemu_pid" ]] || return
  kill "$qemu_pid" 2>/dev/null
  wait "$qemu_pid" 2>/dev/null
  qemu_pid=
}

fail() {
  say "$1"
  echo "----- guest console -----" >&2
  tail -n 300 "$console" >&2
  echo "----- qemu -----" >&2
  cat "$work/qemu.log" >&2
  exit 1
}

booted=
if [[ $accel != tcg ]] && kvm_usable; then
  # Some hosts' KVM cannot boot this kernel at all: give it a short while.
  boot kvm
  if wait_for TESSARY-VM-BOOTED 20; then
    booted=kvm
  else
    say "KVM did not boot the guest; using TCG"
    stop_guest
  fi
fi
if [[ -z "$booted" ]]; then
  [[ $accel == kvm ]] && fail "KVM was asked for and did not boot"
  boot tcg
  wait_for TESSARY-VM-BOOTED "$boot_timeout" || fail "the guest did not boot within ${boot_timeout}s"
  booted=tcg
fi
remaining=$((overall_timeout - (SECONDS - start)))
((remaining > 0)) || remaining=1
wait_for 'TESSARY-VM-RESULT=' "$remaining" || fail "no result within ${overall_timeout}s"
result=$(sed -n 's/.*TESSARY-VM-RESULT=\([0-9]*\).*/\1/p' "$console" | tail -n1)
# The guest powers itself off; give it a moment, then end it.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  kill -0 "$qemu_pid" 2>/dev/null || break
  sleep 0.5
done
stop_guest
if [[ "$result" != 0 ]]; then
  fail "the vm tests failed (exit ${result:-?})"
fi
# The guest's ctest summary, for the CI log.
tr -d '\r' <"$console" | sed -n '/^Test project/,/^Total Test time/p' >&2
say "passed in $((SECONDS - start))s ($booted)"
exit 0
