#!/bin/sh
# /init of the ALSA test VM: brings up the sound modules, runs every program in /t/list and
# tells qemu through the debug-exit port that it got to the end.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin HOME=/tmp TMPDIR=/tmp LANG=C.UTF-8

# Writes one byte to I/O port 0xf4; qemu exits with status (byte << 1) | 1.
finish() {
  printf "\\$(printf '%03o' "$1")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
  poweroff -f
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
[ -e /dev/port ] || mknod /dev/port c 1 4

while read -r m; do
  insmod "/lib/modules/$m" || { echo "@@trevlo-vm setup: insmod $m failed"; finish 1; }
done </modules.list
i=0
while [ ! -e /dev/snd/seq ] && [ $i -lt 200 ]; do
  sleep 0.05
  i=$((i + 1))
done
[ -e /dev/snd/seq ] || { echo "@@trevlo-vm setup: /dev/snd/seq did not appear"; finish 1; }

. /t/env
cd /tmp
while read -r name limit; do
  echo; echo "@@trevlo-vm begin $name"
  timeout "$limit" "/t/$name" </dev/null 2>&1
  rc=$?
  echo "@@trevlo-vm end $name $rc"
done </t/list
finish 0
