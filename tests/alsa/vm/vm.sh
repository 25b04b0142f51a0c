#!/usr/bin/env bash
# Boots Debian's kernel in a small qemu VM with the ALSA sequencer and runs test programs
# against it, all in one boot.
#
#   vm.sh --work DIR --cache DIR [--timeout S] [--program-timeout S] [--host-root SHARE] PROGRAM...
#
# --host-root lets the guest see the host's own files: the host's / read-only over 9p (mount
# tag "hostroot") and the folder SHARE read-write (tag "share"), for programs that need far more
# of the host than an initramfs can carry (Wine); the programs mount and chroot themselves.
#
# The kernel package is fetched once into the cache folder (apt-get download, dpkg-deb -x);
# the host's own boot is never touched. Each PROGRAM runs in the guest in turn; its output
# and exit status land in DIR/results/<name>.log and DIR/results/<name>.rc. The script fails
# when the VM could not be prepared, did not boot, or did not finish in time; a program that
# fails is reported through its .rc file, not through this script's status.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work= cache= timeout=300 program_timeout=200 share=
programs=()
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --program-timeout) program_timeout=$2; shift 2 ;;
    --host-root) share=$2; shift 2 ;;
    -*) echo "vm.sh: unknown option $1" >&2; exit 2 ;;
    *) programs+=("$1"); shift ;;
  esac
done
[ -n "$work" ] && [ -n "$cache" ] && [ ${#programs[@]} -gt 0 ] || {
  echo "usage: vm.sh --work DIR --cache DIR [--timeout S] [--program-timeout S] [--host-root SHARE] PROGRAM..." >&2
  exit 2
}

fail() { echo "alsa-vm: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || fail "$1 is missing (scripts/deps.sh test installs it)"; }
for tool in qemu-system-x86_64 apt-get apt-cache dpkg-deb depmod modprobe cpio ldd python3 timeout; do
  need "$tool"
done
busybox=$(command -v busybox) || fail "busybox is missing (package busybox-static)"
# The guest has no C library of its own for busybox: it must be the static build.
ldd "$busybox" >/dev/null 2>&1 && fail "$busybox is linked dynamically (install busybox-static)"

mkdir -p "$work" "$cache" || fail "cannot create $work or $cache"
work=$(cd "$work" && pwd) cache=$(cd "$cache" && pwd)

# --- the kernel ---------------------------------------------------------------------------
# The version that linux-image-amd64 points at; without package lists, the newest 6.1 image.
kernel_version() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: linux-image-\(6\.1\.0-[0-9]*-amd64\)$/\1/p' | head -1
}
kver=$(kernel_version)
# "ready.2": the cache also holds the 9p modules; one that has only the sound modules is fetched again.
ready=ready.2
if [ -z "$kver" ] && ! find "$cache" -maxdepth 2 -name "$ready" -path '*/6.1.0-*' | grep -q .; then
  # A fresh machine may have no package lists at all.
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo -n)
  "${as_root[@]}" apt-get update -qq >/dev/null 2>&1 && kver=$(kernel_version)
fi
if [ -z "$kver" ]; then
  kver=$(apt-cache pkgnames linux-image-6.1.0- 2>/dev/null |
    grep -E '^linux-image-6\.1\.0-[0-9]+-amd64$' | sort -V | tail -1 | sed 's/^linux-image-//')
fi
if [ -z "$kver" ]; then
  # Offline, or no package lists: a kernel fetched earlier still serves.
  kver=$(find "$cache" -maxdepth 1 -name '6.1.0-*-amd64' -type d -printf '%f\n' 2>/dev/null |
    sort -V | tail -1)
fi
[ -n "$kver" ] || fail "apt knows no linux-image-6.1.0-<n>-amd64 package (run apt-get update)"

kdir=$cache/$kver
if [ ! -f "$kdir/$ready" ]; then
  echo "alsa-vm: fetching linux-image-$kver"
  rm -rf "$kdir" "$cache/download"
  mkdir -p "$cache/download" || fail "cannot create $cache/download"
  (cd "$cache/download" && apt-get download "linux-image-$kver") >"$cache/download.log" 2>&1 || {
    cat "$cache/download.log" >&2
    fail "apt-get download linux-image-$kver failed"
  }
  deb=$(ls "$cache"/download/linux-image-"$kver"_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || fail "apt-get download left no .deb in $cache/download"
  dpkg-deb -x "$deb" "$cache/download/root" || fail "dpkg-deb -x $deb failed"
  # Keep only what the VM uses: the image, the sound modules and those of the host share over
  # 9p (a few MB of ~400).
  src=$cache/download/root
  mkdir -p "$kdir/root/lib/modules/$kver/kernel"
  depmod -b "$src" "$kver" || fail "depmod failed"
  modprobe -d "$src" -S "$kver" -a --show-depends 9p 9pnet_virtio virtio_pci >"$cache/download/9p.deps" ||
    fail "the package holds no 9p modules"
  awk '$1 == "insmod" { print $2 }' "$cache/download/9p.deps" | while read -r path; do
    rel=${path#"$src"}
    mkdir -p "$kdir/root$(dirname "$rel")" && cp "$path" "$kdir/root$rel" || exit 1
  done || fail "cannot copy the 9p modules"
  cp "$src/boot/vmlinuz-$kver" "$kdir/vmlinuz" || fail "the package holds no boot/vmlinuz-$kver"
  cp "$src/lib/modules/$kver"/modules.{builtin,builtin.modinfo,order} "$kdir/root/lib/modules/$kver/" ||
    fail "the package holds no module lists"
  cp -r "$src/lib/modules/$kver/kernel/sound" "$kdir/root/lib/modules/$kver/kernel/" ||
    fail "the package holds no sound modules"
  depmod -b "$kdir/root" "$kver" || fail "depmod failed"
  # The ELF image boots about a second faster under emulation than the self-unpacking one.
  python3 "$here/extract-vmlinux.py" "$kdir/vmlinuz" "$kdir/vmlinux" ||
    echo "alsa-vm: booting the compressed image instead"
  rm -rf "$cache/download"
  touch "$kdir/$ready"
fi
kernel=$kdir/vmlinux
[ -f "$kernel" ] || kernel=$kdir/vmlinuz

# --- the initramfs ------------------------------------------------------------------------
root=$work/initramfs
rm -rf "$root" "$work/results"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,run,etc,t,lib/modules} "$work/results" ||
  fail "cannot create $root"
cp "$busybox" "$root/bin/busybox" && ln -s busybox "$root/bin/sh" || fail "cannot copy busybox"

# Modules in dependency order, each once.
: >"$root/modules.list"
modules=(snd-seq-dummy snd-virmidi snd-hrtimer)
[ -z "$share" ] || modules=(9p 9pnet_virtio virtio_pci "${modules[@]}")
for m in "${modules[@]}"; do
  modprobe -d "$kdir/root" -S "$kver" --show-depends "$m" ||
    fail "modprobe --show-depends $m failed"
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' >"$work/modules.paths" ||
  fail "the modules for the VM are missing"
while read -r path; do
  base=$(basename "$path")
  cp "$path" "$root/lib/modules/$base" || fail "cannot copy $path"
  echo "$base" >>"$root/modules.list"
done <"$work/modules.paths"
[ -s "$root/modules.list" ] || fail "no sound modules found for $kver"

# Copies a dynamically linked program and every library that ldd names, at the same paths.
add_libs() {
  local libs lib
  # A script has no libraries; ldd then fails, which is fine.
  libs=$(ldd "$1" 2>/dev/null | awk '/=> \// { print $3 } /^[[:space:]]*\/[^ ]*ld-linux/ { print $1 }')
  for lib in $libs; do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")" && cp -L "$lib" "$root$lib" || return 1
  done
}
for tool in aseqdump amidi aconnect; do
  path=$(command -v "$tool") || fail "$tool is missing (package alsa-utils)"
  cp "$path" "$root/usr/bin/$tool" && add_libs "$path" || fail "cannot copy $tool"
done
# Without alsa.conf, snd_seq_open("default") fails.
mkdir -p "$root/usr/share/alsa" && cp /usr/share/alsa/alsa.conf "$root/usr/share/alsa/" ||
  fail "cannot copy /usr/share/alsa/alsa.conf"

: >"$root/t/list"
for p in "${programs[@]}"; do
  [ -x "$p" ] || fail "test program $p is missing"
  name=$(basename "$p")
  cp "$p" "$root/t/$name" && add_libs "$p" || fail "cannot copy $p"
  echo "$name $program_timeout" >>"$root/t/list"
done
# The guest sees the sanitizer settings of the test run, nothing else of the host's environment.
{
  for v in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS QT_QPA_PLATFORM; do
    [ -n "${!v:-}" ] && printf 'export %s=%q\n' "$v" "${!v}"
  done
} >"$root/t/env"
cp "$here/init.sh" "$root/init" && chmod +x "$root/init" || fail "cannot install /init"

# Compressed, so that the image and its unpacked files both fit in the guest's memory; zstd
# unpacks fastest under emulation.
compress=(gzip -1)
command -v zstd >/dev/null 2>&1 && compress=(zstd -q -3 -T0)
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet | "${compress[@]}") \
  >"$work/initramfs.img" || fail "cpio failed"

# --- the boot -----------------------------------------------------------------------------
# rootfstype=ramfs: the files unpack into a ramfs, which has no size limit of half the
# memory as the default tmpfs has (the sanitizer builds of the programs are large, and the
# guest needs room beside them for the benchmark's buffers and the sanitizers' shadow).
# Without SMAP: this qemu's emulated IRETQ, executed in user mode (Wine's system call return
# does), checks the user stack as a supervisor access and faults.
accel=(-accel tcg -cpu max,-smap)
if grep -qwE 'vmx|svm' /proc/cpuinfo && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
  accel=(-accel kvm -cpu host)
fi
console=$work/console.log
shares=()
if [ -n "$share" ]; then
  share=$(cd "$share" && pwd) || fail "no folder $share to share"
  shares=(-virtfs local,path=/,mount_tag=hostroot,security_model=none,multidevs=remap,readonly=on
          -virtfs "local,path=$share,mount_tag=share,security_model=none")
fi
echo "alsa-vm: booting $kver (${accel[1]})"
timeout -k 5 "$timeout" qemu-system-x86_64 "${accel[@]}" -m 768 -smp 2 -nographic -no-reboot \
  "${shares[@]}" -kernel "$kernel" -initrd "$work/initramfs.img" \
  -append "console=ttyS0 panic=-1 quiet rootfstype=ramfs" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null >"$console" 2>&1
rc=$?
tr -d '\r' <"$console" >"$console.txt" && mv "$console.txt" "$console"

# Split the console into one log per program.
awk -v dir="$work/results" '
  /@@trevlo-vm begin / {
    sub(/.*@@trevlo-vm begin /, ""); name = $1; out = dir "/" name ".log"; printf "" > out; next
  }
  /@@trevlo-vm end / {
    sub(/.*@@trevlo-vm end /, ""); print $2 > (dir "/" $1 ".rc"); close(out); name = ""; next
  }
  name != "" { print > out }
' "$console"

# The guest writes 0 to the debug-exit port when every program has run: qemu then exits 1.
case $rc in
  1) echo "alsa-vm: guest finished (results in $work/results)"; exit 0 ;;
  124|137) reason="did not finish within ${timeout} s" ;;
  0) reason="ended without reporting (kernel panic or power-off)" ;;
  3) reason="reported a failure of its own set-up" ;;
  *) reason="ended with qemu status $rc" ;;
esac
echo "alsa-vm: the VM $reason; console log ($console):" >&2
tail -n 80 "$console" >&2
exit 1
