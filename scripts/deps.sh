#!/usr/bin/env bash
# Installs the Debian packages that Trevlo needs and that are missing.
#   deps.sh build   what building and running Trevlo needs
#   deps.sh test    that, plus what the test suite needs (JACK server, MIDI peers, the ALSA VM)
set -euo pipefail
want=(cmake g++ make pkg-config qt6-base-dev libgl-dev libjack-jackd2-dev libasound2-dev fonts-dejavu-core)
if [ "${1:-build}" = test ]; then
  want+=(libbenchmark-dev jackd2 python3 python3-mido python3-rtmidi midicsv
         qemu-system-x86 busybox-static cpio zstd kmod alsa-utils xauth xvfb
         xclip openbox x11-utils
         desktop-file-utils appstream lintian dpkg-dev man-db bsdextrautils shared-mime-info
         dbus at-spi2-core python3-pyatspi xdotool
         pipewire pipewire-bin pipewire-jack wireplumber clang-format clang-tidy libxcb1-dev)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
# Without --no-install-recommends jackd2 pulls in a desktop control panel we never use.
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
