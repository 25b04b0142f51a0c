#!/usr/bin/env bash
# Builds the Debian package from the build folder with CPack and checks it: its control data
# and contents, lintian (no errors), and a real install, run and removal with apt in a private
# copy-on-write root of this machine, so that the machine itself is never touched.
#   check-deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
fail=0
problem() { echo "FAIL: $*"; fail=1; }
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  exit 1
}
deb=$(ls "$work"/out/trevlo_*.deb)
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trevlo ] || problem "Package is '$(field Package)'"
[ "$(field Version)" = "$version-1" ] || problem "Version is '$(field Version)', not $version-1"
depends=$(field Depends)
for lib in libqt6widgets6 libqt6core6 libjack-jackd2-0 libasound2 libc6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || problem "Depends lacks $lib: $depends"
done

dpkg-deb -c "$deb" >"$work/contents"
for path in ./usr/bin/trevlo ./usr/bin/trevlo-cli ./usr/libexec/trevlo/trevlo-cli-engine ./usr/share/applications/org.harvik.trevlo.desktop \
            ./usr/share/metainfo/org.harvik.trevlo.metainfo.xml ./usr/share/mime/packages/org.harvik.trevlo.xml \
            ./usr/share/icons/hicolor/scalable/apps/org.harvik.trevlo.svg \
            ./usr/share/icons/hicolor/48x48/apps/org.harvik.trevlo.png \
            ./usr/share/man/man1/trevlo.1.gz ./usr/share/man/man1/trevlo-cli.1.gz \
            ./usr/share/doc/trevlo/copyright ./usr/share/doc/trevlo/changelog.Debian.gz; do
  grep -q " $path\$" "$work/contents" || problem "the package lacks $path"
done
awk '$2 != "root/root" {print}' "$work/contents" | grep . && problem "files not owned by root/root"

lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>/dev/null || true
cat "$work/lintian"
grep -q '^E: ' "$work/lintian" && problem "lintian reports errors"

# Install, run and remove for real, with apt, in a root of our own: an overlay over this
# machine's root in a private mount namespace, thrown away afterwards.
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "SKIPPED: installing needs root for a private root (running as $(id -un))"
else
  mkdir -p "$work"/{upper,work,root}
  cp "$deb" "$work/upper/"
  unshare --mount --propagation private bash -s "$work" "$(basename "$deb")" "$version" >"$work/install.log" 2>&1 <<'INSIDE' || { cat "$work/install.log"; problem "install, run and removal in a private root failed"; }
set -euo pipefail
work=$1 deb=$2 version=$3
root=$work/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
in_root() { chroot "$root" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DEBIAN_FRONTEND=noninteractive "$@"; }
in_root dpkg -r trevlo >/dev/null 2>&1 || true
in_root apt-get install -y -q --no-install-recommends "/$deb"
got=$(in_root trevlo-cli --version)
[ "$got" = "trevlo-cli $version" ] || { echo "installed trevlo-cli --version printed '$got'"; exit 1; }
in_root trevlo --help >/dev/null
in_root man -w trevlo-cli
# The package's triggers ran: the MIME database knows .syx files.
grep -q 'audio/x-sysex:\*\.syx' "$root/usr/share/mime/globs2"
in_root apt-get purge -y -q trevlo
for f in /usr/bin/trevlo /usr/bin/trevlo-cli /usr/share/applications/org.harvik.trevlo.desktop \
         /usr/share/doc/trevlo; do
  [ ! -e "$root$f" ] || { echo "$f is still there after the purge"; exit 1; }
done
! grep -q 'audio/x-sysex' "$root/usr/share/mime/globs2"
echo "installed, ran and removed cleanly"
INSIDE
  tail -1 "$work/install.log"
fi

[ $fail -eq 0 ] && echo "package: all checks passed"
exit $fail
